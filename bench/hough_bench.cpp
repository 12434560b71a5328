// The fast Hough transform of a 300 dpi A4 page beside OpenCV's: the skew
// detector's call (kind 5, both families of flat lines, sums, centred, single
// precision) against the peer's horizontal range with sums and deskewed
// layout. The two layouts differ, so only the times compare. The in-place
// case is ours alone: the same values, without a work image.
#include <cstdint>
#include <random>
#include <vector>

#include "bench_ratio.h"
#include "bix_hough.h"
#include "bix_image.h"

#ifdef LANTERN_HAVE_OPENCV_XIMGPROC
#include <opencv2/core.hpp>
#include <opencv2/ximgproc/fast_hough_transform.hpp>
#endif

namespace {

// A page of 2480 x 3508 single-precision values in 0 ... 1, mostly white with
// dark specks, as the skew detector's working copy looks.
struct Page {
  BixImg img{};
  Page() {
    ImgSetup(&img, 2480, 3508, 1, TYP_REAL32, 0, 1);
    std::mt19937 gen(7);
    for (int y = 0; y < img.height; ++y) {
      auto* r = reinterpret_cast<float*>(static_cast<uint8_t*>(img.pixels) + int64_t(y) * img.stride);
      for (int x = 0; x < img.width; ++x) r[x] = (gen() % 8 == 0) ? float(gen() % 256) / 255.0f : 1.0f;
    }
  }
  ~Page() { ImgFree(&img); }
};

struct Owner {
  BixImg img{};
  ~Owner() { ImgFree(&img); }
};

void Register() {
  static Page page;
  static Owner houghOwner;
  static BixImg& hough = houghOwner.img;
  if (ImgHoughLayout(&hough, &page.img, TYP_REAL32, HOUGH_FLAT, 1) != IMG_OK) return;
  benchmark::RegisterBenchmark("hough_kind5_add_real32_centred/ours",
                               [](benchmark::State& s) {
                                 for (auto _ : s) {
                                   if (ImgHoughTransform(&hough, &page.img, HOUGH_FLAT, OP_ADD, 1) != IMG_OK)
                                     s.SkipWithError("transform failed");
                                   benchmark::ClobberMemory();
                                 }
                               })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  // The same transform merged in place, as the skew detector runs it: its
  // buffer of rows is allocated and released by every call.
  benchmark::RegisterBenchmark("hough_kind5_add_real32_centred_in_place/ours",
                               [](benchmark::State& s) {
                                 std::vector<int32_t> order(size_t(hough.height)), shifts(order.size());
                                 for (auto _ : s) {
                                   Owner rows;
                                   if (ImgHoughTransformRows(&rows.img, order.data(), shifts.data(), &page.img,
                                                             nullptr, TYP_REAL32, HOUGH_FLAT, OP_ADD, 1) != IMG_OK)
                                     s.SkipWithError("transform failed");
                                   benchmark::ClobberMemory();
                                 }
                               })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
#ifdef LANTERN_HAVE_OPENCV_XIMGPROC
  benchmark::RegisterBenchmark(
      "hough_kind5_add_real32_centred/opencv",
      [](benchmark::State& s) {
        const cv::Mat src(page.img.height, page.img.width, CV_32F, page.img.pixels, size_t(page.img.stride));
        cv::Mat dst;
        for (auto _ : s) {
          cv::ximgproc::FastHoughTransform(src, dst, CV_32F, cv::ximgproc::ARO_45_135, cv::ximgproc::FHT_ADD,
                                           cv::ximgproc::HDO_DESKEW);
          benchmark::ClobberMemory();
        }
      })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
#endif
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  return benchratio::Main(argc, argv);
}
