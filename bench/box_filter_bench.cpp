// Box filter and integral image on an A4 page at 300 dpi (2480 x 3508) beside
// OpenCV's blur (edge pixels repeated) and integral, one thread each.
#include <cstdint>
#include <random>
#include <string>

#include "bench_ratio.h"
#include "bix_filter.h"
#include "bix_image.h"

#ifdef LANTERN_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kW = 2480, kH = 3508;

// Unlike the arithmetic page, this one is plain random bytes, and seed 11 is shared by every page.
struct Page {
  BixImg img{};
  Page(int c, ImgElementType t) {
    ImgSetup(&img, kW, kH, c, t, 0, 1);
    std::mt19937 gen(11);
    for (int y = 0; y < kH; ++y) {
      auto* r = static_cast<uint8_t*>(img.pixels) + int64_t(y) * img.stride;
      // Fills the whole stride, padding included. The int32 page's bytes are overwritten by the
      // integral.
      for (int i = 0; i < img.stride; ++i) r[i] = uint8_t(gen());
    }
  }
  ~Page() { ImgFree(&img); }
#ifdef LANTERN_HAVE_OPENCV
  cv::Mat Mat() const {
    // An element size of 4 bytes is taken as 32-bit signed, anything else as 8-bit, with the
    // channel count kept.
    const int depth = img.depth == 4 ? CV_32S : CV_8U;
    return cv::Mat(img.height, img.width, CV_MAKETYPE(depth, img.channels), img.pixels, size_t(img.stride));
  }
#endif
};

template <typename F>
void Run(benchmark::State& state, F f) {
  for (auto _ : state) {
    if (f() != 0) state.SkipWithError("operation failed");
    benchmark::ClobberMemory();
  }
}

// Registers at run time because each name is built from the radius. Wall time is measured.
void Register() {
  auto add = [](const std::string& name, auto f) {
    benchmark::RegisterBenchmark(name.c_str(), [f](benchmark::State& s) { Run(s, f); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  };
  // Static, so the pages outlive Register and stay valid while the cases run. The lambdas can use
  // them without capturing.
  static Page grey(1, TYP_UINT8), greyOut(1, TYP_UINT8), rgb(3, TYP_UINT8), rgbOut(3, TYP_UINT8);
  static Page sums(1, TYP_INT32);
  // Radii 5 and 15 give the kernel sizes k = 2r + 1, that is 11 x 11 and 31 x 31.
  for (int r : {5, 15}) {
    const std::string k = std::to_string(2 * r + 1);
    add("boxFilter_" + k + "x" + k + "_grey/ours",
        [r] { return ImgBoxFilter(&greyOut.img, &grey.img, r, r, BORDER_EDGE); });
    add("boxFilter_" + k + "x" + k + "_rgb/ours",
        [r] { return ImgBoxFilter(&rgbOut.img, &rgb.img, r, r, BORDER_EDGE); });
#ifdef LANTERN_HAVE_OPENCV
    add("boxFilter_" + k + "x" + k + "_grey/opencv", [r] {
      // Wraps our output buffer. With matching size and type, blur writes into it instead of
      // allocating.
      cv::Mat out = greyOut.Mat();
      cv::blur(grey.Mat(), out, cv::Size(2 * r + 1, 2 * r + 1), cv::Point(-1, -1), cv::BORDER_REPLICATE);
      return 0;
    });
    add("boxFilter_" + k + "x" + k + "_rgb/opencv", [r] {
      cv::Mat out = rgbOut.Mat();
      cv::blur(rgb.Mat(), out, cv::Size(2 * r + 1, 2 * r + 1), cv::Point(-1, -1), cv::BORDER_REPLICATE);
      return 0;
    });
#endif
  }
  // The splitter's use: 8-bit grey into 32-bit sums, same size (OpenCV's
  // table has one extra zero row and column).
  add("integral_u8_to_i32/ours", [] { return ImgIntegral(&sums.img, &grey.img); });
#ifdef LANTERN_HAVE_OPENCV
  add("integral_u8_to_i32/opencv", [] {
    // Static and already sized (kH + 1) x (kW + 1), so the table is allocated once rather than in
    // each iteration.
    static cv::Mat out(kH + 1, kW + 1, CV_32S);
    cv::integral(grey.Mat(), out, CV_32S);
    return 0;
  });
#endif
}

}  // namespace

int main(int argc, char** argv) {
  // Must run before Main so that the cases exist when the benchmarks are run.
  Register();
  return benchratio::Main(argc, argv);
}
