// orient_eval IMAGE...
//
// Runs the orientation step on each image as a conversion job does, after
// the job's downscale and deskew steps, and prints one CSV line per image:
//
//   file,turn,seconds
//
// turn: the clockwise turn in degrees (0, 90, 180 or 270) that makes the page
// upright; empty when the step abstains (the deskew step found no
// trustworthy skew; the lines do not show which way the text runs and the
// text-direction stage does not confirm their leaning; too few components of
// character size voted, or the votes were split) and when the page cannot be
// read or detection failed. seconds:
// the wall time of the three steps. A file name holding a comma, a quote or
// a line break is quoted. The format is meant to stay as it is, so that runs
// can be compared with other tools' answers on page sets with known turns.
//
// --assume-skew records a skew angle of 0 where the deskew step found none,
// so that every readable page reaches the detector.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "eval_csv.h"
#include "imgaccess.h"
#include "steps/orient.h"
#include "steps/preprocess.h"

namespace {

using evalcsv::CsvField;

}  // namespace

int main(int argc, char** argv) {
  bool assumeSkew = false;
  int first = 1;
  if (first < argc && std::strcmp(argv[first], "--assume-skew") == 0) {
    assumeSkew = true;
    ++first;
  }
  if (first >= argc) {
    std::fprintf(stderr, "usage: orient_eval [--assume-skew] IMAGE...\n");
    return 2;
  }
  int failures = 0;
  for (int i = first; i < argc; ++i) {
    const std::string path = argv[i];
    Quire::BixImgAccess page(path, 0);
    std::string turn;
    const auto start = std::chrono::steady_clock::now();
    if (!page.image()) {
      std::fprintf(stderr, "%s: the image cannot be read\n", path.c_str());
      ++failures;
    } else {
      Quire::DownscaleImage(page);
      Quire::DeskewImage(page);
      if (assumeSkew && page.getPropertyValues("angle").empty()) page.setProperty("angle", 0.0, "evaluation");
      int quarters = -1;
      const int res = Quire::OrientImageWithTurn(page, &quarters);
      if (res < 0) {
        std::fprintf(stderr, "%s: orientation detection failed (%d)\n", path.c_str(), res);
        ++failures;
      } else if (quarters >= 0) {
        turn = std::to_string(quarters * 90);
      }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s,%s,%.3f\n", CsvField(path).c_str(), turn.c_str(), seconds);
    std::fflush(stdout);
  }
  return failures ? 1 : 0;
}
