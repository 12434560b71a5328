// Resize of A4 pages beside OpenCV: area-averaging reduction 600 -> 300 dpi
// (2:1) and 400 -> 300 dpi (4:3) on grey and RGB pages, and enlargement
// 150 -> 300 dpi by nearest neighbour and bilinear interpolation.
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "bix_image.h"
#include "bix_resize.h"

#ifdef LANTERN_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// A4 at a resolution, from the 300 dpi page of 2480 x 3508 pixels, so that
// 600 -> 300 and 150 -> 300 are exact factors of 2.
int A4W(int dpi) { return 2480 * dpi / 300; }
// Integer division truncates: 400 dpi gives 2480 * 400 / 300 = 3306 by 3508 * 400 / 300 = 4677,
// while 600 and 150 dpi give exact 4960 x 7016 and 1240 x 1754.
int A4H(int dpi) { return 3508 * dpi / 300; }

struct Page {
  BixImg img{};
  Page(int dpi, int channels) {
    ImgSetup(&img, A4W(dpi), A4H(dpi), channels, TYP_UINT8, 0, 1);
    std::mt19937 gen(3);
    for (int y = 0; y < img.height; ++y) {
      auto* r = static_cast<uint8_t*>(img.pixels) + int64_t(y) * img.stride;
      // Random bytes over the whole stride with a fixed seed, so both sides resize the same
      // content on every run.
      for (int i = 0; i < img.stride; ++i) r[i] = uint8_t(gen());
    }
  }
  ~Page() { ImgFree(&img); }
#ifdef LANTERN_HAVE_OPENCV
  cv::Mat Mat() const {
    return cv::Mat(img.height, img.width, CV_MAKETYPE(CV_8U, img.channels), img.pixels, size_t(img.stride));
  }
#endif
};

// The destination page sets the output size for both sides: ours through dst's own dimensions,
// OpenCV's through d.size().
void Add(const std::string& name, Page* dst, Page* src, ImgInterpolation method, int cvMethod) {
  auto reg = [](const std::string& n, auto f) {
    benchmark::RegisterBenchmark(n.c_str(),
                                 [f](benchmark::State& s) {
                                   for (auto _ : s) {
                                     if (f() != 0) s.SkipWithError("resize failed");
                                     benchmark::ClobberMemory();
                                   }
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  };
  reg(name + "/ours", [=] { return ImgResize(&dst->img, &src->img, method); });
#ifdef LANTERN_HAVE_OPENCV
  reg(name + "/opencv", [=] {
    cv::Mat d = dst->Mat();
    // d wraps dst's buffer with the matching size and type, so cv::resize writes in place rather
    // than allocating.
    cv::resize(src->Mat(), d, d.size(), 0, 0, cvMethod);
    return 0;
  });
#else
  (void)cvMethod;
#endif
}

void Register() {
#ifdef LANTERN_HAVE_OPENCV
  const int area = cv::INTER_AREA, nearest = cv::INTER_NEAREST, linear = cv::INTER_LINEAR;
#else
  // These are only passed on to Add, which ignores them in this build.
  const int area = 0, nearest = 0, linear = 0;
#endif
  // The pages live for the whole run.
  static std::vector<std::unique_ptr<Page>> pages;
  // Each channel count gets its own four pages, so the grey and RGB cases never share buffers.
  for (int c : {1, 3}) {
    const std::string kind = c == 1 ? "grey" : "rgb";
    Page* p600 = pages.emplace_back(std::make_unique<Page>(600, c)).get();
    Page* p400 = pages.emplace_back(std::make_unique<Page>(400, c)).get();
    Page* p300 = pages.emplace_back(std::make_unique<Page>(300, c)).get();
    Page* p150 = pages.emplace_back(std::make_unique<Page>(150, c)).get();
    Add("area_600_to_300_" + kind, p300, p600, INTERP_NEAREST, area);
    Add("area_400_to_300_" + kind, p300, p400, INTERP_NEAREST, area);
    Add("nearest_150_to_300_" + kind, p300, p150, INTERP_NEAREST, nearest);
    Add("bilinear_150_to_300_" + kind, p300, p150, INTERP_BILINEAR, linear);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The benchmarks must be registered before benchratio::Main runs them.
  Register();
  return benchratio::Main(argc, argv);
}
