// The detector's pipeline: input checks, downscaling and the mapping of the
// quad back to input pixels, the mode bits, the image store and the report
// files.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bix_file.h"
#include "bix_ops.h"
#include "docquad.h"
#include "outside_tools.h"
#include "quad_detector_impl.h"

namespace {

using lanterntest::ScratchDir;

// Starts from the detector's current tree, so settings such as "scale" survive, and replaces
// "Mode" whole; an empty list therefore clears every mode bit.
ParamNode ModeTree(const QuadDetectorImpl& impl, const std::vector<const char*>& names) {
  ParamNode tree = impl.params;
  ParamNode mode(ParamType::Array);
  for (const char* name : names) mode.Append(name);
  tree.SetMember("Mode", mode);
  return tree;
}

void SetModes(QuadDetectorImpl& impl, const std::vector<const char*>& names) {
  ASSERT_TRUE(impl.SetParams(ModeTree(impl, names)));
}

// An allocated page that frees itself.
struct Page {
  // The last argument of 1 gives the image its own pixels (the "no pixels" case below passes 0 for
  // a layout alone); filling only when pixels exist leaves a failed setup untouched and an
  // allocated page uniformly black.
  Page(int width, int height, int channels, ImgElementType type) {
    EXPECT_EQ(ImgSetup(&image, width, height, channels, type, 0, 1), 0);
    if (image.pixels) ImgFillZero(&image);
  }
  ~Page() { ImgFree(&image); }
  BixImg image{};
};

// A file that cannot be opened reads as an empty string, so a comparison against expected text
// fails rather than crashing.
std::string ReadText(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Distinct odd values: after a refused call, an unchanged sentinel shows DetectQuad wrote nothing
// into its output.
const Quad kSentinel = {{{-1, -2}, {-3, -4}, {-5, -6}, {-7, -8}}};

// Exact comparison with no tolerance, so the mapping tests below need results that land exactly on
// whole numbers.
bool SameQuad(const Quad& a, const Quad& b) {
  for (int k = 0; k < 4; ++k)
    if (a.corners[k].x != b.corners[k].x || a.corners[k].y != b.corners[k].y) return false;
  return true;
}

// The longer side, 4000, is brought to 400, a prescale factor of 0.2; MapToInput then divides by
// that factor and by "scale" (0.5, as the prescaled test shows): 100 / (0.2 × 0.5) = 1000.
TEST(DetectorPipeline, LargePageIsAnalysedAtFourHundredPixelsAndMappedBack) {
  QuadDetectorImpl impl;
  SetModes(impl, {"get_quad", "crop"});
  Page page(4000, 3000, 3, TYP_UINT8);
  ASSERT_EQ(impl.Prepare(&page.image, false), 0);
  const BixImg& scaled = impl.images.Get("scaled");
  EXPECT_EQ(scaled.width, 400);
  EXPECT_EQ(scaled.height, 300);
  EXPECT_DOUBLE_EQ(impl.prescaleFactor, 0.2);
  EXPECT_EQ(impl.inputWidth, 4000);
  EXPECT_EQ(impl.inputHeight, 3000);
  EXPECT_EQ(impl.images.Get("original").pixels, page.image.pixels);  // the caller's pixels, not a copy

  const Quad analysed = {{{100, 50}, {300, 50}, {300, 250}, {100, 250}}};
  Quad mapped{};
  ASSERT_EQ(impl.MapToInput(&mapped, analysed), 0);
  const Quad expected = {{{1000, 500}, {3000, 500}, {3000, 2500}, {1000, 2500}}};
  EXPECT_TRUE(SameQuad(mapped, expected));

  // A square page takes its width as the longer side.
  Page square(1000, 1000, 3, TYP_UINT8);
  // Here the factor becomes 400 / 1000 = 0.4 and both sides come out 400.
  ASSERT_EQ(impl.Prepare(&square.image, false), 0);
  EXPECT_EQ(impl.images.Get("scaled").width, 400);
  EXPECT_EQ(impl.images.Get("scaled").height, 400);
}

// With "prescaled" the single-channel input itself serves as the analysis image, and the prescale
// factor is not reset: after the 4000 × 3000 page set it to 0.2, the same analysed point maps to
// 100 / (0.2 × 0.5) = 1000 instead of 200.
TEST(DetectorPipeline, PrescaledInputKeepsTheLastScaleFactor) {
  QuadDetectorImpl impl;
  SetModes(impl, {"prescaled"});
  Page grey(400, 300, 1, TYP_UINT8);
  ASSERT_EQ(impl.Prepare(&grey.image, false), 0);
  EXPECT_EQ(impl.images.Get("scaled").pixels, grey.image.pixels);
  const Quad analysed = {{{100, 50}, {0, 0}, {0, 0}, {0, 0}}};
  Quad mapped{};
  ASSERT_EQ(impl.MapToInput(&mapped, analysed), 0);
  EXPECT_EQ(mapped.corners[0].x, 200);  // divided by "scale" only
  EXPECT_EQ(mapped.corners[0].y, 100);

  // Clearing the modes turns prescaling off, so this Prepare downscales and stores the factor 0.2.
  SetModes(impl, {});
  Page page(4000, 3000, 3, TYP_UINT8);
  ASSERT_EQ(impl.Prepare(&page.image, false), 0);
  SetModes(impl, {"prescaled"});
  ASSERT_EQ(impl.Prepare(&grey.image, false), 0);
  ASSERT_EQ(impl.MapToInput(&mapped, analysed), 0);
  EXPECT_EQ(mapped.corners[0].x, 1000);
  EXPECT_EQ(mapped.corners[0].y, 500);
}

TEST(DetectorPipeline, RefusedInputsLeaveTheQuadAlone) {
  Page grey(40, 30, 1, TYP_UINT8);
  Page rgb(40, 30, 3, TYP_UINT8);
  Page signedRgb(40, 30, 3, TYP_INT16);
  Page realRgb(40, 30, 3, TYP_REAL32);
  BixImg noPixels{};
  // A final argument of 0 describes the layout without allocating, so pixels stays empty and
  // DetectQuad must refuse with -1.
  ASSERT_EQ(ImgSetup(&noPixels, 40, 30, 3, TYP_UINT8, 0, 0), 0);
  struct Case {
    const char* what;
    std::vector<const char*> modes;
    const BixImg* image;
    int32_t result;
  };
  // -6 marks a page of the wrong type or channel count (a prescaled input must be grey, a plain
  // one 8-bit colour), -1 a missing image, -7 the "ideal" mode, -8 a page with no segments to
  // analyse.
  const Case cases[] = {
      {"grey page", {"get_quad"}, &grey.image, -6},
      {"signed page", {"get_quad"}, &signedRgb.image, -6},
      {"real page", {"get_quad"}, &realRgb.image, -6},
      {"no pixels", {"get_quad"}, &noPixels, -1},
      {"no image", {"get_quad"}, nullptr, -1},
      {"prescaled colour page", {"prescaled", "get_quad"}, &rgb.image, -6},
      {"ideal", {"ideal", "log", "get_quad"}, &rgb.image, -7},
      {"blank page: no segments", {"get_quad"}, &rgb.image, -8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QuadDetector detector;
    ParamNode tree;
    detector.GetParams(&tree);
    ParamNode mode(ParamType::Array);
    for (const char* name : c.modes) mode.Append(name);
    tree.SetMember("Mode", mode);
    ASSERT_TRUE(detector.SetParams(tree));
    Quad quad = kSentinel;
    EXPECT_EQ(detector.DetectQuad(&quad, c.image), c.result);
    EXPECT_TRUE(SameQuad(quad, kSentinel));
  }
  // A null output quad is refused with -1 before any analysis.
  QuadDetector detector;
  EXPECT_EQ(detector.DetectQuad(nullptr, &rgb.image), -1);
}

TEST(DetectorPipeline, ModesDecideWhatRunsAndWhatStays) {
  Page page(80, 60, 3, TYP_UINT8);
  {
    // No stage selected: the quad is the (still zero) analysed quad, and
    // without "report" the store is emptied.
    QuadDetectorImpl impl;
    SetModes(impl, {"crop"});
    Quad quad = kSentinel;
    EXPECT_EQ(impl.DetectQuad(&quad, &page.image), 0);
    EXPECT_TRUE(SameQuad(quad, Quad{}));
    // Without "report" the store is emptied after the run, so no borrowed or owned image outlives
    // the call.
    EXPECT_EQ(impl.images.Size(), 0u);
  }
  {
    // "report" keeps the images, among them the owned analysis image, which
    // the store frees itself.
    QuadDetectorImpl impl;
    SetModes(impl, {"report"});
    Quad quad{};
    EXPECT_EQ(impl.DetectQuad(&quad, &page.image), 0);
    EXPECT_TRUE(impl.images.Contains("original"));
    EXPECT_TRUE(impl.images.Contains("scaled"));
    EXPECT_EQ(impl.DetectQuad(&quad, &page.image), 0);  // replaces "scaled" without a leak
  }
  {
    // "refine" without "analyze" hands the previous analysed quad on.
    QuadDetectorImpl impl;
    SetModes(impl, {"refine"});
    // Filled in by hand because nothing in this run produces an analysed quad.
    impl.analysedQuad = {{{1, 2}, {3, 4}, {5, 6}, {7, 8}}};
    Quad quad{};
    EXPECT_EQ(impl.DetectQuad(&quad, &page.image), 0);
    EXPECT_TRUE(SameQuad(quad, impl.analysedQuad));
  }
  {
    // A "scale" of 0 gives no analysis image instead of dividing by zero.
    QuadDetectorImpl impl;
    ParamNode tree = ModeTree(impl, {"get_quad"});
    // The downscale size is divided by "scale"; a zero therefore yields -1 and no analysis image.
    tree.SetMember("scale", 0.0);
    ASSERT_TRUE(impl.SetParams(tree));
    Quad quad = kSentinel;
    EXPECT_EQ(impl.DetectQuad(&quad, &page.image), -1);
    EXPECT_TRUE(SameQuad(quad, kSentinel));
  }
}

TEST(DetectorPipeline, ReportFilesGoOnlyIntoTheReportFolder) {
  ScratchDir scratch("docquad");
  ASSERT_FALSE(scratch.path().empty());
  Page page(800, 600, 3, TYP_UINT8);

  // Default modes hold "report", but without a folder nothing is written
  // (least of all into the file-system root).
  const char* const rootFiles[] = {"/original.tif", "/scaled.tif", "/bounds.quad"};
  // Recorded so that the check below flags only root files this test itself created.
  bool existedBefore[3];
  for (int i = 0; i < 3; ++i) existedBefore[i] = access(rootFiles[i], F_OK) == 0;
  {
    QuadDetector fresh;
    Quad quad{};
    // Default modes run the full analysis; the black page has no segments, so -8 comes back before
    // any report is written.
    EXPECT_EQ(fresh.DetectQuad(&quad, &page.image), -8);
    QuadDetectorImpl impl;
    SetModes(impl, {"report", "log"});
    EXPECT_EQ(impl.DetectQuad(&quad, &page.image), 0);
    // With an empty report folder the bounds writer refuses with -5 instead of writing at the
    // root.
    EXPECT_EQ(impl.WriteBounds(), -5);
  }
  for (int i = 0; i < 3; ++i) {
    if (!existedBefore[i]) {
      EXPECT_NE(access(rootFiles[i], F_OK), 0) << rootFiles[i];
    }
  }

  QuadDetectorImpl impl;
  impl.reportFolder = scratch.path();
  SetModes(impl, {"report"});
  // The values exercise the number format, which keeps six significant digits: 1234.567 prints as
  // 1234.57, 0.000012345 as 1.2345e-05 and 8e7 as 8e+07.
  impl.analysedQuad = {{{1.5, 2}, {1234.567, 4}, {0.000012345, 6}, {7, 8e7}}};
  Quad quad{};
  ASSERT_EQ(impl.DetectQuad(&quad, &page.image), 0);
  // The listing is sorted and one name per line: three files, one per stored image plus the
  // bounds.
  EXPECT_EQ(scratch.list(), "bounds.quad\noriginal.tif\nscaled.tif\n");
  EXPECT_EQ(ReadText(scratch.file("bounds.quad")), "1.5 2\n1234.57 4\n1.2345e-05 6\n7 8e+07\n");
  BixImg layout{};
  ASSERT_EQ(ImgFileReadInfo(&layout, nullptr, scratch.file("scaled.tif").c_str(), 0), 0);
  // The 800 × 600 page is downscaled by 0.5 to a longer side of 400, giving 400 × 300 with its
  // three channels.
  EXPECT_EQ(layout.width, 400);
  EXPECT_EQ(layout.height, 300);
  EXPECT_EQ(layout.channels, 3);

  // "log" without "report": the bounds file only, and the store is emptied.
  ScratchDir logOnly("docquad");
  QuadDetectorImpl logger;
  logger.reportFolder = logOnly.path();
  SetModes(logger, {"log"});
  ASSERT_EQ(logger.DetectQuad(&quad, &page.image), 0);
  EXPECT_EQ(logOnly.list(), "bounds.quad\n");
  EXPECT_EQ(logger.images.Size(), 0u);

  // A folder that does not exist: -5 from the bounds writer, no crash.
  logger.reportFolder = scratch.file("missing");
  EXPECT_EQ(logger.WriteBounds(), -5);
}

TEST(DetectorPipeline, CroppingReachesTheCropStage) {
  QuadDetector detector;
  Page page(80, 60, 3, TYP_UINT8);
  Page cropped(40, 30, 3, TYP_UINT8);
  const int32_t size[2] = {40, 30};
  const int32_t corners[8] = {0, 0, 79, 0, 79, 59, 0, 59};
  double cropSize[2] = {0, 0};
  EXPECT_EQ(detector.CropQuad(&cropped.image, &page.image, size, corners, 0.0), 0);
  // With a ratio of 0 the size is estimated from the quad: a rectangle from 0,0 to 79,59 has sides
  // of 79 and 59, which come back unchanged.
  EXPECT_EQ(detector.GetCropSize(cropSize, corners, 0.0), 0);
  EXPECT_EQ(cropSize[0], 79);
  EXPECT_EQ(cropSize[1], 59);
  // A null destination image and a null size array are each refused with -1.
  EXPECT_EQ(detector.CropQuad(nullptr, &page.image, size, corners, 0.0), -1);
  EXPECT_EQ(detector.GetCropSize(nullptr, corners, 0.0), -1);
}

}  // namespace
