// A stand-in OCR plug-in for the bridge's tests: it answers with a reply the
// test sets (or, until one is set, the one in the environment variable
// CANNEDOCR_REPLY, else "{}"), in which "@N@" stands for the N-th image path
// of the request,
// or with a result the test sets and the reply "{}", and keeps the last
// request for the test to read. The page loop calls it from several threads
// at once: its settings and the request it keeps are shared under a lock.
#include <json/json.h>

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
}  // namespace

extern "C" {

__attribute__((visibility("default"))) void CannedOcrSetReply(const char* reply, int fill) {
  std::lock_guard<std::mutex> lock(gLock);
  gReply = reply ? reply : "";
  gReplySet = true;
  gFill = fill;
}

// A non-zero result is answered with the reply "{}" instead of the reply set.
__attribute__((visibility("default"))) void CannedOcrSetResult(int result) {
  std::lock_guard<std::mutex> lock(gLock);
  gResult = result;
}

// The last request; the text stays valid until the calling thread asks again.
__attribute__((visibility("default"))) const char* CannedOcrLastRequest() {
  static thread_local std::string copy;
  std::lock_guard<std::mutex> lock(gLock);
  copy = gRequest;
  return copy.c_str();
}

// As a real plug-in must, it lets no exception out: memory that runs out is
// -4 with the reply "{}".
__attribute__((visibility("default"))) int OcrRecognize(const char* request, char* reply, int size) try {
  std::string text;
  {
    std::lock_guard<std::mutex> lock(gLock);
    gRequest = request;
    if (gResult != 0) {
      std::strncpy(reply, "{}", static_cast<size_t>(size) - 1);
      return gResult;
    }
    if (gFill) {
      // A misbehaving plug-in: every byte of the buffer set, no terminator.
      std::memset(reply, 'x', static_cast<size_t>(size));
      return 0;
    }
    const char* fromEnvironment = std::getenv("CANNEDOCR_REPLY");
    text = gReplySet || fromEnvironment == nullptr ? gReply : fromEnvironment;
  }
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  reader->parse(request, request + std::strlen(request), &root, &errors);
  for (Json::ArrayIndex i = 0; root.isObject() && i < root["imagePath"].size(); ++i) {
    std::string token = "@" + std::to_string(i) + "@";
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token))
      text.replace(at, token.size(), root["imagePath"][i].asString());
  }
  std::strncpy(reply, text.c_str(), static_cast<size_t>(size) - 1);
  return 0;
} catch (...) {
  std::strncpy(reply, "{}", static_cast<size_t>(size) - 1);
  return -4;
}
}
