// A stand-in OCR plug-in for the bridge's tests: it answers with a reply the
// test sets, in which "@N@" stands for the N-th image path of the request,
// and keeps the last request for the test to read.
#include <json/json.h>

#include <cstring>
#include <memory>
#include <string>

namespace {
std::string gReply = "{}";
std::string gRequest;
int gFill = 0;
}  // namespace

extern "C" {

__attribute__((visibility("default"))) void CannedOcrSetReply(const char* reply, int fill) {
  gReply = reply ? reply : "";
  gFill = fill;
}

__attribute__((visibility("default"))) const char* CannedOcrLastRequest() { return gRequest.c_str(); }

__attribute__((visibility("default"))) int OcrRecognize(const char* request, char* reply, int size) {
  gRequest = request;
  if (gFill) {
    // A misbehaving plug-in: every byte of the buffer set, no terminator.
    std::memset(reply, 'x', static_cast<size_t>(size));
    return 0;
  }
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  reader->parse(request, request + std::strlen(request), &root, &errors);
  std::string text = gReply;
  for (Json::ArrayIndex i = 0; root.isObject() && i < root["imagePath"].size(); ++i) {
    std::string token = "@" + std::to_string(i) + "@";
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token))
      text.replace(at, token.size(), root["imagePath"][i].asString());
  }
  std::strncpy(reply, text.c_str(), static_cast<size_t>(size) - 1);
  return 0;
}
}
