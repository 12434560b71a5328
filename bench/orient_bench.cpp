// Orientation detection on a 300 dpi page: the whole detector, and its two
// heavy stages beside OpenCV doing the same work (the text-direction stage's
// reduction and morphology, and the component labelling with boxes).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_ratio.h"
#include "bix_arith.h"
#include "bix_file.h"
#include "bix_ops.h"
#include "bixrectxt.h"
#include "orientation.h"

#ifdef LANTERN_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif

namespace {

// The upright 300 dpi magazine page as 8-bit grey, loaded once.
const BixImg& Page300() {
  // Built once on the first call and kept for the whole process; later calls return the same
  // image.
  static BixImg page = [] {
    const std::string path = std::string(LANTERN_TESTDATA) + "/scans/feyn.tif";
    BixImg layout{}, raw{}, grey{};
    // Only the layout is read here; raw then takes that layout, gets its own buffer and receives
    // the pixels.
    ImgFileReadInfo(&layout, nullptr, path.c_str(), 0);
    raw = layout;
    ImgAllocate(&raw, 16);
    ImgFileLoad(&raw, path.c_str(), 0);
    ImgSetup(&grey, raw.width, raw.height, 1, TYP_UINT8, 0, 1);
    // A bi-level scan (element depth 0) is widened to bytes; any other page is copied into the
    // 8-bit grey image.
    if (raw.depth == 0)
      ImgUnpackBits(&grey, &raw);
    else
      ImgCopy(&grey, &raw);
    ImgFree(&raw);
    return grey;
  }();
  return page;
}

void DetectOrientation(benchmark::State& state) {
  const BixImg& page = Page300();
  for (auto _ : state) {
    Orient out{0, 0};
    const int res = DetectOrientationImage(&out, &page, 300, 300);
    benchmark::DoNotOptimize(out);
    // The first failure stops the loop, so one failing call is reported once rather than on every
    // iteration.
    if (res < 0) {
      state.SkipWithError("the detector failed (is the grey-value engine built?)");
      break;
    }
  }
}
BENCHMARK(DetectOrientation)->Name("orient/page300/ours")->Unit(benchmark::kMillisecond);

void TextDirectionOurs(benchmark::State& state) {
  const BixImg& page = Page300();
  for (auto _ : state) {
    Orient out{0, 0};
    EstimatePageTextDirection(&out, &page, 300, 300);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(TextDirectionOurs)->Name("textdirection/ours")->Unit(benchmark::kMillisecond);

void ComponentsOurs(benchmark::State& state) {
  const BixImg& page = Page300();
  // The OpenCV peer applies the same bounds, reading index 0 as width and index 1 as height:
  // widths 11..50 and heights 13..50.
  const int minSize[2] = {11, 13}, maxSize[2] = {50, 50};
  for (auto _ : state) {
    std::vector<ComponentBox> boxes;
    FindComponentBoxes(&boxes, &page, minSize, maxSize);
    benchmark::DoNotOptimize(boxes.data());
  }
}
BENCHMARK(ComponentsOurs)->Name("components/ours")->Unit(benchmark::kMillisecond);

#ifdef LANTERN_HAVE_OPENCV
// Wraps without copying, as one 8-bit channel, which Page300 always yields.
cv::Mat AsMat(const BixImg& img) { return cv::Mat(img.height, img.width, CV_8UC1, img.pixels, img.stride); }

void TextDirectionOpenCv(benchmark::State& state) {
  const cv::Mat page = AsMat(Page300());
  // The kernels are built outside the loop, so only the per-page work is timed.
  const cv::Mat k7 = cv::getStructuringElement(cv::MORPH_RECT, {7, 7});
  const cv::Mat k3 = cv::getStructuringElement(cv::MORPH_RECT, {3, 3});
  for (auto _ : state) {
    cv::Mat half, third, smoothed;
    // The two area reductions shrink the page by 6 overall, for example 2400 columns to 1200, then
    // to 400.
    cv::resize(page, half, {page.cols / 2, page.rows / 2}, 0, 0, cv::INTER_AREA);
    cv::resize(half, third, {half.cols / 3, half.rows / 3}, 0, 0, cv::INTER_AREA);
    cv::morphologyEx(third, smoothed, cv::MORPH_OPEN, k7, {-1, -1}, 1, cv::BORDER_REFLECT);
    cv::morphologyEx(smoothed, smoothed, cv::MORPH_CLOSE, k3, {-1, -1}, 1, cv::BORDER_REFLECT);
    cv::Mat dy, dx;
    // Sums of absolute differences between neighbouring rows (dy) and neighbouring columns (dx);
    // their comparison is the stage's outcome, kept alive by DoNotOptimize.
    cv::absdiff(smoothed.rowRange(1, smoothed.rows), smoothed.rowRange(0, smoothed.rows - 1), dy);
    cv::absdiff(smoothed.colRange(1, smoothed.cols), smoothed.colRange(0, smoothed.cols - 1), dx);
    benchmark::DoNotOptimize(cv::sum(dy)[0] < cv::sum(dx)[0]);
  }
}
BENCHMARK(TextDirectionOpenCv)->Name("textdirection/opencv")->Unit(benchmark::kMillisecond);

void ComponentsOpenCv(benchmark::State& state) {
  const cv::Mat page = AsMat(Page300());
  for (auto _ : state) {
    cv::Mat ink, labels, stats, centroids;
    // Inverted threshold: 128 and darker become 255 (ink), 129 and brighter become 0.
    cv::threshold(page, ink, 128, 255, cv::THRESH_BINARY_INV);
    // Label 0 is the background, so the count loop starts at 1; 8-connectivity joins diagonal
    // neighbours.
    const int n = cv::connectedComponentsWithStats(ink, labels, stats, centroids, 8, CV_32S);
    int kept = 0;
    for (int i = 1; i < n; ++i) {
      const int w = stats.at<int>(i, cv::CC_STAT_WIDTH), h = stats.at<int>(i, cv::CC_STAT_HEIGHT);
      kept += w >= 11 && w <= 50 && h >= 13 && h <= 50;
    }
    benchmark::DoNotOptimize(kept);
  }
}
BENCHMARK(ComponentsOpenCv)->Name("components/opencv")->Unit(benchmark::kMillisecond);
#endif

}  // namespace

// The BENCHMARK macros register at static initialization, so no Register call is needed here.
int main(int argc, char** argv) { return benchratio::Main(argc, argv); }
