// The preprocessing steps, one at a time and chained, on 300 dpi pages:
// feyn.tif (bi-level article page), 8071_093.3B.tif (bi-level spread with a
// dark border) and congress.jpg (colour, dark border). Each iteration starts
// from the loaded page; only the step is timed. Where a step has a close
// counterpart built from OpenCV's kernels (area resize; integral images with
// the window scan; resize, blur, closing and division), it runs beside it as
// the peer, one thread on both sides.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "bix_file.h"
#include "bix_image.h"
#include "bix_ops.h"
#include "image_registry.h"
#include "imgaccess.h"
#include "steps/preprocess.h"

#ifdef LANTERN_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

struct Source {
  const char* name;
  std::string path;
};

const Source kSources[] = {{"feyn", std::string(LANTERN_TESTDATA) + "/scans/feyn.tif"},
                           {"8071", std::string(LANTERN_TESTDATA) + "/scans/8071_093.3B.tif"},
                           {"congress", std::string(LANTERN_TESTDATA) + "/colour/congress.jpg"}};

// A loaded page kept in memory, reloaded into a fresh holder before every
// timed step.
struct Loaded {
  BixImg image = {};
  ImgFileInfo info = {};
  std::string path;
  explicit Loaded(const Source& source) {
    Quire::BixImgAccess page(source.path, 0);
    if (!page.image()) return;
    ImgCloneLayout(&image, page.image(), 1);
    ImgCopy(&image, page.image());
    info.xDpi = static_cast<float>(page.getProperty("xDpi", 300.0));
    info.yDpi = static_cast<float>(page.getProperty("yDpi", 300.0));
    // Only a registered caller image is read through its "biximg://" path.
    Quire::RegisterCallerImage(&image, &info);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "biximg://%p.%p.", static_cast<void*>(&image),
                  static_cast<void*>(&info));
    path = buffer;
  }
  ~Loaded() { ImgFree(&image); }
};

using Step = int (*)(Quire::BixImgAccess&);

void RunSteps(benchmark::State& state, const Loaded* loaded, std::vector<Step> steps) {
  if (!loaded->image.pixels) {
    state.SkipWithError("the page cannot be read");
    return;
  }
  Quire::BixImgAccess page(loaded->path, 0);
  for (auto _ : state) {
    state.PauseTiming();
    page.load(loaded->path, 0);
    page.setProperty("angle", 0.0, "");  // as the deskew step leaves a straight page
    state.ResumeTiming();
    for (Step step : steps)
      if (step(page) < 0) state.SkipWithError("the step failed");
    benchmark::ClobberMemory();
  }
}

#ifdef LANTERN_HAVE_OPENCV
cv::Mat Grey(const Loaded* loaded) {
  const BixImg& img = loaded->image;
  cv::Mat mat(img.height, img.width, CV_MAKETYPE(CV_8U, img.channels), img.pixels, size_t(img.stride));
  if (img.channels == 1) return mat.clone();
  cv::Mat grey;
  cv::cvtColor(mat, grey, cv::COLOR_RGB2GRAY);
  return grey;
}

cv::Mat Whole(const Loaded* loaded) {
  const BixImg& img = loaded->image;
  return cv::Mat(img.height, img.width, CV_MAKETYPE(CV_8U, img.channels), img.pixels, size_t(img.stride))
      .clone();
}

// Area resize to 300 dpi from a pretended 600 dpi.
int CvDownscale(const cv::Mat& page) {
  cv::Mat out;
  cv::resize(page, out, cv::Size((page.cols + 1) / 2, (page.rows + 1) / 2), 0, 0, cv::INTER_AREA);
  return out.empty() ? -1 : 0;
}

