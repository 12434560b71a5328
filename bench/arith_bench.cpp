// Element-wise arithmetic, scale-convert, threshold, extrema and histogram on
// an A4 page at 300 dpi, beside OpenCV's equivalents. After the runs a table
// gives the time of ours over OpenCV's for each pair (below 1: ours faster).
// Both sides run on one thread.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "bix_arith.h"

#ifdef LANTERN_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// The page has 2480 x 3508 = 8,699,840 pixels, and every case reports that many per iteration.
constexpr int kWidth = 2480, kHeight = 3508;  // A4 at 300 dpi

// A page-like 8-bit image: a light background with a gradient, dark strokes
// and noise, so that histograms and saturation see realistic values.
struct Page {
  // Starts zeroed so that ImgSetup fills in a blank descriptor.
  BixImg img{};
  // The seed fixes the content, so every run and both sides see the same pixels. Only TYP_REAL32
  // gets float samples; any other type is written one byte per pixel.
  explicit Page(ImgElementType type, uint32_t seed) {
    ImgSetup(&img, kWidth, kHeight, 1, type, 0, 1);
    std::mt19937 rng(seed);
    for (int y = 0; y < kHeight; ++y) {
      uint8_t* row = static_cast<uint8_t*>(img.pixels) + int64_t(y) * img.stride;
      for (int x = 0; x < kWidth; ++x) {
        // The background runs from 200 to 254: 200, plus a diagonal gradient of 0 to 39, plus
        // noise of 0 to 15.
        int v = 200 + (x + y) % 40 + int(rng() % 16);
        // Cells of 7 x 11 pixels whose index sum is a multiple of 9 form diagonal dark bands of 30
        // to 69. For example, x 0..6 with y 0..10 gives 0 + 0 = 0, so it is a stroke.
        if ((x / 7 + y / 11) % 9 == 0) v = 30 + int(rng() % 40);
        v = v > 255 ? 255 : v;
        if (type == TYP_REAL32)
          reinterpret_cast<float*>(row)[x] = float(v) / 255.f;
        else
          row[x] = uint8_t(v);
      }
    }
  }
  ~Page() { ImgFree(&img); }
};

// Both pages are built on the first call and shared by every later case. Seeds 1 and 2 give binary
// operations two different operands.
Page& Grey(int which) {
  static Page a(TYP_UINT8, 1), b(TYP_UINT8, 2);
  return which == 0 ? a : b;
}
Page& Real() {
  static Page r(TYP_REAL32, 3);
  return r;
}

// Counts one byte per pixel whatever the element size, so the float cases report pixels rather
// than bytes.
void SetBytes(benchmark::State& state, size_t perIteration) {
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(perIteration));
}

void OursBinary(benchmark::State& state, int op) {
  // The destination is allocated once, outside the timed loop, and its seeded content is
  // overwritten by the first call.
  Page dst(TYP_UINT8, 9);
  for (auto _ : state) {
    ImgBinaryOp(&dst.img, &Grey(0).img, &Grey(1).img, op);
    // Makes the written destination count as observed, so the operation is not dropped.
    benchmark::ClobberMemory();
  }
  SetBytes(state, size_t(kWidth) * kHeight);
}

// The scale and shift match the OpenCV case of the same name, so both sides compute the same
// mapping.
void OursScaleConvert(benchmark::State& state, ImgElementType dstType, const BixImg& src, double scale,
                      double shift) {
  Page dst(dstType, 9);
  for (auto _ : state) {
    ImgScaleConvert(&dst.img, &src, scale, shift);
    benchmark::ClobberMemory();
  }
  SetBytes(state, size_t(kWidth) * kHeight);
}

void Ours_Add(benchmark::State& s) { OursBinary(s, OP_ADD); }
void Ours_Sub(benchmark::State& s) { OursBinary(s, OP_SUB); }
void Ours_AbsDiff(benchmark::State& s) { OursBinary(s, OP_ABSDIFF); }
void Ours_Mul(benchmark::State& s) { OursBinary(s, OP_MUL); }
// The background 200..254 maps to 230..294.8, and any input above about 221 (221 * 1.2 - 10 =
// 255.2) leaves the 8-bit range. This exercises saturation.
void Ours_ScaleU8(benchmark::State& s) { OursScaleConvert(s, TYP_UINT8, Grey(0).img, 1.2, -10); }
// Maps 0..255 onto 0..1, the range Real() holds.
void Ours_U8ToReal(benchmark::State& s) { OursScaleConvert(s, TYP_REAL32, Grey(0).img, 1.0 / 255, 0); }
void Ours_RealToU8(benchmark::State& s) { OursScaleConvert(s, TYP_UINT8, Real().img, 255, 0); }

