// blank_eval IMAGE...: the blank-page test of the conversion job on each page
// of each image, for measuring it against other tools on page sets.
//
// Every page is loaded, downscaled to 300 dpi and tested exactly as a job
// with the default preprocessing switches does, and one CSV line is printed
// per page, in input order:
//   file,blank,seconds
// file is the path as given (quoted when it holds a comma, a quote or a line
// break; the pages of a multi-page file give one line each), blank is 1 or 0,
// seconds the wall time of loading, downscaling and testing that page.
// Files or pages that cannot be read are reported on standard error and
// give no line; the exit status is then 1.
#include <chrono>
#include <cstdio>
#include <string>

#include "bix_file.h"
#include "eval_csv.h"
#include "imgaccess.h"
#include "steps/preprocess.h"

namespace {

using evalcsv::CsvField;

// Tests one page; false when it cannot be read or tested.
bool TestPage(const std::string& path, int index, bool* blank, double* seconds) {
  const auto start = std::chrono::steady_clock::now();
  Quire::BixImgAccess page(path, index);
  if (page.image() == nullptr || page.image()->pixels == nullptr) return false;
  // A failing downscale leaves the page as it is, as in the job.
  Quire::DownscaleImage(page);
  if (Quire::IsBlankImage(page) < 0) return false;
  *blank = page.getProperty("isBlank", false);
  *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s IMAGE...\n", argv[0]);
    return 2;
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string path = argv[i];
    const int pages = ImgFileCountPages(path.c_str());
    if (pages < 1) {
      std::fprintf(stderr, "%s: cannot read the image (%d)\n", path.c_str(), pages);
      status = 1;
      continue;
    }
    for (int index = 0; index < pages; ++index) {
      bool blank = false;
      double seconds = 0;
      if (!TestPage(path, index, &blank, &seconds)) {
        std::fprintf(stderr, "%s: cannot test page %d\n", path.c_str(), index + 1);
        status = 1;
        continue;
      }
      std::printf("%s,%d,%.6f\n", CsvField(path).c_str(), blank ? 1 : 0, seconds);
    }
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) return 1;
  return status;
}
