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
#include <limits>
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

// One value of a word box: absent, null and false read as 0, true as 1.
// The caller has checked that it is no text, list or object.
double BoxValue(const Json::Value& box, Json::ArrayIndex index) {
  if (box.isNull() || index >= box.size()) return 0.0;
  return box[index].asDouble();
}

// A page coordinate as the word keeps it: a value beyond the range of a
// float becomes an infinity of its sign (which the writer refuses) rather
// than a conversion that has no defined result.
float ToFloat(double value) {
  if (value > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
  if (value < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

// Whether a reply element is a word that can be read: a list of a language,
// a box (a list of numbers, or null) and a text, whose texts hold no NUL
// (the writer would read the text only up to it).
bool ReadableWord(const Json::Value& element) {
  if (!element.isArray() || element.size() != 3) return false;
  const Json::Value& box = element[1];
  if (!box.isNull() && !box.isArray()) return false;
  for (Json::ArrayIndex i = 0; box.isArray() && i < box.size() && i < 5; ++i)
    if (!box[i].isConvertibleTo(Json::realValue)) return false;
  for (const Json::ArrayIndex i : {0u, 2u}) {
    if (!element[i].isConvertibleTo(Json::stringValue)) return false;
    if (element[i].isString()) {
      const char* begin = nullptr;
      const char* end = nullptr;
      if (element[i].getString(&begin, &end) && std::memchr(begin, '\0', static_cast<size_t>(end - begin)))
        return false;
    }
  }
  return true;
}

// "N things" with the noun in its plural from two on.
std::string Count(int n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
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
  pieceRefused_ = false;
  unreadable_.clear();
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
    // Once a piece is refused, a plug-in that goes on writing would join
    // later pieces to a reply with a hole in it: nothing more is taken.
    struct Collected {
      std::string text;
      bool outOfMemory = false;
      bool refused = false;
    } collected;
    OcrReplyWriter take = [](void* context, const char* text, int length) {
      auto* into = static_cast<Collected*>(context);
      if (into->refused || into->outOfMemory) return 1;
      if (text == nullptr || length < 0) {
        into->refused = true;
        return 1;
      }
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
    pieceRefused_ = collected.refused;
    readReply(collected.text);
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
  readReply(std::string(reply.data()));
}

void OcrHelper::readReply(const std::string& reply) {
  // A plug-in that cannot recognise in the language has no words to give,
  // whatever its reply holds: the page is told the language, not words.
  if (lastResult_ == kLanguageUnavailable || lastResult_ == kLanguageTooLong) return;
  OcrReplyFaults faults;
  words_ = ParseOcrReply(reply, regionFiles_, regionOffsets_, &faults);
  std::string reason;
  if (pieceRefused_) reason = "a piece of it has no text or a negative length, so the text is incomplete";
  // A reply cut off inside its text, at the buffer's end or at a refused
  // piece, keeps the whole words before the cut.
  if ((replyFilled_ || pieceRefused_) && (faults.notJson || faults.empty)) {
    faults = OcrReplyFaults();
    const std::string closed = CloseCutReply(reply);
    if (!closed.empty()) words_ = ParseOcrReply(closed, regionFiles_, regionOffsets_, &faults);
    const std::string kept = Count(static_cast<int>(words_.size()), "whole word", "whole words");
    if (pieceRefused_) {
      reason += ": the text layer keeps the " + kept + " before that piece";
    } else {
      reason = "it is cut off at the end of the " + std::to_string(kReplySize) +
               " bytes it may take: the text layer keeps the " + kept + " before the cut";
    }
  }
  const std::string more = DescribeOcrReplyFaults(faults);
  if (!more.empty()) reason += (reason.empty() ? "" : "; ") + more;
  // A plug-in that failed says by itself that the text is missing.
  if (lastResult_ >= 0 || pieceRefused_) unreadable_ = reason;
}

bool OcrHelper::failed() const {
  if (pieceRefused_) return false;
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
                                   const std::vector<OcrOffset>& offsets, OcrReplyFaults* faults) {
  OcrReplyFaults found;
  std::vector<OcrWord> words;
  Json::CharReaderBuilder builder;
  builder["allowComments"] = true;
  builder["collectComments"] = true;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  bool parsed = false;
  try {
    parsed = reader->parse(reply.data(), reply.data() + reply.size(), &root, &errors);
  } catch (const Json::Exception& e) {
    // The reader throws when memory for a value runs out, and when the
    // values nest deeper than it goes.
    if (IsOutOfMemory(e)) throw std::bad_alloc();
    found.tooDeep = true;
  }
  if (!parsed) {
    // Words the reader could not take for want of memory are not a reply
    // without words.
    if (RefusedForWantOfMemory(errors)) throw std::bad_alloc();
    if (!found.tooDeep) (reply.empty() ? found.empty : found.notJson) = true;
  } else if (!root.isObject()) {
    found.notObject = true;
  } else {
    for (const std::string& name : root.getMemberNames())
      if (std::find(files.begin(), files.end(), name) == files.end()) ++found.unknownImages;
    for (size_t i = 0; i < files.size() && i < offsets.size(); ++i) {
      const Json::Value& member = root[files[i]];
      if (member.isNull()) continue;
      if (!member.isArray()) {
        ++found.notLists;
        continue;
      }
      for (const Json::Value& element : member) {
        ++found.elements;
        if (!ReadableWord(element)) {
          ++found.unreadableWords;
          continue;
        }
        const Json::Value& box = element[1];
        OcrWord word;
        word.language = element[0].asString();
        word.text = element[2].asString();
        word.x0 = ToFloat(BoxValue(box, 0) + offsets[i].x);
        word.y0 = ToFloat(BoxValue(box, 1) + offsets[i].y);
        word.x1 = ToFloat(BoxValue(box, 2) + offsets[i].x);
        word.y1 = ToFloat(BoxValue(box, 3) + offsets[i].y);
        word.height = ToFloat(BoxValue(box, 4));
        words.push_back(std::move(word));
      }
    }
  }
  if (faults) *faults = found;
  return words;
}

std::string DescribeOcrReplyFaults(const OcrReplyFaults& faults) {
  std::vector<std::string> reasons;
  if (faults.empty) reasons.push_back("it is empty");
  if (faults.notJson) reasons.push_back("it is not JSON");
  if (faults.tooDeep) reasons.push_back("its values nest deeper than the JSON reader goes");
  if (faults.notObject) reasons.push_back("it is not a JSON object");
  if (faults.unknownImages > 0)
    reasons.push_back("it holds words for " + Count(faults.unknownImages, "image", "images") +
                      " that the request did not name");
  if (faults.notLists > 0) reasons.push_back("its words for the image are not a list");
  if (faults.unreadableWords > 0)
    reasons.push_back(std::to_string(faults.unreadableWords) + " of its " +
                      Count(faults.elements, "word", "words") +
                      (faults.unreadableWords == 1 ? " is" : " are") +
                      " not a language, a box of numbers and a text free of NUL characters");
  std::string text;
  for (const std::string& reason : reasons) text += (text.empty() ? "" : "; ") + reason;
  return text;
}

std::string CloseCutReply(const std::string& reply) {
  // The containers open at each point, outside strings. A word closes where
  // a list closes inside the list of an image's words ("{", "[" open); an
  // image's list closes inside the reply's object ("{" open).
  std::string open;
  size_t end = 0;
  std::string closers;
  bool inString = false;
  bool escaped = false;
  for (size_t at = 0; at < reply.size(); ++at) {
    const char c = reply[at];
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      open += c;
    } else if (c == '}' || c == ']') {
      if (open.empty()) return std::string();
      open.pop_back();
      if (c == ']' && (open == "{[" || open == "{")) {
        end = at + 1;
        closers = open == "{" ? "}" : "]}";
      }
    }
  }
  if (end == 0) return std::string();
  return reply.substr(0, end) + closers;
}

}  // namespace Quire
