// upright_check [--write DIR]: the job's preprocessing steps (downscale,
// deskew, crop and patch margins, normalise, orientation, blank test) on a
// set of generated pages whose truth is known, one CSV line per page and a
// summary per kind:
//
//   kind,page,true_turn,turn,true_skew,residual_skew,rotated,blank,seconds
//
// true_turn  the clockwise quarter turns (in degrees) that make the page
//            upright; empty for pages without text (they must stay as they are)
// turn       what the orientation step did; empty when it abstained
// true_skew  the content's tilt in degrees (counter-clockwise positive)
// residual_skew  the tilt left after the steps: the true tilt plus every
//            rotation the steps applied (rotations of a plane commute with
//            quarter turns, so their sum is the page's net rotation)
// rotated    1 when a step rotated the page by a small angle
// blank      the blank test's verdict (the test is switched on here)
//
// Kinds: text (three typefaces, 9-12 pt, 150 and 300 dpi, all four turns,
// tilts up to 7 degrees), sideways (text at 3 degrees turned by a quarter),
// mono7 (dense 7 pt monospace at 150 dpi), dust (blank sheet with dust),
// specks, photo (gradients and grain), staff (music staves tilted by 1.5
// degrees: the tilt may be corrected, the page must not turn), strip (blank
// sheet with a dark scanner strip along one edge: blank once cropped).
// With --write the pages are also written as PNG files into DIR (named after
// the page column), for skew_eval and orient_eval.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bix_file.h"
#include "generated_pages.h"
#include "image_registry.h"
#include "imgaccess.h"
#include "steps/orient.h"
#include "steps/preprocess.h"

