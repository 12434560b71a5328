// Shared main of the image benchmarks: runs every registered case on one
// thread and prints, after the usual table, the ratio of our time to the
// peer's for each pair "NAME/ours" and "NAME/opencv" (below 1: we are faster).
// A benchmark with another peer names it ("NAME/g4") and passes that name.
#ifndef BENCH_RATIO_H
#define BENCH_RATIO_H

#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#ifdef LANTERN_HAVE_OPENCV
#include <opencv2/core.hpp>
#endif

namespace benchratio {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(std::string peer = "opencv") : peer_(std::move(peer)) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // With repetitions the median stands for the case; otherwise the last run.
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      const std::string name = r.run_name.str();
      if (r.run_type == Run::RT_Iteration && !medians_.count(name)) times_[name] = r.GetAdjustedRealTime();
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        times_[name] = r.GetAdjustedRealTime();
        medians_[name] = true;
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const std::string ratio = peer_ == "opencv" ? "ours/cv" : "ours/" + peer_;
    std::printf("\n%-44s %12s %12s %10s\n", "case", "ours", peer_.c_str(), ratio.c_str());
    for (const auto& [name, t] : times_) {
      const size_t slash = name.find("/ours");
      if (slash == std::string::npos) continue;
      const std::string base = name.substr(0, slash);
      std::string peer = name;
      peer.replace(slash, 5, "/" + peer_);
      const auto it = times_.find(peer);
      if (it == times_.end()) {
        std::printf("%-44s %12.3f %12s %10s\n", base.c_str(), t, "-", "-");
      } else {
        std::printf("%-44s %12.3f %12.3f %10.2f\n", base.c_str(), t, it->second, t / it->second);
      }
    }
  }

 private:
  std::string peer_;
  std::map<std::string, double> times_;
  std::map<std::string, bool> medians_;
};

inline int Main(int argc, char** argv, const char* peer = "opencv") {
  // One thread for both sides, whatever OMP_NUM_THREADS says.
  omp_set_num_threads(1);
#ifdef LANTERN_HAVE_OPENCV
  cv::setNumThreads(1);
#endif
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter(peer);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace benchratio

#endif
