// The bridge to the external OCR plug-in.
#include "ocrhelper.h"

#include <dlfcn.h>
#include <json/json.h>
#include <libintl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "bix_file.h"
#include "options.h"
#include "utilities.h"

namespace Quire {

namespace {

// The loader's own texts for a failure that only memory or address space
// running out causes: an allocation of its own that failed, or a mapping of
// an object's segments that the kernel refused. It tells a refused mapping
// without an error number, so these are matched by their text. (A mapping
// refused for another reason, such as a folder mounted without execution,
// cannot happen here: the plug-in sits beside this library, and its
// libraries in the system's folders.)
const char* const kLoaderMemoryTexts[] = {
    "cannot create shared object descriptor",
    "failed to map segment from shared object",
    "cannot map zero-fill pages",
    "cannot change memory protections",
    "cannot allocate dependency buffer",
    "cannot allocate dependency list",
    "cannot allocate memory for program header",
    "cannot allocate name record",
    "cannot allocate symbol search list",
    "cannot allocate version reference table",
    "cannot create RUNPATH/RPATH copy",
    "cannot create cache for search path",
    "cannot create search path array",
    "cannot create scope list",
    "cannot extend global scope",
    "cannot create TLS data structures",
    "cannot allocate address lookup data",
};

// Whether the loader's report of why it could not load the library at path
// says that memory ran out. The loader tells an allocation that failed only
// in its report: the object's name, one of its own texts and, where the
// failure had an error number, that number's text. Its texts are matched
// where the object's name cannot reach (at the end of the report, or as the
// text that stands in for a name it could not copy), as the loader
// translates them.
bool LoaderRanOutOfMemory(const char* report, const std::string& path) {
  if (report == nullptr) return false;
  const std::string text = report;
  auto endsWith = [&text](const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
  };
  const std::string outOfMemory = dgettext("libc", "out of memory");
  const std::string cannotOpen = dgettext("libc", "cannot open shared object file");
  // A report the loader could not make, or whose object name it could not.
  if (text.compare(0, outOfMemory.size(), outOfMemory) == 0) return true;
  if (endsWith(std::string(": ") + std::strerror(ENOMEM))) return true;
  for (const char* memoryText : kLoaderMemoryTexts)
    if (endsWith(std::string(": ") + dgettext("libc", memoryText))) return true;
  // A file that cannot be opened is told with the reason; without one, the
  // loader could not make what it needed to look for the file.
  if (endsWith(cannotOpen)) return true;
  // The library's own file "not found" while it is there: the loader lost
  // its way for want of memory.
  struct stat info;
  return text == path + ": " + cannotOpen + ": " + std::strerror(ENOENT) && stat(path.c_str(), &info) == 0 &&
         S_ISREG(info.st_mode);
}

// One value of a word box: absent, null and false read as 0, true as 1;
// a text, list or object raises the JSON library's type error.
double BoxValue(const Json::Value& box, Json::ArrayIndex index) {
  if (box.isNull() || index >= box.size()) return 0.0;
  return box[index].asDouble();
}

}  // namespace

OcrHelper::OcrHelper(const Json::Value& ocrOptions) {
  std::string name = GetOptionValue(ocrOptions, "ocrProxy", "");
  language_ = GetOptionValue(ocrOptions, "language", "eng");
  for (const std::string& path : OcrPluginCandidates(GetModuleDirectory(), name)) {
    module_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module_) break;
    if (LoaderRanOutOfMemory(dlerror(), path)) loadOutOfMemory_ = true;
  }
  if (module_) loadOutOfMemory_ = false;
  if (module_) {
    entry_ = reinterpret_cast<OcrRecognizeFunc>(dlsym(module_, "OcrRecognize"));
    cancellableEntry_ =
        reinterpret_cast<OcrRecognizeCancellableFunc>(dlsym(module_, "OcrRecognizeCancellable"));
    streamedEntry_ = reinterpret_cast<OcrRecognizeStreamedFunc>(dlsym(module_, "OcrRecognizeStreamed"));
  }
}

OcrHelper::~OcrHelper() {
  if (module_) dlclose(module_);
  module_ = nullptr;
  entry_ = nullptr;
  cancellableEntry_ = nullptr;
  streamedEntry_ = nullptr;
  clear();
}

bool OcrHelper::isReady() const { return module_ != nullptr && entry_ != nullptr; }