void Ours_Threshold(benchmark::State& state) {
  Page dst(TYP_UINT8, 9);
  // Passed by address. The OpenCV pair uses 127 under its "greater than" rule.
  const uint8_t t = 128;
  for (auto _ : state) {
    ImgThreshold(&dst.img, &Grey(0).img, &t, false);
    benchmark::ClobberMemory();
  }
  SetBytes(state, size_t(kWidth) * kHeight);
}

void Ours_MinMaxU8(benchmark::State& state) {
  uint8_t lo, hi;
  for (auto _ : state) {
    ImgExtrema(&lo, &hi, &Grey(0).img);
    // Using the result keeps the call from being optimised away; the 8-bit sum is promoted to int.
    benchmark::DoNotOptimize(lo + hi);
  }
  SetBytes(state, size_t(kWidth) * kHeight);
}

void Ours_MinMaxReal(benchmark::State& state) {
  float lo, hi;
  for (auto _ : state) {
    ImgExtrema(&lo, &hi, &Real().img);
    benchmark::DoNotOptimize(lo + hi);
  }
  SetBytes(state, size_t(kWidth) * kHeight);
}

void Ours_Histogram(benchmark::State& state) {
  int bins[256];
  for (auto _ : state) {
    // Asks for 256 bins, one per 8-bit level, matching the OpenCV case's 256 bins over [0, 256).
    ImgHistogram256(bins, 256, &Grey(0).img);
    benchmark::DoNotOptimize(bins[128]);
  }
  SetBytes(state, size_t(kWidth) * kHeight);
}

