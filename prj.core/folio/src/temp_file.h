// A temporary file that exists from construction on (so no other process can
// take its name) and is removed when the object goes.
#ifndef FOLIO_TEMP_FILE_H
#define FOLIO_TEMP_FILE_H

#include <string>

namespace folio {

class TempFile {
 public:
  // Creates an empty file "folioXXXXXX" in folder (empty: $TMPDIR or /tmp),
  // readable and writable by the owner only. path() is empty on failure.
  explicit TempFile(const std::string& folder);
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace folio

#endif
