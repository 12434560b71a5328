// Sources of bytes for the decoders: a file, or the encoded bytes a memory
// path names. Every read is bounded by what the source holds.
#ifndef BIX_FILE_READERS_H
#define BIX_FILE_READERS_H

#include <cstdio>

namespace bix {

class FileReaderInterface {
 public:
  // Copies the next count bytes to dst: non-zero when all of them were there,
  // 0 (and nothing copied past the end) when fewer were left.
  virtual int read(void* dst, int count) = 0;
  // The source is usable.
  virtual bool ok() = 0;
  virtual ~FileReaderInterface() = default;
};

// A file opened for binary reading.
class FileInFileSystem : public FileReaderInterface {
 public:
  explicit FileInFileSystem(const char* path);
  ~FileInFileSystem() override;
  FileInFileSystem(const FileInFileSystem&) = delete;
  FileInFileSystem& operator=(const FileInFileSystem&) = delete;
  int read(void* dst, int count) override;
  bool ok() override { return file != nullptr; }

 private:
  FILE* file;
};

// The bytes a "mem://" path names; a path that does not parse leaves the
// source unusable.
class FileInMemory : public FileReaderInterface {
 public:
  explicit FileInMemory(const char* path);
  int read(void* dst, int count) override;
  bool ok() override { return data != nullptr; }

 private:
  const unsigned char* data = nullptr;
  int length = 0;
  int position = 0;
};

}  // namespace bix

#endif
