// The file a document is written to while it grows: a new hidden file beside
// the target, written through a PDF output device whose every write is
// checked, and moved over the target only once complete.
#ifndef FOLIO_STAGED_FILE_H
#define FOLIO_STAGED_FILE_H

#include <podofo/podofo.h>
#include <sys/types.h>

#include <cstdarg>
#include <string>
#include <vector>

namespace folio {

// The folder part of a path, ending in "/"; "./" when it has none.
std::string FolderOf(const std::string& path);

// A new file with a random hidden name (".folio" and eight hexadecimal
// digits) in the folder of target, opened for writing. An existing target's
// permissions are given to it; a new one gets those of any new file (0666
// less the umask). Returns the descriptor (or -1, with errno telling why)
// and its path in *staged.
int CreateStagedFile(const std::string& target, std::string* staged);

// Writes all bytes at offset, going on after short writes; false on any
// error.
bool WriteAllAt(int fd, const char* data, std::size_t size, off_t offset);

// A PDF output device on a file descriptor. Writes are gathered in a buffer
// and written at their offset; the first failure is kept (failed()), and
// every later write is dropped, so that a full disk cannot produce a
// document that looks complete. The PDF library's writer seeks back over
// bytes it wrote, which the device serves. The descriptor is not closed by
// the device.
class CheckedFileDevice : public PoDoFo::PdfOutputDevice {
 public:
  explicit CheckedFileDevice(int fd);
  ~CheckedFileDevice() override = default;

  size_t GetLength() const override { return length_; }
  size_t Tell() const override { return position_; }
  void Print(const char* format, ...) override;
  void PrintV(const char* format, long bytes, va_list args) override;
  void Write(const char* data, size_t size) override;
  size_t Read(char* buffer, size_t size) override;
  void Seek(size_t offset) override;
  void Flush() override;

  // True once any write failed.
  bool failed() const { return failed_; }
  // Drops what is buffered and every later write (the file is being
  // abandoned).
  void abandon();

 private:
  void writeBuffer();

  int fd_;
  bool failed_ = false;
  bool abandoned_ = false;
  std::size_t position_ = 0;
  std::size_t length_ = 0;
  std::size_t bufferStart_ = 0;
  std::vector<char> buffer_;
};

}  // namespace folio

#endif
