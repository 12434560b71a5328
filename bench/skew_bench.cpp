// Skew detection and the whole deskew step on a real 300 dpi page (feyn.tif,
// turned by about one degree), beside the same work done with OpenCV: its
// fast Hough transform over the same family of flat lines, the same 8-bit
// normalisation and profile scoring (plain code, shared by both sides only
// in what it computes), and for the step an area resize to 150 dpi and a
// nearest-neighbour rotation with black corners.
//
//   skew_detect_150dpi   DetectSkewImage on the 150 dpi copy of the page
//   deskew_step_300dpi   the deskew step on the 300 dpi page: copy, detection,
//                        rotation and the page's new image
//   skew_down_300dpi     the lines down the 300 dpi page measured as the
//                        orientation step does (MeasureSkewDown); the
//                        turned_first case turns the whole page first and
//                        measures that across, as it was done before
//   skew_down_copy_300dpi  only the turned 150 dpi copy that measures (the
//                        detection aside), made either way
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "bix_file.h"
#include "bix_ops.h"
#include "bix_resize.h"
#include "bixrectxt.h"
#include "imgaccess.h"
#include "quire.h"
#include "steps/deskew.h"
#include "steps/preprocess.h"

#ifdef LANTERN_HAVE_OPENCV_XIMGPROC
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc/fast_hough_transform.hpp>
#endif

