// Long TIFF files: every page of a file of 500, 1000 and 2000 small pages
// read the way a conversion job reads them (the file's pages counted once;
// then for each page its count, layout and pixels), beside OpenCV's
// multi-page reader, which steps through the directories once. The time per
// page ("us_per_page") should stay flat as the file grows, and so should the
// ratio to OpenCV. The files are dated back a minute, as files that were not
// just written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "bix_file.h"
#include "bix_image.h"
#include "tiff_chain_fixture.h"

#ifdef LANTERN_HAVE_OPENCV
#include <opencv2/imgcodecs.hpp>
#endif

namespace {

// The file of n pages, written once per size into the temporary folder.
std::string PagesFile(int pages) {
  const char* folder = std::getenv("TMPDIR");
  const std::string path = std::string(folder && *folder ? folder : "/tmp") + "/lantern_tiff_pages_" +
                           std::to_string(getpid()) + "_" + std::to_string(pages) + ".tif";
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    const std::string bytes = lanterntest::ManyPageTiff(pages);
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    const timespec when = {std::time(nullptr) - 60, 0};
    const timespec times[2] = {when, when};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
  }
  return path;
}

// Wall time per page in microseconds, from the time the loop body took.
void Finish(benchmark::State& state, int pages, double microseconds) {
  state.SetItemsProcessed(int64_t(state.iterations()) * pages);
  state.counters["us_per_page"] = benchmark::Counter(microseconds / pages, benchmark::Counter::kAvgIterations);
}

using Clock = std::chrono::steady_clock;

double MicrosecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

void Ours(benchmark::State& state, int pages) {
  const std::string path = PagesFile(pages);
  double microseconds = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    int complete = 0, held = 0;
    const int counted = ImgFileCountPagesChecked(path.c_str(), &complete, &held);
    int sum = 0;
    for (int page = 0; page < counted; ++page) {
      // The page loop names the page by the file's count, and so does the
      // page holder before it reads the page.
      sum += ImgFileCountPages(path.c_str()) + ImgFileCountPages(path.c_str());
      BixImg img{};
      ImgFileInfo info{};
      if (ImgFileReadInfo(&img, &info, path.c_str(), page) == 0 && ImgAllocate(&img, 16) == 0 &&
          ImgFileLoad(&img, path.c_str(), page) == 0)
        sum += static_cast<const uint8_t*>(img.pixels)[0];
      ImgFree(&img);
    }
    benchmark::DoNotOptimize(sum);
    microseconds += MicrosecondsSince(start);
  }
  Finish(state, pages, microseconds);
}

#ifdef LANTERN_HAVE_OPENCV
void OpenCv(benchmark::State& state, int pages) {
  const std::string path = PagesFile(pages);
  double microseconds = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    std::vector<cv::Mat> mats;
    cv::imreadmulti(path, mats, cv::IMREAD_UNCHANGED);
    if (int(mats.size()) != pages) state.SkipWithError("OpenCV did not read every page");
    benchmark::DoNotOptimize(mats.data());
    microseconds += MicrosecondsSince(start);
  }
  Finish(state, pages, microseconds);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  for (int pages : {500, 1000, 2000}) {
    const std::string name = "TiffPages/" + std::to_string(pages);
    benchmark::RegisterBenchmark((name + "/ours").c_str(), Ours, pages)->Unit(benchmark::kMillisecond);
#ifdef LANTERN_HAVE_OPENCV
    benchmark::RegisterBenchmark((name + "/opencv").c_str(), OpenCv, pages)->Unit(benchmark::kMillisecond);
#endif
  }
  const int result = benchratio::Main(argc, argv);
  for (int pages : {500, 1000, 2000}) std::remove(PagesFile(pages).c_str());
  return result;
}
