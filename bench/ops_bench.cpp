// Whole-image operations on an A4 page at 300 dpi (2480 x 3508) beside the same
// operation in OpenCV: transposition, quarter turns, type conversion and the
// channel operations.
#include <cstdint>
#include <cstdlib>
#include <random>

#include "bench_ratio.h"
#include "bix_file.h"
#include "bix_image.h"
#include "bix_ops.h"

#ifdef LANTERN_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// Every page below is made at this size or with the two sides swapped, so each transposition and
// quarter turn has a destination of the matching shape.
constexpr int kW = 2480, kH = 3508;

// Owns one BixImg filled with seeded pseudo-random content, so every run times the same pixels;
// the destructor frees it.
struct Page {
  BixImg img{};
  Page(int w, int h, int c, ImgElementType t) {
    ImgSetup(&img, w, h, c, t, 0, 1);
    std::mt19937 gen(7);
    for (int y = 0; y < h; ++y) {
      auto* r = static_cast<uint8_t*>(img.pixels) + int64_t(y) * img.stride;
      if (t == TYP_REAL32) {
        auto* f = reinterpret_cast<float*>(r);
        // gen() % 2600 gives 0..2599, so values run from 0 * 0.1 - 5 = -5.0 to 2599 * 0.1 - 5 =
        // 254.9, and the float-to-byte conversion meets values below zero.
        for (int64_t i = 0; i < int64_t(w) * c; ++i) f[i] = float(gen() % 2600) * 0.1f - 5.f;
      } else {
        // Every type other than 32-bit float gets raw random bytes over the whole stride, padding
        // included; the transpositions only move elements, so their values do not matter.
        for (int i = 0; i < img.stride; ++i) r[i] = uint8_t(gen());
      }
    }
  }
  ~Page() { ImgFree(&img); }
#ifdef LANTERN_HAVE_OPENCV
  // Wraps the pixel buffer without copying it. Element size in bytes picks the OpenCV depth (8 →
  // CV_64F, 4 → CV_32F, 2 → CV_16U, otherwise CV_8U); a 1-bit image is seen as bytes, so a width
  // of 2480 becomes (2480 + 7) / 8 = 310 columns.
  cv::Mat Mat() const {
    const int depth = img.depth == 8 ? CV_64F : img.depth == 4 ? CV_32F : img.depth == 2 ? CV_16U : CV_8U;
    return cv::Mat(img.height, img.depth == 0 ? (img.width + 7) / 8 : img.width,
                   CV_MAKETYPE(depth, img.channels), img.pixels, size_t(img.stride));
  }
#endif
};

template <typename F>
void Run(benchmark::State& state, F f) {
  for (auto _ : state) {
    // A nonzero return marks the benchmark as failed, and the loop keeps timing the remaining
    // iterations.
    if (f() != 0) state.SkipWithError("operation failed");
    benchmark::ClobberMemory();
  }
}

