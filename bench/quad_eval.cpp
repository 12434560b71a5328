// quad_eval IMAGE...: document quad detection exactly as the page editor's
// auto-crop runs it (a detector with "Mode" ["get_quad", "crop"], the page's
// first image loaded whole), one CSV line per image:
//
//   file,x0,y0,x1,y1,x2,y2,x3,y3,seconds
//
// x0,y0 .. x3,y3  the corners in pixels of the input image, clockwise from
//                 the top-left (top-left, top-right, bottom-right,
//                 bottom-left); all eight empty when no quad is found.
// seconds         the time of DetectQuad, without loading the file.
// No header line is printed; numbers are written in the C locale. A
// one-channel page is given three equal channels first, as the editor's
// colour image would hold it. A file that cannot be read gets empty fields,
// a message on standard error and exit status 1 at the end.
//
// On standard error each image also gets a line with the time of the tracks
// stage and of the analysis measured alone in a second pass, and the number
// of segments and lines the analysis saw:
//   # FILE tracks=S analysis=S segments=N lines=N result=R
#include <chrono>
#include <clocale>
#include <cstdio>
#include <string>

#include "bix_file.h"
#include "bix_ops.h"
#include "docquad.h"
#include "eval_csv.h"
#include "quad_detector_impl.h"

namespace {

using evalcsv::CsvField;

ParamNode EditorMode(const ParamNode& defaults) {
  ParamNode tree = defaults;
  tree.RemoveMember("Mode");
  tree.SetMember("Mode", ParamNode(ParamType::Array));
  tree.GetMember("Mode").Append("get_quad");
  tree.GetMember("Mode").Append("crop");
  return tree;
}

// Loads page 0 with three channels; 0 or the image library's code.
int LoadRgb(BixImg* out, const char* path) {
  BixImg loaded{};
  int result = ImgFileReadInfo(&loaded, nullptr, path, 0);
  if (result < 0) return result;
  result = ImgAllocate(&loaded, 16);
  if (result < 0) return result;
  result = ImgFileLoad(&loaded, path, 0);
  if (result < 0) {
    ImgFree(&loaded);
    return result;
  }
  if (loaded.channels == 3) {
    *out = loaded;
    return 0;
  }
  if (loaded.channels != 1) {
    ImgFree(&loaded);
    return IMG_E_UNSUPPORTED;
  }
  result = ImgCloneLayoutWithChannels(out, &loaded, 3, 1);
  if (result == 0) {
    const BixImg* grey[3] = {&loaded, &loaded, &loaded};
    result = ImgMergeChannels(out, grey, 3);
    if (result < 0) ImgFree(out);
  }
  ImgFree(&loaded);
  return result;
}

double Seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// The two analysis stages timed alone, on a detector of the same modes.
void StageTimes(const char* path, const BixImg& page) {
  QuadDetectorImpl impl;
  impl.SetParams(EditorMode(impl.params));
  if (impl.Prepare(&page, false) != 0) return;
  auto start = std::chrono::steady_clock::now();
  impl.trackExtractor.Run();
  const double tracks = Seconds(start);
  start = std::chrono::steady_clock::now();
  const int32_t result = impl.trackAnalyst.Run();
  const double analysis = Seconds(start);
  const size_t lines =
      impl.trackAnalyst.candidates.empty() ? 0 : impl.trackAnalyst.candidates[0].lines.size();
  std::fprintf(stderr, "# %s tracks=%.6f analysis=%.6f segments=%d lines=%zu result=%d\n", path, tracks,
               analysis, impl.trackExtractor.segmentCount, lines, result);
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "C");
  if (argc < 2) {
    std::fprintf(stderr, "usage: quad_eval IMAGE...\n");
    return 2;
  }
  int status = 0;
  QuadDetector detector;
  ParamNode defaults;
  detector.GetParams(&defaults);
  detector.SetParams(EditorMode(defaults));

  for (int i = 1; i < argc; ++i) {
    const std::string file = CsvField(argv[i]);
    BixImg page{};
    const int loaded = LoadRgb(&page, argv[i]);
    if (loaded < 0) {
      std::fprintf(stderr, "quad_eval: %s: cannot read the image (res = %d)\n", argv[i], loaded);
      std::printf("%s,,,,,,,,,\n", file.c_str());
      status = 1;
      continue;
    }
    Quad quad{};
    const auto start = std::chrono::steady_clock::now();
    const int32_t result = detector.DetectQuad(&quad, &page);
    const double seconds = Seconds(start);
    if (result == 0) {
      // The detector gives top-right, bottom-right, bottom-left, top-left.
      const QuadPoint* c = quad.corners;
      std::printf("%s,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%.6f\n", file.c_str(), c[3].x, c[3].y, c[0].x,
                  c[0].y, c[1].x, c[1].y, c[2].x, c[2].y, seconds);
    } else {
      std::printf("%s,,,,,,,,,%.6f\n", file.c_str(), seconds);
    }
    StageTimes(argv[i], page);
    ImgFree(&page);
  }
  return status;
}
