// Element-wise arithmetic, scale-convert, threshold, extrema and histogram on
// an A4 page at 300 dpi, beside OpenCV's equivalents. After the runs a table
// gives the time of ours over OpenCV's for each pair (below 1: ours faster).
// Run single-threaded: OMP_NUM_THREADS=1 (OpenCV is pinned to one thread here).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bix_arith.h"

#ifdef LANTERN_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kWidth = 2480, kHeight = 3508;  // A4 at 300 dpi

// A page-like 8-bit image: a light background with a gradient, dark strokes
// and noise, so that histograms and saturation see realistic values.
struct Page {
  BixImg img{};
  explicit Page(ImgElementType type, uint32_t seed) {
    ImgSetup(&img, kWidth, kHeight, 1, type, 0, 1);
    std::mt19937 rng(seed);
    for (int y = 0; y < kHeight; ++y) {
      uint8_t* row = static_cast<uint8_t*>(img.pixels) + int64_t(y) * img.stride;
      for (int x = 0; x < kWidth; ++x) {
        int v = 200 + (x + y) % 40 + int(rng() % 16);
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

Page& Grey(int which) {
  static Page a(TYP_UINT8, 1), b(TYP_UINT8, 2);
  return which == 0 ? a : b;
}
Page& Real() {
  static Page r(TYP_REAL32, 3);
  return r;
}

void SetBytes(benchmark::State& state, size_t perIteration) {
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(perIteration));
}

void OursBinary(benchmark::State& state, int op) {
  Page dst(TYP_UINT8, 9);
  for (auto _ : state) {
    ImgBinaryOp(&dst.img, &Grey(0).img, &Grey(1).img, op);
    benchmark::ClobberMemory();
  }
  SetBytes(state, size_t(kWidth) * kHeight);
}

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
void Ours_ScaleU8(benchmark::State& s) { OursScaleConvert(s, TYP_UINT8, Grey(0).img, 1.2, -10); }
void Ours_U8ToReal(benchmark::State& s) { OursScaleConvert(s, TYP_REAL32, Grey(0).img, 1.0 / 255, 0); }
void Ours_RealToU8(benchmark::State& s) { OursScaleConvert(s, TYP_UINT8, Real().img, 255, 0); }

void Ours_Threshold(benchmark::State& state) {
  Page dst(TYP_UINT8, 9);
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
    ImgHistogram256(bins, 256, &Grey(0).img);
    benchmark::DoNotOptimize(bins[128]);
  }
  SetBytes(state, size_t(kWidth) * kHeight);
}

BENCHMARK(Ours_Add)->Unit(benchmark::kMillisecond);
BENCHMARK(Ours_Sub)->Unit(benchmark::kMillisecond);
BENCHMARK(Ours_AbsDiff)->Unit(benchmark::kMillisecond);
BENCHMARK(Ours_Mul)->Unit(benchmark::kMillisecond);
BENCHMARK(Ours_ScaleU8)->Unit(benchmark::kMillisecond);
BENCHMARK(Ours_U8ToReal)->Unit(benchmark::kMillisecond);
BENCHMARK(Ours_RealToU8)->Unit(benchmark::kMillisecond);
BENCHMARK(Ours_Threshold)->Unit(benchmark::kMillisecond);
BENCHMARK(Ours_MinMaxU8)->Unit(benchmark::kMillisecond);
BENCHMARK(Ours_MinMaxReal)->Unit(benchmark::kMillisecond);
BENCHMARK(Ours_Histogram)->Unit(benchmark::kMillisecond);

#ifdef LANTERN_HAVE_OPENCV
cv::Mat Wrap(const BixImg& img) {
  const int type = img.format == FORMAT_REAL ? CV_32F : CV_8U;
  return cv::Mat(img.height, img.width, type, img.pixels, size_t(img.stride));
}

template <class F>
void OpenCvRun(benchmark::State& state, F&& f) {
  for (auto _ : state) {
    f();
    benchmark::ClobberMemory();
  }
  SetBytes(state, size_t(kWidth) * kHeight);
}

void OpenCV_Add(benchmark::State& s) {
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
  const float range[] = {0, 256};
  const float* ranges[] = {range};
  OpenCvRun(s, [&] {
    cv::Mat src = Wrap(Grey(0).img);
    cv::calcHist(&src, 1, channels, cv::Mat(), hist, 1, size, ranges);
  });
}

BENCHMARK(OpenCV_Add)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenCV_Sub)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenCV_AbsDiff)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenCV_Mul)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenCV_ScaleU8)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenCV_U8ToReal)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenCV_RealToU8)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenCV_Threshold)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenCV_MinMaxU8)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenCV_MinMaxReal)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenCV_Histogram)->Unit(benchmark::kMillisecond);
#endif

// Prints the usual console table and keeps each run's time per iteration, so
// that the pairs can be set side by side at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // With repetitions the median, reported after the single runs, wins.
    for (const auto& run : runs) {
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
        times[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
  }
  void PrintRatios() const {
    std::printf("\n%-14s %12s %12s %8s\n", "operation", "ours (ms)", "OpenCV (ms)", "ratio");
    for (const auto& [name, ours] : times) {
      if (name.rfind("Ours_", 0) != 0) continue;
      const std::string what = name.substr(5);
      const auto peer = times.find("OpenCV_" + what);
      if (peer == times.end()) {
        std::printf("%-14s %12.3f %12s %8s\n", what.c_str(), ours, "-", "-");
        continue;
      }
      std::printf("%-14s %12.3f %12.3f %8.2f\n", what.c_str(), ours, peer->second, ours / peer->second);
    }
  }

 private:
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
#ifdef LANTERN_HAVE_OPENCV
  cv::setNumThreads(1);
#endif
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
