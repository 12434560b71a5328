// Neighbourhood filters on a grey 300-dpi page beside the same filter in
// OpenCV: erosion and dilation with square windows of 3, 15 and 51 pixels,
// and the Gaussian blur with sigma 1 and 2 (edge rows repeated on both sides),
// also beside OpenCV's blur with float sums.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_ratio.h"
#include "bix_file.h"
#include "bix_filter.h"
#include "bix_image.h"

#ifdef LANTERN_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// An owned image freed at exit.
struct Image {
  BixImg img{};
  ~Image() { ImgFree(&img); }
#ifdef LANTERN_HAVE_OPENCV
  cv::Mat Mat() const {
    return cv::Mat(img.height, img.width, CV_MAKETYPE(CV_8U, img.channels), img.pixels, size_t(img.stride));
  }
#endif
};

// The grey manuscript page of the test data (2743 x 3965, 8-bit, 300 dpi).
bool LoadPage(Image* page) {
  const std::string path = std::string(LANTERN_TESTDATA) + "/scans/manuscript-0074-grey.tif";
  if (ImgFileReadLayout(&page->img, path.c_str(), 0) != 0) return false;
  if (ImgAllocate(&page->img, 16) != 0) return false;
  return ImgFileLoad(&page->img, path.c_str(), 0) == 0;
}

template <typename F>
void Run(benchmark::State& state, F f) {
  for (auto _ : state) {
    if (f() != 0) state.SkipWithError("operation failed");
    benchmark::ClobberMemory();
  }
}

void Register() {
  static Image page, out;
  if (!LoadPage(&page) || ImgCloneLayout(&out.img, &page.img, 1) != 0) {
    std::fprintf(stderr, "filter_bench: cannot load the grey test page\n");
    std::exit(1);
  }
  auto add = [](const std::string& name, auto f) {
    benchmark::RegisterBenchmark(name.c_str(), [f](benchmark::State& s) { Run(s, f); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  };
  for (int size : {3, 15, 51}) {
    const int r = size / 2;
    const std::string tag = std::to_string(size) + "x" + std::to_string(size);
    add("erode_" + tag + "/ours", [r] { return ImgErode(&out.img, &page.img, r, r, BORDER_EDGE, nullptr); });
    add("dilate_" + tag + "/ours",
        [r] { return ImgDilate(&out.img, &page.img, r, r, BORDER_EDGE, nullptr); });
#ifdef LANTERN_HAVE_OPENCV
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(size, size));
    add("erode_" + tag + "/opencv", [kernel] {
      cv::Mat s = page.Mat(), d = out.Mat();
      cv::erode(s, d, kernel, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
      return 0;
    });
    add("dilate_" + tag + "/opencv", [kernel] {
      cv::Mat s = page.Mat(), d = out.Mat();
      cv::dilate(s, d, kernel, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
      return 0;
    });
#endif
  }
  // Gaussian blur; OpenCV's kernel for sigma s spans 2 round(3 s) + 1 taps on
  // 8-bit images, the same radius as ours for these sigmas.
  for (double sigma : {1.0, 2.0}) {
    const std::string tag = "GaussianBlur_sigma" + std::to_string(int(sigma));
    add(tag + "/ours",
        [sigma] { return ImgGaussianBlur(&out.img, &page.img, sigma, sigma, BORDER_EDGE, nullptr); });
#ifdef LANTERN_HAVE_OPENCV
    add(tag + "/opencv", [sigma] {
      cv::Mat s = page.Mat(), d = out.Mat();
      cv::GaussianBlur(s, d, cv::Size(0, 0), sigma, sigma, cv::BORDER_REPLICATE);
      return 0;
    });
#endif
    // Our blur keeps its sums in float; OpenCV's 8-bit blur above sums in
    // fixed point. Its own path with float sums is the separable filter of
    // the 8-bit page into floats (the same sampled weights), rounded back to
    // 8 bits: the "_float" case puts ours beside that.
    add(tag + "_float/ours",
        [sigma] { return ImgGaussianBlur(&out.img, &page.img, sigma, sigma, BORDER_EDGE, nullptr); });
#ifdef LANTERN_HAVE_OPENCV
    add(tag + "_float/opencv", [sigma] {
      static cv::Mat sums;
      const int radius = std::max(1, int(3 * sigma + 0.5));
      const cv::Mat weights = cv::getGaussianKernel(2 * radius + 1, sigma, CV_32F);
      cv::Mat s = page.Mat(), d = out.Mat();
      cv::sepFilter2D(s, sums, CV_32F, weights, weights, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
      sums.convertTo(d, CV_8U);
      return 0;
    });
#endif
  }
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  return benchratio::Main(argc, argv);
}
