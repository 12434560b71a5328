/*
 * Creates an empty, uniquely named file with mkstemp, keeps only its path after closing the
 * descriptor, and deletes that file on destruction if creation succeeded.
 */
#include "temp_file.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace folio {

TempFile::TempFile(const std::string& folder) {
  std::string dir = folder;
  if (dir.empty()) {
    const char* env = std::getenv("TMPDIR");
    dir = env && *env ? env : "/tmp";
  }
  std::string pattern = dir + "/folioXXXXXX";
  const int fd = mkstemp(&pattern[0]);
  if (fd < 0) return;
  close(fd);
  path_ = pattern;
}

TempFile::~TempFile() {
  if (!path_.empty()) std::remove(path_.c_str());
}

}  // namespace folio
