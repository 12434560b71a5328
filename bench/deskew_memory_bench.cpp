// Peak memory and time of the deskew step on very wide pages: strips 40
// pixels high and pages 2000 pixels high, 5000, 20000 and 30000 pixels wide,
// at 300 dpi (measured on the step's 150-dpi copy). The Hough image the skew
// detector works on grows with the square of the copy's width; the step caps
// the copy, so the peak stays bounded whatever the width.
//
// Each iteration runs the step once in a child process, so that the child's
// peak resident set belongs to that page alone; the counters are
//   page_MB   the child's peak before the step (the page and its copy)
//   peak_MB   the child's peak after the step
// and the time is the step's own, measured in the child. There is no peer:
// the figure to watch is peak_MB against page_MB.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bix_file.h"
#include "bix_image.h"
#include "image_registry.h"
#include "imgaccess.h"
#include "steps/preprocess.h"

namespace {

struct ChildReport {
  double pageMB;
  double peakMB;
  double seconds;
  int result;
};

double PeakMB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;  // kilobytes on Linux
}

// In the child: a white page with dark rules every 20 rows (and a short one
// in a strip), tilted by one pixel over its width, then the deskew step.
ChildReport RunStep(int width, int height) {
  std::vector<uint8_t> pixels(size_t(width) * size_t(height), 255);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if ((y + x / (width / 2 + 1)) % 20 == 10) pixels[size_t(y) * size_t(width) + size_t(x)] = 0;
  BixImg image{};
  ImgWrap(&image, pixels.data(), width, height, 1, TYP_UINT8);
  ImgFileInfo info{};
  info.xDpi = info.yDpi = 300;
  Quire::RegisterCallerImage(&image, &info);
  char path[80];
  std::snprintf(path, sizeof(path), "biximg://%p.%p.", static_cast<void*>(&image), static_cast<void*>(&info));
  Quire::BixImgAccess page(path, 0);
  page.getImage(TYP_UINT8, 1);
  ChildReport report{};
  report.pageMB = PeakMB();
  const auto start = std::chrono::steady_clock::now();
  report.result = Quire::DeskewImage(page);
  report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  report.peakMB = PeakMB();
  return report;
}

void DeskewWidePage(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  for (auto _ : state) {
    int channel[2];
    if (pipe(channel) != 0) {
      state.SkipWithError("pipe");
      return;
    }
    const pid_t child = fork();
    if (child == 0) {
      close(channel[0]);
      const ChildReport report = RunStep(width, height);
      const ssize_t written = write(channel[1], &report, sizeof report);
      _exit(written == static_cast<ssize_t>(sizeof report) ? 0 : 1);
    }
    close(channel[1]);
    ChildReport report{};
    const ssize_t got = child > 0 ? read(channel[0], &report, sizeof report) : -1;
    close(channel[0]);
    int status = 0;
    if (child > 0) waitpid(child, &status, 0);
    if (got != static_cast<ssize_t>(sizeof report)) {
      state.SkipWithError("the step's child process failed (out of memory?)");
      return;
    }
    state.SetIterationTime(report.seconds);
    state.counters["page_MB"] = report.pageMB;
    state.counters["peak_MB"] = report.peakMB;
    state.counters["result"] = report.result;
  }
}

BENCHMARK(DeskewWidePage)
    ->ArgNames({"width", "height"})
    ->Args({5000, 40})
    ->Args({20000, 40})
    ->Args({30000, 40})
    ->Args({5000, 2000})
    ->Args({20000, 2000})
    ->Args({30000, 2000})
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The step on one thread, as each page runs on one thread of the job.
  omp_set_num_threads(1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
