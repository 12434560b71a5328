// Compares DetectOrientationImage with Tesseract's orientation detection
// (`tesseract PAGE - --psm 0`) on pages turned by 0, 90, 180 and 270 degrees,
// and times both on the same pages in the same run.
//
//   orient_compare [--no-tesseract] FILE:DPI[:TURNS]...
//
// TURNS is the clockwise quarter turns that make the file itself upright
// (default 0). FILE is a PGM page (as orient_sample_gen --dump writes them) or any image
// the image library reads; a multi-page TIFF is read page by page. One line per
// page and turn goes to stdout (tab-separated: file, page, dpi, turn, expected,
// ours, tesseract, ours ms, tesseract ms; -1 where Tesseract abstains), then a
// summary per turn.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bix_file.h"
#include "bix_image.h"
#include "bix_ops.h"
#include "bixrectxt.h"

namespace {

bool ReadPgm(const std::string& path, BixImg* out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  int w = 0, h = 0, maxval = 0;
  bool ok = std::fscanf(f, "P5 %d %d %d", &w, &h, &maxval) == 3 && maxval == 255 && w > 0 && h > 0 &&
            std::fgetc(f) != EOF && ImgSetup(out, w, h, 1, TYP_UINT8, 0, 1) == 0;
  for (int y = 0; ok && y < h; ++y)
    ok = std::fread(static_cast<uint8_t*>(out->pixels) + static_cast<int64_t>(y) * out->stride, 1, w, f) ==
         static_cast<size_t>(w);
  std::fclose(f);
  return ok;
}

// The page as 8-bit samples (1-bit pages widened to grey).
bool Load(const std::string& path, int page, BixImg* out) {
  if (path.size() > 4 && path.compare(path.size() - 4, 4, ".pgm") == 0)
    return page == 0 && ReadPgm(path, out);
  BixImg layout{};
  ImgFileInfo info{};
  if (ImgFileReadInfo(&layout, &info, path.c_str(), page) != 0) return false;
  BixImg raw = layout;
  if (ImgAllocate(&raw, 16) != 0) return false;
  if (ImgFileLoad(&raw, path.c_str(), page) != 0) {
    ImgFree(&raw);
    return false;
  }
  if (raw.depth != 0) {
    *out = raw;
    return true;
  }
  const bool ok = raw.channels == 1 && ImgSetup(out, raw.width, raw.height, 1, TYP_UINT8, 0, 1) == 0 &&
                  ImgUnpackBits(out, &raw) == 0;
  ImgFree(&raw);
  return ok;
}

// Tesseract's answer as clockwise quarter turns that make the page upright,
// or -1 when it abstains or fails.
int Tesseract(const std::string& png, double* ms) {
  const auto start = std::chrono::steady_clock::now();
  std::FILE* pipe = popen(("OMP_THREAD_LIMIT=1 tesseract '" + png + "' - --psm 0 2>&1").c_str(), "r");
  std::string out;
  if (pipe) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, pipe)) out += buf;
    pclose(pipe);
  }
  *ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const size_t at = out.find("Rotate: ");
  if (at == std::string::npos) return -1;
  // "Rotate" is the clockwise turn that makes the page upright.
  return (std::atoi(out.c_str() + at + 8) / 90) % 4;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  bool tesseract = true;
  struct Input {
    std::string path;
    double dpi;
    int base;
  };
  std::vector<Input> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--no-tesseract") {
      tesseract = false;
      continue;
    }
    const size_t colon = a.find(':');
    if (colon == std::string::npos) {
      std::fprintf(stderr, "usage: orient_compare [--no-tesseract] FILE:DPI[:TURNS]...\n");
      return 2;
    }
    const size_t second = a.find(':', colon + 1);
    files.push_back(Input{a.substr(0, colon), std::atof(a.c_str() + colon + 1),
                          second == std::string::npos ? 0 : std::atoi(a.c_str() + second + 1) & 3});
  }
  char dir[] = "/tmp/orient_compare_XXXXXX";
  if (!mkdtemp(dir)) return 1;
  const std::string png = std::string(dir) + "/page.png";
  struct Tally {
    int pages = 0, ours = 0, theirs = 0, abstain = 0, both = 0, oursOfBoth = 0, theirsOfBoth = 0, agree = 0;
  };
  std::map<int, Tally> tally;
  std::vector<double> oursMs, theirsMs;
  for (const auto& [path, dpi, base] : files) {
    const int pages = path.size() > 4 && path.compare(path.size() - 4, 4, ".pgm") == 0
                          ? 1
                          : std::max(1, ImgFileCountPages(path.c_str()));
    for (int page = 0; page < pages; ++page) {
      BixImg src{};
      if (!Load(path, page, &src)) {
        std::fprintf(stderr, "cannot read %s page %d\n", path.c_str(), page + 1);
        continue;
      }
      for (int turn = 0; turn < 4; ++turn) {
        BixImg turned{};
        const int made =
            turn % 2 ? ImgCloneLayoutTransposed(&turned, &src, 1) : ImgCloneLayout(&turned, &src, 1);
        if (made != 0 || ImgRotateQuarters(&turned, &src, turn) != 0) {
          ImgFree(&turned);
          continue;
        }
        const int expected = (base + 4 - turn) % 4;
        Orient o{0, 0};
        const auto start = std::chrono::steady_clock::now();
        const int res = DetectOrientationImage(&o, &turned, dpi, dpi);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        const int ours = res == 0 ? o.orientation : -2;
        int theirs = -1;
        double tms = 0;
        if (tesseract && ImgFileSaveDefault(png.c_str(), &turned, 0) == 0) theirs = Tesseract(png, &tms);
        ImgFree(&turned);
        if (dpi >= 299 && dpi <= 301) {
          oursMs.push_back(ms);
          if (tesseract) theirsMs.push_back(tms);
        }
        Tally& t = tally[turn];
        ++t.pages;
        t.ours += ours == expected;
        t.theirs += theirs == expected;
        t.abstain += theirs < 0;
        if (theirs >= 0) {
          ++t.both;
          t.oursOfBoth += ours == expected;
          t.theirsOfBoth += theirs == expected;
          t.agree += ours == theirs;
        }
        std::printf("%s\t%d\t%g\t%d\t%d\t%d\t%d\t%.1f\t%.1f\n", path.c_str(), page + 1, dpi, turn * 90,
                    expected, ours, theirs, ms, tms);
        std::fflush(stdout);
      }
      ImgFree(&src);
    }
  }
  std::remove(png.c_str());
  rmdir(dir);
  std::printf(
      "# turn\tpages\tours right\ttesseract right\ttesseract abstains\tboth answer: ours right\t"
      "tesseract right\tagree\n");
  for (const auto& [turn, t] : tally)
    std::printf("# %d\t%d\t%d\t%d\t%d\t%d of %d\t%d\t%d\n", turn * 90, t.pages, t.ours, t.theirs, t.abstain,
                t.oursOfBoth, t.both, t.theirsOfBoth, t.agree);
  std::printf("# median ms per 300 dpi page: ours %.1f, tesseract %.1f (%zu pages)\n", Median(oursMs),
              Median(theirsMs), oursMs.size());
  return 0;
}
