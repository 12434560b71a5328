// Warps and the gradient on A4 pages at 300 dpi beside OpenCV: deskew-sized
// rotation by 1.5 degrees with nearest neighbour (8-bit grey and RGB) and
// bilinear interpolation (32-bit real grey and RGB: our bilinear affine warp
// takes reals only), and both derivatives of a page by central differences,
// compared with two cv::Sobel calls of aperture 1 (the unscaled [-1 0 1]
// kernel, edges reflected with the edge pixel repeated).
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "bix_filter.h"
#include "bix_image.h"
#include "bix_warp.h"

#ifdef LANTERN_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kWidth = 2480, kHeight = 3508;  // A4 at 300 dpi
// 1.5 degrees in radians, about 0.02618; both sides rotate by this same angle.
constexpr double kAngle = 1.5 * M_PI / 180;

// Owns one page-sized image filled with values 0..255 from a generator seeded with 3, so every run
// and every page of a given type holds the same samples; the destructor frees the pixels.
struct Page {
  BixImg img{};
  Page(int channels, ImgElementType type) {
    ImgSetup(&img, kWidth, kHeight, channels, type, 0, 1);
    std::mt19937 gen(3);
    for (int y = 0; y < img.height; ++y) {
      // Rows are reached through the stride, and the offset is computed in 64 bits.
      auto* r = static_cast<uint8_t*>(img.pixels) + int64_t(y) * img.stride;
      // Channels are interleaved, so a row holds width times channels samples.
      const int n = img.width * img.channels;
      for (int i = 0; i < n; ++i) {
        const int v = int(gen() % 256);
        switch (type) {
          case TYP_REAL32:
            reinterpret_cast<float*>(r)[i] = float(v);
            break;
          case TYP_INT16:
            reinterpret_cast<int16_t*>(r)[i] = int16_t(v);
            break;
          default:
            r[i] = uint8_t(v);
        }
      }
    }
  }
  ~Page() { ImgFree(&img); }
#ifdef LANTERN_HAVE_OPENCV
  // Wraps the pixels without copying, with the stride as the row step, so OpenCV reads and writes
  // the same buffer as our calls.
  cv::Mat Mat() const {
    const int depth = img.format == FORMAT_REAL ? CV_32F : img.depth == 2 ? CV_16S : CV_8U;
    return cv::Mat(img.height, img.width, CV_MAKETYPE(depth, img.channels), img.pixels, size_t(img.stride));
  }
#endif
};

// Each iteration calls f once; a non-zero result marks the benchmark as failed, and ClobberMemory
// keeps the writes to the destination pages from being dropped.
template <class F>
void Register(const std::string& name, F f) {
  benchmark::RegisterBenchmark(name.c_str(),
                               [f](benchmark::State& s) {
                                 for (auto _ : s) {
                                   if (f() != 0) s.SkipWithError("call failed");
                                   benchmark::ClobberMemory();
                                 }
                               })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

void AddRotation(const std::string& name, Page* dst, Page* src, ImgInterpolation interp) {
  // The four zeros are the fill value for every channel, giving black corners like OpenCV's
  // constant border of 0.
  Register(name + "/ours", [=] {
    const double zero[4] = {0, 0, 0, 0};
    return ImgRotate(&dst->img, &src->img, kAngle, zero, interp);
  });
#ifdef LANTERN_HAVE_OPENCV
  Register(name + "/opencv", [=] {
    // The same destination-to-source matrix, moved to pixel centres at integers.
    const double c = std::cos(kAngle), s = std::sin(kAngle);
    // The translation that turns the page about its centre with corner-based coordinates; the 0.5
    // terms then move it to pixel centres. At angle 0 (c = 1, s = 0), m2 = 0 and the shift is 0.5
    // - 0.5 = 0, which gives the identity.
    const double m2 = (kWidth - kWidth * c + kHeight * s) / 2, m5 = (kHeight - kWidth * s - kHeight * c) / 2;
    const cv::Mat m =
        (cv::Mat_<double>(2, 3) << c, -s, m2 + 0.5 * (c - s) - 0.5, s, c, m5 + 0.5 * (s + c) - 0.5);
    cv::Mat d = dst->Mat();
    // WARP_INVERSE_MAP is needed because the matrix maps destination pixels to source pixels.
    cv::warpAffine(src->Mat(), d, m, d.size(),
                   (interp == INTERP_NEAREST ? cv::INTER_NEAREST : cv::INTER_LINEAR) | cv::WARP_INVERSE_MAP,
                   cv::BORDER_CONSTANT, cv::Scalar::all(0));
    return 0;
  });
#endif
}

void AddGradient(const std::string& name, Page* dx, Page* dy, Page* src) {
  Register(name + "/ours", [=] { return ImgGradient(&dx->img, &dy->img, &src->img, 1, BORDER_MIRROR); });
#ifdef LANTERN_HAVE_OPENCV
  Register(name + "/opencv", [=] {
    // mx and my wrap the destination pages; Sobel keeps writing into them as long as their size
    // and type already match the result.
    cv::Mat mx = dx->Mat(), my = dy->Mat();
    const int depth = src->Mat().depth();
    cv::Sobel(src->Mat(), mx, depth, 1, 0, 1, 1, 0, cv::BORDER_REFLECT);
    cv::Sobel(src->Mat(), my, depth, 0, 1, 1, 1, 0, cv::BORDER_REFLECT);
    return 0;
  });
#endif
}

void RegisterAll() {
  // unique_ptr keeps each page at a fixed address while the vector grows, because the registered
  // lambdas hold raw pointers to the pages.
  static std::vector<std::unique_ptr<Page>> pages;  // live for the whole run
  auto page = [](int channels, ImgElementType type) {
    return pages.emplace_back(std::make_unique<Page>(channels, type)).get();
  };
  for (int c : {1, 3}) {
    const std::string kind = c == 1 ? "grey" : "rgb";
    AddRotation("warpAffine_1.5deg_nearest_" + kind, page(c, TYP_UINT8), page(c, TYP_UINT8), INTERP_NEAREST);
    AddRotation("warpAffine_1.5deg_bilinear_" + kind, page(c, TYP_REAL32), page(c, TYP_REAL32),
                INTERP_BILINEAR);
  }
  AddGradient("Sobel_dx_dy_real32", page(1, TYP_REAL32), page(1, TYP_REAL32), page(1, TYP_REAL32));
  AddGradient("Sobel_dx_dy_int16", page(1, TYP_INT16), page(1, TYP_INT16), page(1, TYP_INT16));
}

}  // namespace

int main(int argc, char** argv) {
  RegisterAll();
  return benchratio::Main(argc, argv);
}