// Both integral images and the scan of every 100 x 100 window.
int CvBlank(const cv::Mat& grey) {
  // A page that varies as a whole is settled at once, as in ours.
  cv::Scalar mean, deviation;
  cv::meanStdDev(grey, mean, deviation);
  if (deviation[0] >= 10.5) return 0;
  cv::Mat sum, sqsum;
  cv::integral(grey, sum, sqsum, CV_64F, CV_64F);
  const int n = std::min({grey.cols, grey.rows, 100});
  double worst = 0;
  for (int y = n; y <= grey.rows; ++y) {
    const double* s = sum.ptr<double>(y);
    const double* su = sum.ptr<double>(y - n);
    const double* q = sqsum.ptr<double>(y);
    const double* qu = sqsum.ptr<double>(y - n);
    for (int x = n; x <= grey.cols; ++x) {
      const double m = (s[x] - s[x - n] - su[x] + su[x - n]) / (n * n);
      const double v = (q[x] - q[x - n] - qu[x] + qu[x - n]) / (n * n) - m * m;
      worst = std::max(worst, v);
    }
  }
  return std::isfinite(worst) ? 0 : -1;
}

// The background at 50 dpi, closed, and the division of the page by it.
int CvNormalize(const cv::Mat& page) {
  cv::Mat small, background, up, out;
  cv::resize(page, small, cv::Size(page.cols / 6 + 1, page.rows / 6 + 1), 0, 0, cv::INTER_AREA);
  cv::blur(small, background, cv::Size(11, 11), cv::Point(-1, -1), cv::BORDER_REPLICATE);
  cv::morphologyEx(background, background, cv::MORPH_CLOSE,
                   cv::getStructuringElement(cv::MORPH_RECT, {21, 21}), cv::Point(-1, -1), 1,
                   cv::BORDER_REPLICATE);
  cv::resize(background, up, page.size(), 0, 0, cv::INTER_NEAREST);
  cv::divide(page, up, out, 255.0);
  return out.empty() ? -1 : 0;
}
#endif

void Register() {
  static std::vector<std::unique_ptr<Loaded>> pages;
  for (const Source& source : kSources) {
    const Loaded* loaded = pages.emplace_back(std::make_unique<Loaded>(source)).get();
    auto add = [&](const std::string& step, std::vector<Step> steps) {
      benchmark::RegisterBenchmark((std::string(step) + "_" + source.name + "/ours").c_str(),
                                   [loaded, steps](benchmark::State& s) { RunSteps(s, loaded, steps); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    };
    // The page is at or below 300 dpi: downscaling is timed on a pretended
    // 600 dpi copy instead, which it halves.
    benchmark::RegisterBenchmark((std::string("downscale_") + source.name + "/ours").c_str(),
                                 [loaded](benchmark::State& s) {
                                   Quire::BixImgAccess page(loaded->path, 0);
                                   for (auto _ : s) {
                                     s.PauseTiming();
                                     page.load(loaded->path, 0);
                                     page.setProperty("xDpi", 600, "");
                                     page.setProperty("yDpi", 600, "");
                                     s.ResumeTiming();
                                     if (Quire::DownscaleImage(page) < 0) s.SkipWithError("the step failed");
                                   }
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    add("crop", {Quire::CropMargins});
    add("patch", {Quire::PatchMargins});
    add("normalize", {Quire::NormalizeImage});
    add("blank", {Quire::IsBlankImage});
    add("chain", {Quire::DownscaleImage, Quire::CropMargins, Quire::PatchMargins, Quire::NormalizeImage,
                  Quire::IsBlankImage});
#ifdef LANTERN_HAVE_OPENCV
    auto peer = [&](const std::string& step, int (*f)(const cv::Mat&), bool grey) {
      benchmark::RegisterBenchmark((step + "_" + source.name + "/opencv").c_str(),
                                   [loaded, f, grey](benchmark::State& s) {
                                     const cv::Mat page = grey ? Grey(loaded) : Whole(loaded);
                                     for (auto _ : s)
                                       if (f(page) < 0) s.SkipWithError("the peer failed");
                                   })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    };
    peer("downscale", CvDownscale, false);
    peer("normalize", CvNormalize, false);
    peer("blank", CvBlank, true);
#endif
  }
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  return benchratio::Main(argc, argv);
}
