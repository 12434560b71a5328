// A stand-in OCR plug-in for the bridge's tests: it answers with a reply the
// test sets (or, until one is set, the one in the environment variable
// CANNEDOCR_REPLY, else "{}"), in which "@N@" stands for the N-th image path
// of the request,
// or with a result the test sets and the reply "{}", and keeps the last
// request for the test to read. The page loop calls it from several threads
// at once: its settings and the request it keeps are shared under a lock.
// Like a real plug-in it reads each region it is given, and finds no words
// in one it cannot read: its "@N@" then stays, which names no region.
// Built a second time as "cannedstreamocr", it also exports
// OcrRecognizeStreamed, which hands the whole reply, of any length, to the
// caller's writer in pieces of 1000 bytes. Like a faulty plug-in it hands a
// piece without text where the reply holds "@NULLPIECE@", and one of
// negative length where it holds "@NEGATIVEPIECE@", and from then on goes
// on to its end whatever the writer answers.
#include <fcntl.h>
#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

namespace {
std::mutex gLock;
std::string gReply = "{}";
bool gReplySet = false;
std::string gRequest;
int gFill = 0;
int gResult = 0;
bool gReplyWithResult = false;  // a non-zero result comes with the reply set

// Whether the file is a TIFF image written to its end: its header names a
// first directory that lies in the file with all its entries. The library
// writes a region's directory last, after its pixels, so a region it failed
// to write lacks it, or has no file at all. Read by hand rather than with
// libtiff, whose failures for want of memory look like a broken file's:
// memory that runs out here is the plug-in's, and throws.
bool IsWrittenTiff(const std::string& path) {
  struct File {
    int fd;
    ~File() {
      if (fd >= 0) close(fd);
    }
  } file{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  struct stat info;
  if (file.fd < 0 || fstat(file.fd, &info) != 0 || info.st_size < 8) return false;
  std::string bytes(static_cast<size_t>(info.st_size), '\0');
  if (read(file.fd, &bytes[0], bytes.size()) != static_cast<ssize_t>(bytes.size())) return false;
  const bool little = bytes.compare(0, 4, "II*\0", 4) == 0;
  if (!little && bytes.compare(0, 4, "MM\0*", 4) != 0) return false;
  auto number = [&](uint64_t at, int size) {
    uint64_t value = 0;
    for (int i = 0; i < size; ++i)
      value |= uint64_t(uint8_t(bytes[size_t(at) + size_t(little ? i : size - 1 - i)])) << (8 * i);
    return value;
  };
  const uint64_t directory = number(4, 4);
  if (directory < 8 || directory + 2 > bytes.size()) return false;
  const uint64_t entries = number(directory, 2);
  return entries > 0 && directory + 2 + 12 * entries + 4 <= bytes.size();
}
}  // namespace

extern "C" {

__attribute__((visibility("default"))) void CannedOcrSetReply(const char* reply, int fill) {
  std::lock_guard<std::mutex> lock(gLock);
  gReply = reply ? reply : "";
  gReplySet = true;
  gFill = fill;
  gReplyWithResult = false;
}

// A non-zero result is answered with the reply "{}" instead of the reply set.
__attribute__((visibility("default"))) void CannedOcrSetResult(int result) {
  std::lock_guard<std::mutex> lock(gLock);
  gResult = result;
  gReplyWithResult = false;
}

// A result answered with the reply set, as a plug-in whose code and reply
// disagree does.
__attribute__((visibility("default"))) void CannedOcrSetReplyWithResult(const char* reply, int result) {
  std::lock_guard<std::mutex> lock(gLock);
  gReply = reply ? reply : "";
  gReplySet = true;
  gFill = 0;
  gResult = result;
  gReplyWithResult = true;
}

// The last request; the text stays valid until the calling thread asks again.
__attribute__((visibility("default"))) const char* CannedOcrLastRequest() {
  static thread_local std::string copy;
  std::lock_guard<std::mutex> lock(gLock);
  copy = gRequest;
  return copy.c_str();
}

}  // extern "C"

namespace {

// The reply to a request: the result set, else the reply set with the
// region paths put in.
std::string Answer(const char* request, int* result) {
  std::string text;
  {
    std::lock_guard<std::mutex> lock(gLock);
    gRequest = request;
    *result = gResult;
    if (gResult != 0 && !gReplyWithResult) return "{}";
    const char* fromEnvironment = std::getenv("CANNEDOCR_REPLY");
    text = gReplySet || fromEnvironment == nullptr ? gReply : fromEnvironment;
  }
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  reader->parse(request, request + std::strlen(request), &root, &errors);
  for (Json::ArrayIndex i = 0; root.isObject() && i < root["imagePath"].size(); ++i) {
    if (!IsWrittenTiff(root["imagePath"][i].asString())) continue;
    std::string token = "@" + std::to_string(i) + "@";
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token))
      text.replace(at, token.size(), root["imagePath"][i].asString());
  }
  return text;
}

}  // namespace

extern "C" {

// As a real plug-in must, it lets no exception out: memory that runs out is
// -4 with the reply "{}".
__attribute__((visibility("default"))) int OcrRecognize(const char* request, char* reply, int size) try {
  {
    std::lock_guard<std::mutex> lock(gLock);
    if (gFill && gResult == 0) {
      gRequest = request;
      // A misbehaving plug-in: every byte of the buffer set, no terminator.
      std::memset(reply, 'x', static_cast<size_t>(size));
      return 0;
    }
  }
  int result = 0;
  const std::string text = Answer(request, &result);
  std::strncpy(reply, text.c_str(), static_cast<size_t>(size) - 1);
  return result;
} catch (...) {
  std::strncpy(reply, "{}", static_cast<size_t>(size) - 1);
  return -4;
}

#ifdef CANNEDOCR_STREAMED
__attribute__((visibility("default"))) int OcrRecognizeStreamed(const char* request,
                                                                int (*write)(void*, const char*, int),
                                                                void* writeContext, int (*)(void*),
                                                                void*) try {
  int result = 0;
  const std::string text = Answer(request, &result);
  const std::string nullPiece = "@NULLPIECE@";
  const std::string negativePiece = "@NEGATIVEPIECE@";
  bool faulty = false;
  for (size_t from = 0; from <= text.size();) {
    const size_t atNull = text.find(nullPiece, from);
    const size_t atNegative = text.find(negativePiece, from);
    const size_t to = std::min({atNull, atNegative, text.size()});
    for (size_t at = from; at < to; at += 1000) {
      const int piece = static_cast<int>(std::min<size_t>(1000, to - at));
      if (write(writeContext, text.data() + at, piece) != 0 && !faulty) return -4;
    }
    if (to == text.size()) break;
    faulty = true;
    if (to == atNull) {
      write(writeContext, nullptr, 4);
      from = to + nullPiece.size();
    } else {
      write(writeContext, "word", -1);
      from = to + negativePiece.size();
    }
  }
  return result;
} catch (...) {
  return -4;
}
#endif
}