void OcrHelper::clear() {
  for (const std::string& file : regionFiles_)
    if (!file.empty()) std::remove(file.c_str());
  regionFiles_.clear();
  regionOffsets_.clear();
}

int OcrHelper::addRegion(const BixImg* region, OcrOffset offset) {
  // Both lists have room for the region before its file is made: a file
  // once made is listed, and clear() removes it, whatever runs out after.
  regionFiles_.reserve(regionFiles_.size() + 1);
  regionOffsets_.reserve(regionOffsets_.size() + 1);
  // The name comes with its file already created for this user alone, so
  // nobody can plant a link under it before the image is written.
  std::string name = MakeTempFileName("");
  int written = IMG_E_FILE;
  if (!name.empty()) {
    ImgFileInfo info = {FILEFMT_TIFF, COMPRESS_NONE, 0.0f, 0.0f, 0};
    // A region that cannot be written is still named in the request; the
    // plug-in's answer for it decides.
    written = ImgFileSave(name.c_str(), region, &info, 0);
  }
  regionFiles_.push_back(std::move(name));
  regionOffsets_.push_back(offset);
  return written;
}

void OcrHelper::recognize(const std::function<bool()>& stop) {
  words_.clear();
  lastResult_ = 0;
  stopAsked_ = false;
  replyFilled_ = false;
  if (!isReady()) return;
  std::string request = MakeOcrRequest(regionFiles_, language_);
  // The answer code tells a language the plug-in cannot serve from a page
  // without words, which the reply alone cannot. A plug-in that can be
  // stopped gets the stop test, so that a page does not hold a cancelled
  // job for the seconds its recognition takes.
  struct Asking {
    const std::function<bool()>* stop;
    bool* said;
  } asking{&stop, &stopAsked_};
  // Nothing may be thrown through the plug-in's frames: a test that fails
  // says stop.
  OcrCancelCheck ask = [](void* context) {
    auto* asked = static_cast<Asking*>(context);
    int answer = 1;
    try {
      answer = (*asked->stop)() ? 1 : 0;
    } catch (...) {
    }
    if (answer != 0) *asked->said = true;
    return answer;
  };
  if (streamedEntry_) {
    // The reply grows with the page's words; memory that runs out for it
    // stops the plug-in, and fails the page as the plug-in's own would.
    struct Collected {
      std::string text;
      bool outOfMemory = false;
    } collected;
    OcrReplyWriter take = [](void* context, const char* text, int length) {
      auto* into = static_cast<Collected*>(context);
      if (text == nullptr || length < 0) return 1;
      try {
        into->text.append(text, static_cast<size_t>(length));
        return 0;
      } catch (...) {
        into->outOfMemory = true;
        return 1;
      }
    };
    lastResult_ =
        streamedEntry_(request.c_str(), take, &collected, stop ? ask : nullptr, stop ? &asking : nullptr);
    if (collected.outOfMemory) throw std::bad_alloc();
    words_ = ParseOcrReply(collected.text, regionFiles_, regionOffsets_);
    return;
  }
  std::vector<char> reply(kReplySize, '\0');
  if (cancellableEntry_ && stop) {
    lastResult_ = cancellableEntry_(request.c_str(), reply.data(), kReplySize, ask, &asking);
  } else {
    lastResult_ = entry_(request.c_str(), reply.data(), kReplySize);
  }
  // A plug-in that fills the whole buffer has left no terminator: cut its
  // reply at the last byte rather than read past the buffer. Such a reply,
  // or one that ends within a word's room of the buffer's end, may be cut
  // short.
  const size_t length = strnlen(reply.data(), kReplySize);
  replyFilled_ = length + kFullReplyRoom >= static_cast<size_t>(kReplySize);
  reply[kReplySize - 1] = '\0';
  words_ = ParseOcrReply(std::string(reply.data()), regionFiles_, regionOffsets_);
}

bool OcrHelper::failed() const {
  if (lastResult_ >= 0 || lastResult_ == kLanguageUnavailable || lastResult_ == kLanguageTooLong ||
      lastResult_ == kOutOfMemory)
    return false;
  return !(lastResult_ == kStopped && stopAsked_);
}

std::vector<OcrWord> OcrHelper::words() const { return words_; }