// The names "NAME/ours" and "NAME/opencv" are what the ratio table pairs, so a renamed case loses
// its ratio.
BENCHMARK(Ours_Add)->Name("Add/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(Ours_Sub)->Name("Sub/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(Ours_AbsDiff)->Name("AbsDiff/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(Ours_Mul)->Name("Mul/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(Ours_ScaleU8)->Name("ScaleU8/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(Ours_U8ToReal)->Name("U8ToReal/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(Ours_RealToU8)->Name("RealToU8/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(Ours_Threshold)->Name("Threshold/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(Ours_MinMaxU8)->Name("MinMaxU8/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(Ours_MinMaxReal)->Name("MinMaxReal/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(Ours_Histogram)->Name("Histogram/ours")->Unit(benchmark::kMillisecond);

#ifdef LANTERN_HAVE_OPENCV
// Builds a header over the existing pixels with the image's stride as the row step. It assumes one
// channel, and any format other than FORMAT_REAL is treated as 8-bit.
cv::Mat Wrap(const BixImg& img) {
  const int type = img.format == FORMAT_REAL ? CV_32F : CV_8U;
  return cv::Mat(img.height, img.width, type, img.pixels, size_t(img.stride));
}

// Mirrors the loops of our cases, including the byte count, so the two times are comparable.
template <class F>
void OpenCvRun(benchmark::State& state, F&& f) {
  for (auto _ : state) {
    f();
    benchmark::ClobberMemory();
  }
  SetBytes(state, size_t(kWidth) * kHeight);
}

void OpenCV_Add(benchmark::State& s) {
  // Declared outside the loop, so OpenCV reuses the buffer it allocated on the first iteration, as
  // our cases reuse their preallocated destination.
  cv::Mat d;
  OpenCvRun(s, [&] { cv::add(Wrap(Grey(0).img), Wrap(Grey(1).img), d); });
}
void OpenCV_Sub(benchmark::State& s) {
  cv::Mat d;
  OpenCvRun(s, [&] { cv::subtract(Wrap(Grey(0).img), Wrap(Grey(1).img), d); });
}
void OpenCV_AbsDiff(benchmark::State& s) {
  cv::Mat d;
  OpenCvRun(s, [&] { cv::absdiff(Wrap(Grey(0).img), Wrap(Grey(1).img), d); });
}
void OpenCV_Mul(benchmark::State& s) {
  cv::Mat d;
  OpenCvRun(s, [&] { cv::multiply(Wrap(Grey(0).img), Wrap(Grey(1).img), d); });
}
void OpenCV_ScaleU8(benchmark::State& s) {
  cv::Mat d;
  OpenCvRun(s, [&] { Wrap(Grey(0).img).convertTo(d, CV_8U, 1.2, -10); });
}
void OpenCV_U8ToReal(benchmark::State& s) {
  cv::Mat d;
  OpenCvRun(s, [&] { Wrap(Grey(0).img).convertTo(d, CV_32F, 1.0 / 255, 0); });
}
void OpenCV_RealToU8(benchmark::State& s) {
  cv::Mat d;
  OpenCvRun(s, [&] { Wrap(Real().img).convertTo(d, CV_8U, 255, 0); });
}
void OpenCV_Threshold(benchmark::State& s) {
  cv::Mat d;
  // OpenCV's binary threshold is "greater than": 127 matches our "at least 128".
  OpenCvRun(s, [&] { cv::threshold(Wrap(Grey(0).img), d, 127, 255, cv::THRESH_BINARY); });
}
void OpenCV_MinMaxU8(benchmark::State& s) {
  // minMaxLoc reports doubles for either element type.
  double lo, hi;
  OpenCvRun(s, [&] {
    cv::minMaxLoc(Wrap(Grey(0).img), &lo, &hi);
    benchmark::DoNotOptimize(lo + hi);
  });
}
void OpenCV_MinMaxReal(benchmark::State& s) {
  double lo, hi;
  OpenCvRun(s, [&] {
    cv::minMaxLoc(Wrap(Real().img), &lo, &hi);
    benchmark::DoNotOptimize(lo + hi);
  });
}
void OpenCV_Histogram(benchmark::State& s) {
  cv::Mat hist;
  const int channels[] = {0}, size[] = {256};
  // The upper bound is exclusive, so each of the 256 bins holds exactly one level.
  const float range[] = {0, 256};
  const float* ranges[] = {range};
  OpenCvRun(s, [&] {
    // calcHist takes an array of Mats, so the wrapper needs a named object.
    cv::Mat src = Wrap(Grey(0).img);
    cv::calcHist(&src, 1, channels, cv::Mat(), hist, 1, size, ranges);
  });
}

BENCHMARK(OpenCV_Add)->Name("Add/opencv")->Unit(benchmark::kMillisecond);
BENCHMARK(OpenCV_Sub)->Name("Sub/opencv")->Unit(benchmark::kMillisecond);
BENCHMARK(OpenCV_AbsDiff)->Name("AbsDiff/opencv")->Unit(benchmark::kMillisecond);
BENCHMARK(OpenCV_Mul)->Name("Mul/opencv")->Unit(benchmark::kMillisecond);
BENCHMARK(OpenCV_ScaleU8)->Name("ScaleU8/opencv")->Unit(benchmark::kMillisecond);
BENCHMARK(OpenCV_U8ToReal)->Name("U8ToReal/opencv")->Unit(benchmark::kMillisecond);
BENCHMARK(OpenCV_RealToU8)->Name("RealToU8/opencv")->Unit(benchmark::kMillisecond);
BENCHMARK(OpenCV_Threshold)->Name("Threshold/opencv")->Unit(benchmark::kMillisecond);
BENCHMARK(OpenCV_MinMaxU8)->Name("MinMaxU8/opencv")->Unit(benchmark::kMillisecond);
BENCHMARK(OpenCV_MinMaxReal)->Name("MinMaxReal/opencv")->Unit(benchmark::kMillisecond);
BENCHMARK(OpenCV_Histogram)->Name("Histogram/opencv")->Unit(benchmark::kMillisecond);
#endif

}  // namespace

// Uses the default peer "opencv" and forces one thread on both sides.
int main(int argc, char** argv) { return benchratio::Main(argc, argv); }