void Register() {
  auto add = [](const char* name, auto f) {
    benchmark::RegisterBenchmark(name, [f](benchmark::State& s) { Run(s, f); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  };
  // Static so that the captureless lambdas below can still reach the pages after Register returns;
  // they live for the whole run.
  static Page g8(kW, kH, 1, TYP_UINT8), g8t(kH, kW, 1, TYP_UINT8);
  static Page b1(kW, kH, 1, TYP_UINT1), b1t(kH, kW, 1, TYP_UINT1);
  // u8out is the destination of both the float-to-byte conversion and the bit unpacking.
  static Page f32(kW, kH, 1, TYP_REAL32), u8out(kW, kH, 1, TYP_UINT8);
  static Page rgb(kW, kH, 3, TYP_UINT8), rgb2(kW, kH, 3, TYP_UINT8), rgba(kW, kH, 4, TYP_UINT8);
  // r, g and b are the sources of the merge and the destinations of the separation, both against
  // rgb.
  static Page r(kW, kH, 1, TYP_UINT8), g(kW, kH, 1, TYP_UINT8), b(kW, kH, 1, TYP_UINT8);
  // Wider elements: the per-element transpositions the filters and the
  // integral image make of their work images.
  static Page g16(kW, kH, 1, TYP_UINT16), g16t(kH, kW, 1, TYP_UINT16);
  static Page g32(kW, kH, 1, TYP_REAL32), g32t(kH, kW, 1, TYP_REAL32);
  static Page g64(kW, kH, 1, TYP_REAL64), g64t(kH, kW, 1, TYP_REAL64);

  add("transpose_u8/ours", [] { return ImgTranspose(&g8t.img, &g8.img); });
  add("transpose_u1/ours", [] { return ImgTranspose(&b1t.img, &b1.img); });
  add("transpose_u16/ours", [] { return ImgTranspose(&g16t.img, &g16.img); });
  add("transpose_f32/ours", [] { return ImgTranspose(&g32t.img, &g32.img); });
  add("transpose_f64/ours", [] { return ImgTranspose(&g64t.img, &g64.img); });
  add("rotate90_u8/ours", [] { return ImgRotateQuarters(&g8t.img, &g8.img, 1); });
  add("convert_u8_to_f32/ours", [] { return ImgConvert(&f32.img, &g8.img); });
  add("convert_f32_to_u8/ours", [] { return ImgConvert(&u8out.img, &f32.img); });
  add("merge_3x_u8/ours", [] {
    const BixImg* src[3] = {&r.img, &g.img, &b.img};
    return ImgMergeChannels(&rgb.img, src, 3);
  });
  add("separate_u8_3x/ours", [] {
    BixImg* dst[3] = {&r.img, &g.img, &b.img};
    return ImgSeparateChannels(dst, &rgb.img, 3);
  });
  add("swap_r_b_u8/ours", [] {
    // The two lists pair channel 0 with 2, 1 with 1 and 2 with 0, so either reading of them swaps
    // the first and third channels.
    const int d[3] = {2, 1, 0}, s[3] = {0, 1, 2};
    return ImgCopyChannels(&rgb2.img, &rgb.img, d, s, 3);
  });
  // Bits to bytes (0 and 255), as a bi-level page is widened; OpenCV has no
  // such operation, so this case has no peer.
  add("unpack_bits_u1/ours", [] { return ImgUnpackBits(&u8out.img, &b1.img); });
  add("drop_fourth_u8/ours", [] {
    // The same list on both sides copies the first three channels of the four-channel page and
    // leaves the fourth out.
    const int d[3] = {0, 1, 2};
    return ImgCopyChannels(&rgb2.img, &rgba.img, d, d, 3);
  });
#ifdef LANTERN_HAVE_OPENCV
  add("transpose_u8/opencv", [] {
    // Size and type already match, so OpenCV writes into the existing buffer and does not time an
    // allocation.
    cv::Mat d = g8t.Mat();
    cv::transpose(g8.Mat(), d);
    return 0;
  });
  add("transpose_u16/opencv", [] {
    cv::Mat d = g16t.Mat();
    cv::transpose(g16.Mat(), d);
    return 0;
  });
  add("transpose_f32/opencv", [] {
    cv::Mat d = g32t.Mat();
    cv::transpose(g32.Mat(), d);
    return 0;
  });
  add("transpose_f64/opencv", [] {
    cv::Mat d = g64t.Mat();
    cv::transpose(g64.Mat(), d);
    return 0;
  });
  add("rotate90_u8/opencv", [] {
    cv::Mat d = g8t.Mat();
    cv::rotate(g8.Mat(), d, cv::ROTATE_90_CLOCKWISE);
    return 0;
  });
  add("convert_u8_to_f32/opencv", [] {
    cv::Mat d = f32.Mat();
    // The destination wraps f32's buffer, so the converted values land there as in our version.
    g8.Mat().convertTo(d, CV_32F);
    return 0;
  });
  add("convert_f32_to_u8/opencv", [] {
    cv::Mat d = u8out.Mat();
    // convertTo rounds and saturates to 0..255, so the -5.0 values become 0.
    f32.Mat().convertTo(d, CV_8U);
    return 0;
  });
  add("merge_3x_u8/opencv", [] {
    const cv::Mat src[3] = {r.Mat(), g.Mat(), b.Mat()};
    cv::Mat d = rgb.Mat();
    cv::merge(src, 3, d);
    return 0;
  });
  add("separate_u8_3x/opencv", [] {
    cv::Mat dst[3] = {r.Mat(), g.Mat(), b.Mat()};
    cv::split(rgb.Mat(), dst);
    return 0;
  });
  add("swap_r_b_u8/opencv", [] {
    cv::Mat s = rgb.Mat(), d = rgb2.Mat();
    // From-to pairs: source 0 to destination 2, 1 to 1, 2 to 0.
    const int pairs[6] = {0, 2, 1, 1, 2, 0};
    cv::mixChannels(&s, 1, &d, 1, pairs, 3);
    return 0;
  });
  add("drop_fourth_u8/opencv", [] {
    cv::Mat d = rgb2.Mat();
    cv::cvtColor(rgba.Mat(), d, cv::COLOR_RGBA2RGB);
    return 0;
  });
#endif
}

}  // namespace

int main(int argc, char** argv) {
  // The benchmarks must be registered before benchratio::Main runs them.
  Register();
  return benchratio::Main(argc, argv);
}