namespace {

using lanterntest::GreyPage;

struct Sample {
  std::string kind, name;
  GreyPage page;
  int dpi;
  int trueTurn;  // clockwise quarters; -1 for pages without text
  double trueSkew;
};

struct Outcome {
  int turn = -1;
  double applied = 0;  // degrees, counter-clockwise
  bool rotated = false;
  bool blank = false;
  double seconds = 0;
};

// The rotations the deskew and orientation steps applied, read from the
// page's "angle" history: an estimate followed by 0 is a rotation by it.
double AppliedDegrees(const Quire::BixImgAccess& page, bool* rotated) {
  const std::vector<std::string> values = page.getPropertyValues("angle");
  double sum = 0;
  for (size_t i = 0; i + 1 < values.size(); ++i) {
    const double v = std::atof(values[i].c_str()), next = std::atof(values[i + 1].c_str());
    if (v != 0 && next == 0) {
      sum += v * 180.0 / 3.14159265358979323846;
      *rotated = true;
    }
  }
  return sum;
}

Outcome Run(const Sample& s) {
  BixImg image{};
  ImgWrap(&image, const_cast<uint8_t*>(s.page.pixels.data()), s.page.width, s.page.height, 1, TYP_UINT8);
  ImgFileInfo info{};
  info.xDpi = info.yDpi = static_cast<float>(s.dpi);
  Quire::RegisterCallerImage(&image, &info);
  char path[80];
  std::snprintf(path, sizeof(path), "biximg://%p.%p.", static_cast<void*>(&image), static_cast<void*>(&info));
  Outcome out;
  {
    Quire::BixImgAccess page(path, 0);
    const auto start = std::chrono::steady_clock::now();
    Quire::DownscaleImage(page);
    Quire::DeskewImage(page);
    Quire::CropMargins(page);
    Quire::PatchMargins(page);
    Quire::NormalizeImage(page);
    Quire::OrientImageWithTurn(page, &out.turn);
    Quire::IsBlankImage(page);
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    out.applied = AppliedDegrees(page, &out.rotated);
    out.blank = page.getProperty("isBlank", false);
  }
  Quire::UnregisterCallerImage(&image);
  return out;
}

std::vector<Sample> MakeSamples() {
  using namespace lanterntest;
  std::vector<Sample> samples;
  const char* fonts[] = {"LiberationSerif-Regular.ttf", "LiberationSans-Regular.ttf", "LiberationMono-Regular.ttf"};
  const double tilts[] = {0.3, -1.2, 2.5, -4.0, 7.0, -0.6, 1.7, -2.2};
  int n = 0;
  for (int dpi : {150, 300})
    for (int f = 0; f < 3; ++f)
      for (int turn = 0; turn < 4; ++turn, ++n) {
        const double points = 9 + n % 4;
        const double tilt = tilts[n % 8];
        // A5 portrait.
        const int w = static_cast<int>(5.8 * dpi), h = static_cast<int>(8.3 * dpi);
        GreyPage text = RenderTextPage(LiberationFont(fonts[f]), points, dpi, w, h, 100 + n);
        char name[64];
        std::snprintf(name, sizeof(name), "text-%s-%dpt-%ddpi-%d", f == 0 ? "serif" : f == 1 ? "sans" : "mono",
                      static_cast<int>(points), dpi, turn * 90);
        samples.push_back({"text", name, TurnPageCounterClockwise(RotatePage(text, tilt), turn), dpi, turn, tilt});
      }
  for (int i = 0; i < 6; ++i) {
    const int dpi = i % 2 ? 300 : 150, turn = i % 2 ? 1 : 3;
    const int w = static_cast<int>(5.8 * dpi), h = static_cast<int>(8.3 * dpi);
    GreyPage text = RenderTextPage(LiberationFont(fonts[i % 3]), 10 + i % 3, dpi, w, h, 300 + i);
    const double tilt = i < 3 ? 3.0 : -3.0;
    char name[64];
    std::snprintf(name, sizeof(name), "sideways-%d-%ddpi-%d", i, dpi, turn * 90);
    samples.push_back({"sideways", name, TurnPageCounterClockwise(RotatePage(text, tilt), turn), dpi, turn, tilt});
  }
  for (int i = 0; i < 4; ++i) {
    GreyPage text = RenderTextPage(LiberationFont("LiberationMono-Regular.ttf"), 7, 150, 1240, 1754, 400 + i, 1.15);
    const double tilt = (i - 1.5) * 0.4;
    char name[64];
    std::snprintf(name, sizeof(name), "mono7-%d", i);
    samples.push_back({"mono7", name, RotatePage(text, tilt), 150, 0, tilt});
  }
  for (int i = 0; i < 4; ++i) {
    const int dpi = i % 2 ? 300 : 150;
    const int w = static_cast<int>(8.27 * dpi), h = static_cast<int>(11.7 * dpi);
    char name[64];
    std::snprintf(name, sizeof(name), "dust-%d", i);
    samples.push_back({"dust", name, BlankWithDust(w, h, 500 + i), dpi, -1, 0});
    std::snprintf(name, sizeof(name), "specks-%d", i);
    samples.push_back({"specks", name, SpeckPage(w, h, 600 + i), dpi, -1, 0});
    std::snprintf(name, sizeof(name), "photo-%d", i);
    samples.push_back({"photo", name, PhotoLikePage(w, h, 700 + i), dpi, -1, 0});
    std::snprintf(name, sizeof(name), "staff-%d", i);
    samples.push_back({"staff", name, RotatePage(StaffPage(w, h, dpi, 800 + i), i % 2 ? 1.5 : -1.5), dpi, -1,
                       i % 2 ? 1.5 : -1.5});
    std::snprintf(name, sizeof(name), "strip-%d", i);
    samples.push_back({"strip", name, BlankWithShadowStrip(w, h, dpi / 4, 900 + i), dpi, -1, 0});
  }
  return samples;
}

struct Tally {
  int right = 0, wrong = 0, abstained = 0, rotated = 0, blank = 0, count = 0;
  double skewError = 0, worst = 0, seconds = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  if (argc == 3 && std::strcmp(argv[1], "--write") == 0) {
    dir = argv[2];
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: upright_check [--write DIR]\n");
    return 2;
  }
  std::vector<std::string> order;
  std::map<std::string, Tally> tallies;
  for (const Sample& s : MakeSamples()) {
    if (s.page.pixels.empty()) {
      std::fprintf(stderr, "%s: the font cannot be loaded\n", s.name.c_str());
      return 1;
    }
    if (!dir.empty()) {
      BixImg image{};
      ImgWrap(&image, const_cast<uint8_t*>(s.page.pixels.data()), s.page.width, s.page.height, 1, TYP_UINT8);
      ImgFileInfo info{};
      info.format = FILEFMT_PNG;
      info.xDpi = info.yDpi = static_cast<float>(s.dpi);
      ImgFileSave((dir + "/" + s.name + ".png").c_str(), &image, &info, 0);
    }
    const Outcome o = Run(s);
    const double residual = s.trueSkew + o.applied;
    char turn[16] = "", trueTurn[16] = "";
    if (o.turn >= 0) std::snprintf(turn, sizeof(turn), "%d", o.turn * 90);
    if (s.trueTurn >= 0) std::snprintf(trueTurn, sizeof(trueTurn), "%d", s.trueTurn * 90);
    std::printf("%s,%s,%s,%s,%.2f,%.3f,%d,%d,%.3f\n", s.kind.c_str(), s.name.c_str(), trueTurn, turn, s.trueSkew,
                residual, o.rotated ? 1 : 0, o.blank ? 1 : 0, o.seconds);
    std::fflush(stdout);
    if (!tallies.count(s.kind)) order.push_back(s.kind);
    Tally& t = tallies[s.kind];
    ++t.count;
    t.seconds += o.seconds;
    t.rotated += o.rotated;
    t.blank += o.blank;
    if (s.trueTurn >= 0) {
      if (o.turn < 0)
        ++t.abstained;
      else if (o.turn == s.trueTurn)
        ++t.right;
      else
        ++t.wrong;
    } else {
      // A page without text is right when it is not turned.
      if (o.turn < 0)
        ++t.abstained;
      else if (o.turn == 0)
        ++t.right;
      else
        ++t.wrong;
    }
    t.skewError += std::fabs(residual);
    t.worst = std::max(t.worst, std::fabs(residual));
  }
  std::printf("\nkind,pages,turn_right,turn_wrong,abstained,rotated,blank,mean_abs_skew,worst_skew,mean_seconds\n");
  for (const std::string& kind : order) {
    const Tally& t = tallies[kind];
    std::printf("%s,%d,%d,%d,%d,%d,%d,%.3f,%.3f,%.3f\n", kind.c_str(), t.count, t.right, t.wrong, t.abstained,
                t.rotated, t.blank, t.skewError / t.count, t.worst, t.seconds / t.count);
  }
  return 0;
}
