// skew_eval IMAGE...: skew detection exactly as the conversion job's deskew
// step performs it (the page loaded as the job loads it, the same copy of at
// most 150 dpi, the same detector and cut-offs), one CSV line per image:
//
//   file,skew_deg,strength,seconds
//
// skew_deg   the page content's rotation in degrees, positive when the content
//            is turned counter-clockwise (text lines rising to the right);
//            empty when the step would not rotate the page (an estimate that
//            does not rest on lines: strength below the cut-off, or too few
//            line-like dips for its strength; an angle too small to rotate
//            by; or no estimate). A page whose lines across it are too weak
//            is measured down it as well, as the step does (a page on its
//            side): the angle is then the one of the lines running down.
// strength   the strength of the estimate the angle comes from; empty when
//            there is no estimate (also for a page too thin to measure at
//            the step's capped size).
// seconds    the time of the measurement (copy and detection), without
//            loading the file.
// No header line is printed; numbers are written in the C locale. A file
// that cannot be read or measured gets empty fields, a message on standard
// error and exit status 1 at the end.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "eval_csv.h"
#include "imgaccess.h"
#include "steps/deskew.h"

namespace {

using evalcsv::CsvField;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s IMAGE...\n", argv[0]);
    return 2;
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string path = argv[i];
    Quire::BixImgAccess page(path, 0);
    const std::string field = CsvField(path);
    if (page.image() == nullptr) {
      std::fprintf(stderr, "%s: cannot read the image\n", path.c_str());
      std::printf("%s,,,\n", field.c_str());
      status = 1;
      continue;
    }
    Quire::SkewEstimate estimate;
    bool trusted = false;
    double across = 0.0;
    const auto start = std::chrono::steady_clock::now();
    const int res = Quire::DecideSkew(page, &estimate, &trusted, &across);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (res < 0) {
      std::fprintf(stderr, "%s: no skew estimate (result %d)\n", path.c_str(), res);
      std::printf("%s,,,%.4f\n", field.c_str(), seconds);
      if (res != -4) status = 1;  // -4: no line direction found, an answer too
      continue;
    }
    if (!estimate.measured) {
      std::printf("%s,,,%.4f\n", field.c_str(), seconds);
      continue;
    }
    const bool rotates = trusted && std::fabs(estimate.angle) >= Quire::kDeskewMinAngle;
    // The detector's angle is positive for lines descending to the right,
    // that is content turned clockwise: the opposite sign.
    char skew[32] = "";
    if (rotates) std::snprintf(skew, sizeof(skew), "%.3f", -estimate.angle * 180.0 / M_PI);
    std::printf("%s,%s,%.4f,%.4f\n", field.c_str(), skew, estimate.strength, seconds);
  }
  return status;
}