namespace {

const std::string kPage = std::string(LANTERN_TESTDATA) + "/scans/feyn.tif";

struct Owner {
  BixImg img{};
  ~Owner() { ImgFree(&img); }
};

#ifdef LANTERN_HAVE_OPENCV_XIMGPROC
// The peer's detection: the transform of the flat lines, stretched to 8 bits,
// each row scored by its steps between the first and last value >= 200, the
// best local maximum's row turned into an angle (radians).
double PeerDetect(const cv::Mat& grey) {
  cv::Mat work, hough, profiles;
  grey.convertTo(work, CV_32F, 1.0 / 255.0);
  cv::ximgproc::FastHoughTransform(work, hough, CV_32F, cv::ximgproc::ARO_45_135, cv::ximgproc::FHT_ADD,
                                   cv::ximgproc::HDO_DESKEW);
  cv::normalize(hough, profiles, 0, 255, cv::NORM_MINMAX, CV_8U);
  // The peer's layout differs from ours (so its angle is only nominal); the
  // work per row is the same, which is what the time compares.
  const cv::Mat& rows = profiles;
  std::vector<double> scores(size_t(rows.rows), 0.0);
  for (int r = 0; r < rows.rows; ++r) {
    const uint8_t* p = rows.ptr<uint8_t>(r);
    int first = -1, last = -1;
    for (int i = 0; i < rows.cols; ++i)
      if (p[i] >= 200) {
        if (first < 0) first = i;
        last = i;
      }
    int64_t sum = 0;
    for (int i = first + 1; first >= 0 && i <= last; ++i) {
      const int d = int(p[i]) - int(p[i - 1]);
      sum += d > 8 ? d : int64_t(d) * d;
    }
    scores[size_t(r)] = double(sum);
  }
  int best = -1;
  for (int r = 1; r + 1 < rows.rows; ++r)
    if (scores[size_t(r)] >= scores[size_t(r - 1)] && scores[size_t(r)] > scores[size_t(r + 1)] &&
        (best < 0 || scores[size_t(r)] > scores[size_t(best)]))
      best = r;
  return std::atan2(best - (grey.cols - 1) + 0.5, grey.cols - 0.5);
}
#endif

void Register() {
  static Quire::BixImgAccess page(kPage, 0);
  if (page.image() == nullptr) {
    std::fprintf(stderr, "cannot read %s\n", kPage.c_str());
    return;
  }
  static Owner half;
  const BixImg* grey = page.getImage(TYP_UINT8, 1);
  ImgCloneLayoutWithSize(&half.img, grey, grey->width / 2, grey->height / 2, 1);
  ImgResize(&half.img, grey, INTERP_NEAREST);

  benchmark::RegisterBenchmark("skew_detect_150dpi/ours", [](benchmark::State& state) {
    for (auto _ : state) {
      double angle = 0, strength = 0;
      if (DetectSkewImage(&angle, &strength, &half.img, 0) != IMG_OK) state.SkipWithError("detection failed");
      benchmark::DoNotOptimize(angle);
    }
  })->Unit(benchmark::kMillisecond);
  // The step reads the page as a caller's image at 300 dpi; such images are
  // loaded only once registered.
  static ImgFileInfo info{};
  info.xDpi = info.yDpi = 300;
  if (QuireRegisterImage(page.image(), &info) != 0) std::fprintf(stderr, "cannot register the page\n");
  benchmark::RegisterBenchmark("deskew_step_300dpi/ours", [](benchmark::State& state) {
    for (auto _ : state) {
      state.PauseTiming();
      Quire::BixImgAccess fresh("biximg://nonsense.", 0);
      char path[80];
      std::snprintf(path, sizeof(path), "biximg://%p.%p.", static_cast<const void*>(page.image()),
                    static_cast<const void*>(&info));
      fresh.load(path, 0);
      state.ResumeTiming();
      if (Quire::DeskewImage(fresh) != IMG_OK) state.SkipWithError("deskew failed");
    }
  })->Unit(benchmark::kMillisecond);

  benchmark::RegisterBenchmark("skew_down_300dpi/ours", [grey](benchmark::State& state) {
    for (auto _ : state) {
      Quire::SkewEstimate down;
      if (Quire::MeasureSkewDown(grey, 300, 300, &down) != IMG_OK) state.SkipWithError("measuring failed");
      benchmark::DoNotOptimize(down);
    }
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("skew_down_300dpi_turned_first/ours", [grey](benchmark::State& state) {
    for (auto _ : state) {
      Owner turned;
      Quire::SkewEstimate down;
      if (ImgCloneLayoutTransposed(&turned.img, grey, 1) != IMG_OK ||
          ImgRotateQuarters(&turned.img, grey, 1) != IMG_OK ||
          Quire::MeasureSkew(&turned.img, 300, 300, &down) != IMG_OK)
        state.SkipWithError("measuring failed");
      benchmark::DoNotOptimize(down);
    }
  })->Unit(benchmark::kMillisecond);

  benchmark::RegisterBenchmark("skew_down_copy_300dpi/ours", [grey](benchmark::State& state) {
    for (auto _ : state) {
      Owner copy;
      if (Quire::TurnedSkewCopy(&copy.img, grey, grey->height / 2, grey->width / 2) != IMG_OK)
        state.SkipWithError("the copy failed");
      benchmark::DoNotOptimize(copy.img.pixels);
    }
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("skew_down_copy_300dpi_turned_first/ours", [grey](benchmark::State& state) {
    for (auto _ : state) {
      Owner turned, copy;
      if (ImgCloneLayoutTransposed(&turned.img, grey, 1) != IMG_OK ||
          ImgRotateQuarters(&turned.img, grey, 1) != IMG_OK ||
          ImgCloneLayoutWithSize(&copy.img, &turned.img, grey->height / 2, grey->width / 2, 1) != IMG_OK ||
          ImgResize(&copy.img, &turned.img, INTERP_NEAREST) != IMG_OK)
        state.SkipWithError("the copy failed");
      benchmark::DoNotOptimize(copy.img.pixels);
    }
  })->Unit(benchmark::kMillisecond);

#ifdef LANTERN_HAVE_OPENCV_XIMGPROC
  static cv::Mat greyMat(grey->height, grey->width, CV_8U, grey->pixels, size_t(grey->stride));
  static cv::Mat halfMat;
  cv::resize(greyMat, halfMat, cv::Size(greyMat.cols / 2, greyMat.rows / 2), 0, 0, cv::INTER_AREA);
  benchmark::RegisterBenchmark("skew_detect_150dpi/opencv", [](benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(PeerDetect(halfMat));
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("deskew_step_300dpi/opencv", [](benchmark::State& state) {
    for (auto _ : state) {
      cv::Mat small, turned;
      cv::resize(greyMat, small, cv::Size(greyMat.cols / 2, greyMat.rows / 2), 0, 0, cv::INTER_AREA);
      const double angle = PeerDetect(small);
      const cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(greyMat.cols / 2.0f, greyMat.rows / 2.0f),
                                                -angle * 180.0 / CV_PI, 1.0);
      cv::warpAffine(greyMat, turned, m, greyMat.size(), cv::INTER_NEAREST, cv::BORDER_CONSTANT,
                     cv::Scalar(0));
      benchmark::DoNotOptimize(turned.data);
    }
  })->Unit(benchmark::kMillisecond);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  return benchratio::Main(argc, argv);
}
