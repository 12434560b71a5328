// The embedded model on real pages: scans from the shared test data and pages
// rendered here in typefaces the model was not trained on, each upright and
// turned, must come out with the turn that makes them upright.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bix_file.h"
#include "bix_ops.h"
#include "bixrectxt.h"
#include "embedded_model.h"
#include "orientation.h"
#include "outside_tools.h"

namespace {

using namespace lanterntest;

// An owned page as the file holds it: 8-bit samples with the file's channels;
// 1-bit files are widened to 8-bit grey.
struct LoadedPage {
  BixImg img{};
  LoadedPage() = default;
  ~LoadedPage() { ImgFree(&img); }
  LoadedPage(const LoadedPage&) = delete;
  LoadedPage& operator=(const LoadedPage&) = delete;

  bool Load(const std::string& path, int page) {
    BixImg layout{};
    ImgFileInfo info{};
    if (ImgFileReadInfo(&layout, &info, path.c_str(), page) != 0) return false;
    BixImg raw = layout;
    if (ImgAllocate(&raw, 16) != 0) return false;
    bool ok = ImgFileLoad(&raw, path.c_str(), page) == 0;
    if (ok && raw.depth == 0) {
      ok = raw.channels == 1 && ImgSetup(&img, raw.width, raw.height, 1, TYP_UINT8, 0, 1) == 0 &&
           ImgUnpackBits(&img, &raw) == 0;
      ImgFree(&raw);
    } else if (ok) {
      img = raw;  // takes the pixels over
    } else {
      ImgFree(&raw);
    }
    return ok;
  }

  // Replaces the page by its copy turned by quarters x 90 degrees clockwise.
  bool Turn(int quarters) {
    BixImg turned{};
    const int made =
        quarters % 2 ? ImgCloneLayoutTransposed(&turned, &img, 1) : ImgCloneLayout(&turned, &img, 1);
    if (made != 0) return false;
    if (ImgRotateQuarters(&turned, &img, quarters) != 0) {
      ImgFree(&turned);
      return false;
    }
    ImgFree(&img);
    img = turned;
    return true;
  }
};

TEST(TrainedModel, IsEmbeddedAndVotes) {
  EXPECT_TRUE(bixrectxt::EmbeddedModelIsTrained());
  std::vector<char> model;
  bixrectxt::LoadEmbeddedModel(&model);
  ASSERT_EQ(model.size(), 78559u);
  FragmentRecognizer* recognizer = nullptr;
  ASSERT_EQ(CreateRecognizer(&recognizer, model.data(), static_cast<int>(model.size())), 0);
  EXPECT_EQ(DestroyRecognizer(&recognizer), 0);
}

// Printed scans at their own resolution, and the same scans turned by a half
// turn. The upside-down scan of the set comes first. The detector sees the
// page as the file holds it here; in a job it sees the page after downscale
// and deskew.
TEST(TrainedModel, TurnsRealScansUpright) {
  struct Case {
    const char* file;
    int page;
    double dpi;
    int orientation;  // clockwise quarter turns that make the file upright
  };
  const Case cases[] = {
      {"scans/scots-frag-rot180.tif", 0, 300, 2},
      {"scans/phototestrot.tif", 0, 200, 1},
      {"scans/feyn.tif", 0, 300, 0},
      {"scans/pageseg-4pages-g4.tif", 1, 300, 0},
  };
  for (const Case& c : cases) {
    for (int extra : {0, 2}) {
      LoadedPage page;
      ASSERT_TRUE(page.Load(std::string(LANTERN_TESTDATA) + "/" + c.file, c.page)) << c.file;
      if (extra) {
        ASSERT_TRUE(page.Turn(extra));
      }
      Orient o{-1, -1};
      ASSERT_EQ(DetectOrientationImage(&o, &page.img, c.dpi, c.dpi), 0) << c.file;
      EXPECT_EQ(o.orientation, (c.orientation + 4 - extra) % 4)
          << c.file << " page " << c.page + 1 << (extra ? " turned by a half turn" : "");
    }
  }
}

// A paragraph of our own, set in typefaces that no training page used (the
// Palatino-like face that comes with Ghostscript and Liberation Sans from the
// packages CI installs), rendered at 150 and 200 dpi and turned by every
// quarter turn.
TEST(TrainedModel, OrientsPagesInTypefacesItWasNotTrainedOn) {
  if (!HaveTool("gs")) GTEST_SKIP() << "Ghostscript is not installed";
  const char* const paragraph =
      "When the scanner feeds a sheet the wrong way round, the archive must still hold the page the "
      "right way up. Readers expect to find the letter of the twelfth of March where the index puts "
      "it, with its date at the top and its signature at the foot, and nobody wants to turn a screen "
      "upside down to read a bank statement, a parish register or a school report. ";
  ScratchDir dir("orientmodel");
  const std::string ps = dir.file("page.ps");
  std::FILE* f = std::fopen(ps.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fprintf(
      f,
      "%%!PS\n/lm 36 def /rm 396 def /lead 14 def\n"
      "/nl { currentpoint exch pop lead sub lm exch moveto } def\n"
      "/w { dup stringwidth pop currentpoint pop add rm gt { nl } if show ( ) show } def\n"
      "/page { findfont 11 scalefont setfont lm 540 moveto 6 { words { w } forall } repeat showpage } def\n"
      "/words [");
  std::string word;
  for (const char* p = paragraph; *p; ++p) {
    if (*p == ' ') {
      std::fprintf(f, " (%s)", word.c_str());
      word.clear();
    } else {
      word += *p;
    }
  }
  std::fprintf(f, "] def\n/P052-Roman page\n/LiberationSans page\n");
  ASSERT_EQ(std::fclose(f), 0);

  for (int dpi : {150, 200}) {
    const std::string png = dir.file("page" + std::to_string(dpi) + "-%d.png");
    const CommandResult gs = RunCommand(
        "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pnggray -dTextAlphaBits=4 -r" + std::to_string(dpi) +
        " -dDEVICEWIDTHPOINTS=432 -dDEVICEHEIGHTPOINTS=576 -dFIXEDMEDIA "
        "-sOutputFile=" +
        Quote(png) + " " + Quote(ps) + " 2>&1");
    ASSERT_EQ(gs.status, 0) << gs.out;
    for (int sheet = 1; sheet <= 2; ++sheet) {
      const std::string file = dir.file("page" + std::to_string(dpi) + "-" + std::to_string(sheet) + ".png");
      for (int turn = 0; turn < 4; ++turn) {
        LoadedPage page;
        ASSERT_TRUE(page.Load(file, 0)) << file;
        ASSERT_TRUE(page.Turn(turn));
        Orient o{-1, -1};
        ASSERT_EQ(DetectOrientationImage(&o, &page.img, dpi, dpi), 0);
        EXPECT_EQ(o.orientation, (4 - turn) % 4)
            << "typeface " << sheet << " at " << dpi << " dpi turned " << turn * 90 << " degrees clockwise";
      }
    }
  }
}

}  // namespace