namespace {

// The text layer's languages by their index, and the other codes that name
// the same languages: the plug-in speaks Tesseract's codes (ISO 639-2/T),
// which differ from the table's for four of them.
const char* const kTextLayerCodes[] = {"bul", "cze", "dan", "dut", "eng", "est", "fra", "ger",
                                       "hrv", "hun", "ita", "lav", "lit", "pol", "por", "rum",
                                       "rus", "spa", "srp", "swe", "tur", "ukr"};
const struct {
  const char* code;
  int index;
} kTextLayerAliases[] = {{"ces", 1}, {"nld", 3}, {"deu", 7}, {"ron", 15}};

int LanguageIndexOf(std::string_view code) {
  static const std::map<std::string, int, std::less<>> kTable = [] {
    std::map<std::string, int, std::less<>> table;
    for (int i = 0; i < static_cast<int>(sizeof(kTextLayerCodes) / sizeof(kTextLayerCodes[0])); ++i)
      table[kTextLayerCodes[i]] = i;
    for (const auto& alias : kTextLayerAliases) table[alias.code] = alias.index;
    return table;
  }();
  auto it = kTable.find(code);
  return it == kTable.end() ? -1 : it->second;
}

}  // namespace

std::vector<int> OcrLanguageIndices(const std::string& code) {
  std::vector<int> indices;
  const std::string_view list(code);
  size_t start = 0;
  for (;;) {
    const size_t end = list.find('+', start);
    const int index = LanguageIndexOf(list.substr(start, end == std::string_view::npos ? end : end - start));
    if (index >= 0) indices.push_back(index);
    if (end == std::string_view::npos) return indices;
    start = end + 1;
  }
}

int GetOcrLanguageIndex(const std::string& code) {
  // Words recognised in several languages at once ("eng+fra") carry the
  // whole list: they are laid out in the first of them that the table
  // knows.
  const std::vector<int> indices = OcrLanguageIndices(code);
  return indices.empty() ? -1 : indices.front();
}

std::string OcrTextLayerLanguages() {
  // Each language once, by Tesseract's code where it has another, with the
  // table's in brackets: "deu (ger)".
  std::vector<std::string> names;
  for (int i = 0; i < static_cast<int>(sizeof(kTextLayerCodes) / sizeof(kTextLayerCodes[0])); ++i) {
    std::string name = kTextLayerCodes[i];
    for (const auto& alias : kTextLayerAliases)
      if (alias.index == i) name = std::string(alias.code) + " (" + name + ")";
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  std::string list;
  for (size_t i = 0; i < names.size(); ++i)
    list += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  return list;
}

std::vector<std::string> OcrPluginCandidates(const std::string& folder, const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos)
    return {};
  return {folder + name, folder + "lib" + name + ".so", folder + name + ".so"};
}

std::string MakeOcrRequest(const std::vector<std::string>& files, const std::string& language) {
  Json::Value request(Json::objectValue);
  Json::Value& paths = request["imagePath"] = Json::Value(Json::arrayValue);
  for (const std::string& file : files) paths.append(file);
  request["language"] = language;
  // Written as the job text is: a request cut short for want of memory is
  // never sent.
  return WriteOptions(request);
}

std::vector<OcrWord> ParseOcrReply(const std::string& reply, const std::vector<std::string>& files,
                                   const std::vector<OcrOffset>& offsets) {
  std::vector<OcrWord> words;
  Json::CharReaderBuilder builder;
  builder["allowComments"] = true;
  builder["collectComments"] = true;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  if (!reader->parse(reply.data(), reply.data() + reply.size(), &root, &errors)) {
    // Words the reader could not take for want of memory are not a reply
    // without words.
    if (RefusedForWantOfMemory(errors)) throw std::bad_alloc();
    return words;
  }
  if (!root.isObject()) return words;
  for (size_t i = 0; i < files.size() && i < offsets.size(); ++i) {
    const Json::Value& member = root[files[i]];
    if (!member.isArray()) continue;
    for (const Json::Value& element : member) {
      if (!element.isArray() || element.size() != 3) continue;
      const Json::Value& box = element[1];
      if (!box.isNull() && !box.isArray()) continue;
      OcrWord word;
      word.language = element[0].asString();
      word.text = element[2].asString();
      word.x0 = static_cast<float>(BoxValue(box, 0) + offsets[i].x);
      word.y0 = static_cast<float>(BoxValue(box, 1) + offsets[i].y);
      word.x1 = static_cast<float>(BoxValue(box, 2) + offsets[i].x);
      word.y1 = static_cast<float>(BoxValue(box, 3) + offsets[i].y);
      word.height = static_cast<float>(BoxValue(box, 4));
      words.push_back(std::move(word));
    }
  }
  return words;
}

}  // namespace Quire
