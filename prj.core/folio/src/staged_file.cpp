/*
 * Creates a uniquely named hidden file next to a target path, with the target's permission bits
 * when the target exists, and provides CheckedFileDevice, an output device that writes to that
 * descriptor at explicit offsets. Contiguous writes gather in a 64 KiB buffer, which is written
 * out when a write jumps elsewhere, when it would overflow, and on Read and Flush. Errors never
 * throw: they set failed_, after which nothing more reaches the file while position_ and length_
 * keep advancing. abandon() drops buffered and later data in the same way.
 */
#include "staged_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

namespace folio {

namespace {

// Large enough that the many small dictionary writes of a document cost few
// system calls; image streams arrive in larger pieces anyway.
constexpr std::size_t kBufferSize = 1 << 16;

}  // namespace

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  // For example, "out/a.pdf" gives "out/" and "a.pdf" gives "./".
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

int CreateStagedFile(const std::string& target, std::string* staged) {
  struct stat existing;
  const bool existed = ::stat(target.c_str(), &existing) == 0;
  int fd = -1;
  std::random_device seed;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    char name[24];
    std::snprintf(name, sizeof(name), ".folio%08x", static_cast<unsigned>(seed()));
    *staged = FolderOf(target) + name;
    // O_EXCL makes open fail on an existing name instead of reusing that file. Only EEXIST leads
    // to another random name, for up to 16 tries.
    fd = ::open(staged->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    // errno is saved across clear() so that the caller sees the code of the open failure.
    const int error = errno;
    staged->clear();
    errno = error;
    return -1;
  }
  // Only the permission bits (07777) of the existing target are copied.
  if (existed) ::fchmod(fd, existing.st_mode & 07777);
  return fd;
}

bool WriteAllAt(int fd, const char* data, std::size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t written = ::pwrite(fd, data, size, offset);
    // EINTR retries the write. A zero-byte write counts as a failure, so the loop cannot spin.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
    offset += written;
  }
  return true;
}

CheckedFileDevice::CheckedFileDevice(int fd) : fd_(fd) { buffer_.reserve(kBufferSize); }

void CheckedFileDevice::Print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const long bytes = PrintVLen(format, args);
  va_end(args);
  va_start(args, format);
  PrintV(format, bytes, args);
  va_end(args);
}

void CheckedFileDevice::PrintV(const char* format, long bytes, va_list args) {
  if (bytes < 0) {
    failed_ = true;
    return;
  }
  // One extra byte holds vsnprintf's terminator. This second pass must produce exactly the length
  // measured by the first.
  std::vector<char> text(static_cast<std::size_t>(bytes) + 1);
  const int made = std::vsnprintf(text.data(), text.size(), format, args);
  if (made != bytes) {
    failed_ = true;
    return;
  }
  Write(text.data(), static_cast<std::size_t>(bytes));
}

void CheckedFileDevice::Write(const char* data, size_t size) {
  if (size == 0) return;
  // A write somewhere else than right after the buffered bytes starts a new
  // buffer at its own offset.
  if (!buffer_.empty() && position_ != bufferStart_ + buffer_.size()) writeBuffer();
  if (buffer_.empty()) bufferStart_ = position_;
  if (!failed_ && !abandoned_) {
    if (buffer_.size() + size > kBufferSize) {
      writeBuffer();
      bufferStart_ = position_;
    }
    // A piece of 64 KiB or more skips the buffer and goes straight to its offset.
    if (size >= kBufferSize) {
      if (!WriteAllAt(fd_, data, size, static_cast<off_t>(position_))) failed_ = true;
    } else {
      buffer_.insert(buffer_.end(), data, data + size);
    }
  }
  // position_ advances even after a failure, keeping later Seek offsets consistent with what was
  // written.
  position_ += size;
  if (position_ > length_) length_ = position_;
}

size_t CheckedFileDevice::Read(char* buffer, size_t size) {
  // Buffered bytes are written first so that the read sees them.
  writeBuffer();
  if (failed_ || abandoned_) return 0;
  const ssize_t got = ::pread(fd_, buffer, size, static_cast<off_t>(position_));
  if (got <= 0) return 0;
  position_ += static_cast<std::size_t>(got);
  return static_cast<size_t>(got);
}

void CheckedFileDevice::Seek(size_t offset) {
  if (offset > length_) {
    // The writers only seek back over what they wrote.
    failed_ = true;
    return;
  }
  position_ = offset;
}

void CheckedFileDevice::Flush() { writeBuffer(); }

void CheckedFileDevice::abandon() {
  abandoned_ = true;
  buffer_.clear();
}

void CheckedFileDevice::writeBuffer() {
  if (!buffer_.empty() && !failed_ && !abandoned_ &&
      !WriteAllAt(fd_, buffer_.data(), buffer_.size(), static_cast<off_t>(bufferStart_))) {
    failed_ = true;
  }
  buffer_.clear();
}

}  // namespace folio
