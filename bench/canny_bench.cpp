// The document detector's edge map beside OpenCV's, and the time of its
// tracks stage, on the photos of the test data scaled as the detector scales
// them (longer side 400 pixels).
//
//   canny_<photo>/ours     CannyEdges on the green channel: Gaussian blur
//                          (sigma 1.0125), gradient, suppression, component
//                          hysteresis and thinning, the detector's defaults.
//   canny_<photo>/opencv   cv::GaussianBlur with the same sigma and cv::Canny
//                          (L2 magnitude) with the same fractions of the
//                          image's largest Sobel magnitude as thresholds.
//   tracks_<photo>/ours    the whole tracks stage: edges of three channels
//                          (after the colour closing), tracing and
//                          segmentation. It has no peer.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "bix_file.h"
#include "bix_image.h"
#include "bix_ops.h"
#include "bix_resize.h"
#include "canny.h"
#include "quad_detector_impl.h"

#ifdef LANTERN_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// The detector's default edge parameters.
constexpr double kSigma = 1.0125;
constexpr double kMinThresh = 0.0;
constexpr double kMaxThresh = 0.102734375;
constexpr double kMaxFactor = 0.0;
constexpr int kIters = 7;
constexpr double kDeltaMaxFactor = 0.05;
constexpr int kMaxTrackSize = 50;

struct Image {
  BixImg img{};
  ~Image() { ImgFree(&img); }
#ifdef LANTERN_HAVE_OPENCV
  cv::Mat Mat() const {
    return cv::Mat(img.height, img.width, CV_MAKETYPE(CV_8U, img.channels), img.pixels, size_t(img.stride));
  }
#endif
};

// One photo as the detector sees it: three channels, longer side 400.
struct Photo {
  std::string name;
  Image scaled;  // three channels
  Image green;   // its second channel
  Image edges;
};

bool LoadScaled(const std::string& file, Photo* photo) {
  const std::string path = std::string(LANTERN_TESTDATA) + "/photos/" + file;
  Image loaded;
  if (ImgFileReadLayout(&loaded.img, path.c_str(), 0) != 0 || ImgAllocate(&loaded.img, 16) != 0 ||
      ImgFileLoad(&loaded.img, path.c_str(), 0) != 0 || ImgTypeOf(&loaded.img) != TYP_UINT8)
    return false;
  // Grey photos are given the detector's three channels.
  Image colour;
  if (loaded.img.channels == 1) {
    if (ImgCloneLayoutWithChannels(&colour.img, &loaded.img, 3, 1) != 0) return false;
    const BixImg* grey[3] = {&loaded.img, &loaded.img, &loaded.img};
    if (ImgMergeChannels(&colour.img, grey, 3) != 0) return false;
  } else if (loaded.img.channels == 3) {
    if (ImgCloneLayout(&colour.img, &loaded.img, 1) != 0 || ImgCopy(&colour.img, &loaded.img) != 0)
      return false;
  } else {
    return false;
  }
  const int longer = std::max(colour.img.width, colour.img.height);
  const double f = 400.0 / longer;
  const int w = static_cast<int>(colour.img.width * f + 0.5),
            h = static_cast<int>(colour.img.height * f + 0.5);
  if (ImgCloneLayoutWithSize(&photo->scaled.img, &colour.img, w, h, 1) != 0 ||
      ImgResize(&photo->scaled.img, &colour.img, INTERP_NEAREST) != 0)
    return false;
  Image red, blue;
  if (ImgCloneLayoutWithChannels(&red.img, &photo->scaled.img, 1, 1) != 0 ||
      ImgCloneLayoutWithChannels(&photo->green.img, &photo->scaled.img, 1, 1) != 0 ||
      ImgCloneLayoutWithChannels(&blue.img, &photo->scaled.img, 1, 1) != 0 ||
      ImgCloneLayout(&photo->edges.img, &photo->green.img, 1) != 0)
    return false;
  BixImg* parts[3] = {&red.img, &photo->green.img, &blue.img};
  return ImgSeparateChannels(parts, &photo->scaled.img, 3) == 0;
}

void Register() {
  static std::vector<std::unique_ptr<Photo>> photos;
  for (const char* file :
       {"notecard.png", "binding-example.45.jpg", "boston_cooking_a.jpg", "linguistics_thesis_a.jpg"}) {
    auto photo = std::make_unique<Photo>();
    photo->name = std::string(file).substr(0, std::string(file).find('.'));
    if (!LoadScaled(file, photo.get())) {
      std::fprintf(stderr, "canny_bench: cannot load %s\n", file);
      std::exit(1);
    }
    photos.push_back(std::move(photo));
  }
  for (auto& owned : photos) {
    Photo* p = owned.get();
    benchmark::RegisterBenchmark(
        ("canny_" + p->name + "/ours").c_str(),
        [p](benchmark::State& state) {
          for (auto _ : state) {
            if (CannyEdges(&p->edges.img, &p->green.img, kSigma, kMinThresh, kMaxThresh, kMaxFactor, kIters,
                           kDeltaMaxFactor, kMaxTrackSize) != 0)
              state.SkipWithError("CannyEdges failed");
            benchmark::ClobberMemory();
          }
        })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
#ifdef LANTERN_HAVE_OPENCV
    benchmark::RegisterBenchmark(
        ("canny_" + p->name + "/opencv").c_str(),
        [p](benchmark::State& state) {
          const cv::Mat src = p->green.Mat();
          // Thresholds as fractions of the largest
          // Sobel magnitude of the smoothed image,
          // as ours are of its own gradient.
          cv::Mat blurred, gx, gy, mag;
          cv::GaussianBlur(src, blurred, cv::Size(7, 7), kSigma, kSigma, cv::BORDER_REPLICATE);
          cv::Sobel(blurred, gx, CV_32F, 1, 0);
          cv::Sobel(blurred, gy, CV_32F, 0, 1);
          cv::magnitude(gx, gy, mag);
          double largest = 0.0;
          cv::minMaxLoc(mag, nullptr, &largest);
          cv::Mat out;
          for (auto _ : state) {
            cv::GaussianBlur(src, blurred, cv::Size(7, 7), kSigma, kSigma, cv::BORDER_REPLICATE);
            cv::Canny(blurred, out, largest * kMinThresh, largest * kMaxThresh, 3, true);
            benchmark::ClobberMemory();
          }
        })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
#endif
    benchmark::RegisterBenchmark(("tracks_" + p->name + "/ours").c_str(),
                                 [p](benchmark::State& state) {
                                   QuadDetectorImpl detector;
                                   detector.images.Put("scaled", &p->scaled.img, false);
                                   int segments = 0;
                                   for (auto _ : state) {
                                     detector.trackExtractor.Run();
                                     segments = detector.trackExtractor.segmentCount;
                                   }
                                   state.counters["segments"] = segments;
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  return benchratio::Main(argc, argv);
}
