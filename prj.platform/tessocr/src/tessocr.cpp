// Tesseract behind the OCR plug-in exchange of the conversion library.
#include "tessocr.h"

#include <cxxabi.h>
#include <json/json.h>
#include <leptonica/allheaders.h>
#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "json_text.h"

namespace {

// What OcrRecognize returns when memory ran out.
constexpr int kOutOfMemory = -4;

// Leptonica answers an allocation that failed with a null image, as it
// answers a file it cannot read, and Tesseract often goes on with such an
// image or gives up without saying why. The pixels of every Leptonica image
// are taken through this allocator, which counts the ones that could not be
// had; a recognition that sees the count grow while it runs reports memory
// running out instead of a missing or unreadable image.
//
// The count is one for the whole process, not one for each thread: the
// plug-in is loaded with dlopen, so a thread-local variable of its own would
// be made for each thread on its first use, and the process ends when that
// cannot be had. A failure on another thread's page while a page is
// recognised then fails that page too; in a job, a failed page fails the
// job anyway.
std::atomic<unsigned long> gLeptonicaRanOut{0};

void* AllocatePixels(size_t size) {
  void* pixels = std::malloc(size);
  if (pixels == nullptr) ++gLeptonicaRanOut;
  return pixels;
}

void FreePixels(void* pixels) { std::free(pixels); }

// Leptonica's other allocations, such as the float image of a text line
// that Tesseract scales, do not go through that allocator, and Leptonica
// tells their failure only in an error message ("Error in fpixCreate:
// calloc fail for data"). Its messages pass through this handler: those
// that say an allocation failed are counted with the pixels. The text after
// the name of the function is read, so that a function such as
// pmsCustomAlloc does not count. Other errors, such as a file that cannot
// be read, do not count. Every message still goes to standard error, as
// with Leptonica's own handler.
bool SaysAllocationFailed(const char* message) {
  const char* text = std::strstr(message, ": ");
  text = text == nullptr ? message : text + 2;
  // As Leptonica words them: "calloc fail for ...", "pixdata_malloc fail
  // for data", "cmapBuf alloc fail", "allocation failure in arrays",
  // "calloc failure for array" and, so spelt, "callof failure for an array".
  static const char* const kPhrases[] = {"alloc fail",
                                         "allocation fail",
                                         "calloc failure",
                                         "callof failure",
                                         "failed to allocate",
                                         "unable to allocate",
                                         "reallocation of data failed"};
  for (const char* phrase : kPhrases)
    if (std::strstr(text, phrase) != nullptr) return true;
  return false;
}

void HandleLeptonicaMessage(const char* message) {
  if (message == nullptr) return;
  if (SaysAllocationFailed(message)) ++gLeptonicaRanOut;
  std::fputs(message, stderr);
}

// Settings of the whole process, made once before any engine of this
// plug-in exists: Leptonica's pixel allocator and message handler, and
// Tesseract's output file.
// The output file is one global parameter that every engine reads as it
// prints, and setting it from one engine sets it for all: it is set here,
// never while the engines of other page threads may read it. The engine
// that sets it is kept for the life of the process rather than destroyed:
// an engine that never read an image allocates as it is destroyed (it
// clears its results into a new list), and a destructor that runs out of
// memory ends the process. The settings are made by the first call into a
// guarded static rather than with std::call_once, which keeps its state in
// thread-local variables of the C++ library; settings that throw are made
// again by the next call.
void SetUpProcess() {
  static tesseract::TessBaseAPI* const settings = [] {
    setPixMemoryManager(&AllocatePixels, &FreePixels);
    leptSetStderrHandler(&HandleLeptonicaMessage);
    // Tesseract's progress and warnings are of no use to the caller.
    auto engine = std::make_unique<tesseract::TessBaseAPI>();
    try {
      engine->SetVariable("debug_file", "/dev/null");
    } catch (...) {
      // Left behind, as any engine that ran out of memory midway.
      (void)engine.release();
      throw;
    }
    return engine.release();
  }();
  (void)settings;
}

// Whether Leptonica ran out of memory since the watch was made, on this
// thread or on another.
class LeptonicaWatch {
 public:
  LeptonicaWatch() : start_(gLeptonicaRanOut.load()) {}
  bool ranOut() const { return gLeptonicaRanOut.load() != start_; }

 private:
  unsigned long start_;
};

// The conversion library speaks its own three-letter codes; Tesseract names
// its language data after ISO 639-2/T. Codes not listed go to Tesseract as
// they are, so a caller may also name Tesseract's data directly ("deu").
// Each member of a "+"-joined list is named so ("ger+eng" reads German and
// English data).
std::string TesseractLanguage(const std::string& code) {
  static const std::map<std::string, std::string> kMap = {
      {"cze", "ces"}, {"dut", "nld"}, {"ger", "deu"}, {"rum", "ron"}};
  std::string named;
  size_t start = 0;
  for (;;) {
    const size_t end = code.find('+', start);
    const std::string part = code.substr(start, end == std::string::npos ? end : end - start);
    auto it = kMap.find(part);
    named += it == kMap.end() ? part : it->second;
    if (end == std::string::npos) return named;
    named += '+';
    start = end + 1;
  }
}

// The longest language text taken, "+"-joined lists included.
constexpr size_t kMaxLanguageBytes = 64;
// What OcrRecognize returns for a language text longer than that.
constexpr int kLanguageTooLong = -5;

// The language becomes part of a data file name inside Tesseract: allow only
// letters, digits, "_" and "+" (Tesseract's separator for several languages),
// so the request cannot point it at another folder. (A text longer than
// kMaxLanguageBytes is refused before.)
bool IsSafeLanguage(const std::string& language) {
  if (language.empty()) return false;
  for (char c : language) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '+';
    if (!ok) return false;
  }
  return true;
}

// True when Tesseract loaded every language of a "+"-joined request; it
// starts with the ones it finds and only complains about the others on
// standard error, so "eng+fra" without French data would pass for "eng".
bool LoadedAll(tesseract::TessBaseAPI& api, const std::string& language) {
  std::vector<std::string> loaded;
  api.GetLoadedLanguagesAsVector(&loaded);
  size_t start = 0;
  while (start <= language.size()) {
    size_t end = language.find('+', start);
    if (end == std::string::npos) end = language.size();
    std::string part = language.substr(start, end - start);
    if (!part.empty() && std::find(loaded.begin(), loaded.end(), part) == loaded.end()) return false;
    start = end + 1;
  }
  return !loaded.empty();
}

// Keeps Tesseract's own parallel loops on the calling thread for one call.
// The caller already runs one recognition per thread of its team; called
// from a one-thread team, each of Tesseract's loops would otherwise be the
// first active level and get a fresh team of new threads every time. The
// setting belongs to the calling thread's task only and is put back.
class SerialTesseract {
 public:
  SerialTesseract() : saved_(omp_get_max_active_levels()) {
    omp_set_max_active_levels(omp_get_active_level());
  }
  ~SerialTesseract() { omp_set_max_active_levels(saved_); }
  SerialTesseract(const SerialTesseract&) = delete;
  SerialTesseract& operator=(const SerialTesseract&) = delete;

 private:
  int saved_;
};

struct PixDeleter {
  void operator()(Pix* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

// Text of one word of the reply: [language, [x0, y0, x1, y1, height], text].
std::string FormatWord(const std::string& language, int left, int top, int right, int bottom,
                       const char* text) {
  Json::Value word(Json::arrayValue);
  word.append(language);
  Json::Value box(Json::arrayValue);
  double middle = (top + bottom) / 2.0;
  box.append(left);
  box.append(middle);
  box.append(right);
  box.append(middle);
  box.append(bottom - top);
  word.append(box);
  word.append(text);
  return tessocr::JsonText(word);
}

// The caller's stop test, as Tesseract's cancel hook asks it. Once it has
// said stop, it stays stopped without asking again.
class StopTest {
 public:
  StopTest(OcrCancelCheck check, void* context) : check_(check), context_(context) {}
  bool stopped() {
    if (!stopped_ && check_ != nullptr && check_(context_) != 0) stopped_ = true;
    return stopped_;
  }
  // Whether it has said stop, without asking again.
  bool saidStop() const { return stopped_; }
  // Tesseract's cancel hook: called with the test and the count of words.
  static bool Ask(void* test, int /*words*/) { return static_cast<StopTest*>(test)->stopped(); }

 private:
  OcrCancelCheck check_;
  void* context_;
  bool stopped_ = false;
};

// The words of one image, each already formatted; false when the image
// cannot be read or the stop test stopped its recognition. Throws
// std::bad_alloc when memory ran out for Leptonica's images on the way.
bool RecognizeImage(tesseract::TessBaseAPI& api, const std::string& path, const std::string& language,
                    StopTest& stop, const LeptonicaWatch& leptonica, std::vector<std::string>& words) {
  // Leptonica's work buffers, such as the colour raster of a TIFF file, come
  // from malloc directly, which says ENOMEM when it fails. The file is
  // opened here rather than by pixRead, whose copy of the path name is not
  // checked and crashes when memory runs out.
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    if (errno == ENOMEM) throw std::bad_alloc();
    return false;
  }
  errno = 0;
  PixPtr pix(pixReadStream(file, 0));
  const int readErrno = errno;
  std::fclose(file);
  if (leptonica.ranOut() || (!pix && readErrno == ENOMEM)) throw std::bad_alloc();
  if (!pix) return false;
  api.SetImage(pix.get());
  // Tesseract thresholds its own copy of the image, and reads it without
  // checking that the copy was made.
  if (leptonica.ranOut() || api.GetInputImage() == nullptr) throw std::bad_alloc();
  // Region images carry no resolution; Tesseract then guesses badly small
  // text sizes, so assume the scanning resolution the pages are brought to.
  if (pixGetXRes(pix.get()) <= 0) api.SetSourceResolution(300);
  // Tesseract asks the hook after every word it recognises.
  tesseract::ETEXT_DESC monitor;
  monitor.cancel = &StopTest::Ask;
  monitor.cancel_this = &stop;
  const int recognized = api.Recognize(&monitor);
  // An image Tesseract could not make on the way leaves words out, or fails
  // the recognition as if the image held none.
  if (leptonica.ranOut()) throw std::bad_alloc();
  if (recognized != 0 || stop.stopped()) {
    api.Clear();
    return false;
  }
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (it) {
    do {
      std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
      if (!text || text[0] == '\0') continue;
      bool blank = true;
      for (const char* p = text.get(); *p; ++p)
        if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') blank = false;
      if (blank) continue;
      int left = 0, top = 0, right = 0, bottom = 0;
      if (!it->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom)) continue;
      // The language that recognised the word, of those asked for: its
      // letters are that language's, where the whole list would leave the
      // reader to guess.
      const char* recognisedIn = it->WordRecognitionLanguage();
      words.push_back(FormatWord(recognisedIn != nullptr && *recognisedIn != '\0' ? recognisedIn : language,
                                 left, top, right, bottom, text.get()));
    } while (it->Next(tesseract::RIL_WORD));
  }
  it.reset();
  if (leptonica.ranOut()) throw std::bad_alloc();
  api.Clear();
  return true;
}

// Makes the calling thread's exception state of the C++ runtime now. In a
// program that loads the plug-in (or the conversion library) with dlopen,
// the loader allocates the runtime's thread-local data on the thread's
// first thrown exception, and ends the process when it cannot; that first
// exception is often the std::bad_alloc of memory that has just run out.
// Tesseract's own parallel loops run on the calling thread (SerialTesseract).
// Kept out of line: a failure of the loader here is told by this frame.
__attribute__((noinline)) void MakeThreadExceptionState() noexcept {
  // Declared free of side effects; the volatile keeps the call.
  abi::__cxa_eh_globals* volatile state = abi::__cxa_get_globals();
  (void)state;
}

// Writes text into the reply buffer with its terminating NUL; the callers
// have already made it fit.
void WriteReply(char* reply, int replySize, const std::string& text) {
  size_t n = std::min(text.size(), static_cast<size_t>(replySize) - 1);
  std::memcpy(reply, text.data(), n);
  reply[n] = '\0';
}

// What one call answers: its result and its reply text.
struct Answer {
  int result = 0;
  std::string reply = "{}";
};

// Recognises the images of the request. The reply holds at most `limit`
// bytes (no limit when it is 0): words that would not fit are left out and
// counted, and the result is their number when there are any; the reply
// stays valid JSON.
Answer Recognize(const char* request, size_t limit, OcrCancelCheck cancel, void* context) {
  Answer answer;
  // An engine is never destroyed while memory is short: one that ran out of
  // memory midway may be left half built, and its destructor then frees
  // parts of it twice; and one that never recognised an image allocates as
  // it is destroyed (it clears its results into a new list), which ends the
  // process when memory has just run out. On every out-of-memory path it is
  // left behind, a loss of memory on that failure alone.
  std::unique_ptr<tesseract::TessBaseAPI> engine;
  try {
    SetUpProcess();
    const LeptonicaWatch leptonica;
    Json::Value root;
    Json::CharReaderBuilder readerBuilder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(readerBuilder.newCharReader());
    if (!request || !reader->parse(request, request + std::strlen(request), &root, &errors) ||
        !root.isObject() || !root["imagePath"].isArray()) {
      answer.result = -1;
      return answer;
    }
    std::string language =
        root.get("language", "eng").isString() ? root.get("language", "eng").asString() : std::string("eng");
    std::string tessLanguage = TesseractLanguage(language);
    // A list too long is told apart from a language that is not there.
    if (tessLanguage.size() > kMaxLanguageBytes) {
      answer.result = kLanguageTooLong;
      return answer;
    }
    SerialTesseract serial;
    engine = std::make_unique<tesseract::TessBaseAPI>();
    tesseract::TessBaseAPI& api = *engine;
    bool ready = IsSafeLanguage(tessLanguage);
    int initErrno = 0;
    if (ready) {
      // Tesseract answers a data file that it could not open with the same
      // failure, whether the file is missing or the C library could not
      // allocate the stream to read it; only errno tells them apart.
      errno = 0;
      ready = api.Init(nullptr, tessLanguage.c_str(), tesseract::OEM_DEFAULT) == 0;
      initErrno = errno;
      ready = ready && LoadedAll(api, tessLanguage);
    }
    if (!ready) {
      // Data that could not be loaded for want of memory is not missing.
      if (leptonica.ranOut() || initErrno == ENOMEM) throw std::bad_alloc();
      answer.result = -2;
      return answer;
    }
    api.SetPageSegMode(tesseract::PSM_AUTO);

    // The reply is assembled word by word so that, under a limit, it stops
    // still valid where the next word would not fit; the words after it are
    // counted, so that the caller learns what its page lacks.
    auto fits = [limit](size_t size) { return limit == 0 || size <= limit; };
    std::string out = "{";
    bool full = false;
    long leftOut = 0;
    bool firstMember = true;
    StopTest stop(cancel, context);
    for (const Json::Value& item : root["imagePath"]) {
      if (stop.stopped()) break;
      if (!item.isString()) continue;
      std::string path = item.asString();
      std::vector<std::string> words;
      if (!RecognizeImage(api, path, language, stop, leptonica, words)) continue;
      std::string member = (firstMember ? "" : ",") + tessocr::JsonText(Json::Value(path)) + ":[";
      if (full || !fits(out.size() + member.size() + 2)) {  // "]}" must still fit
        full = true;
        leftOut += static_cast<long>(words.size());
        continue;
      }
      out += member;
      firstMember = false;
      bool firstWord = true;
      for (const std::string& word : words) {
        size_t need = word.size() + (firstWord ? 0 : 1);
        if (full || !fits(out.size() + need + 2)) {
          full = true;
          ++leftOut;
          continue;
        }
        if (!firstWord) out += ',';
        out += word;
        firstWord = false;
      }
      out += ']';
    }
    out += '}';
    answer.reply = std::move(out);
    answer.result = stop.saidStop() ? -3 : static_cast<int>(std::min<long>(leftOut, INT_MAX));
    return answer;
  } catch (const std::bad_alloc&) {
    (void)engine.release();
    answer.result = kOutOfMemory;
  } catch (const Json::Exception& e) {
    // jsoncpp tells a string that it could not copy for want of memory only
    // in its message; its other errors here are those of the request (values
    // nested deeper than its reader takes).
    answer.result = -1;
    if (std::strstr(e.what(), "Failed to allocate") != nullptr) {
      (void)engine.release();
      answer.result = kOutOfMemory;
    }
  } catch (...) {
    // Nothing may leave the plug-in's C interface.
    answer.result = -1;
  }
  answer.reply = "{}";
  return answer;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int OcrRecognize(const char* request, char* reply,
                                                                   int replySize) {
  return OcrRecognizeCancellable(request, reply, replySize, nullptr, nullptr);
}

extern "C" __attribute__((visibility("default"))) int OcrRecognizeCancellable(const char* request,
                                                                              char* reply, int replySize,
                                                                              OcrCancelCheck cancel,
                                                                              void* context) {
  MakeThreadExceptionState();
  if (!reply || replySize < 3) return -1;
  reply[0] = '\0';
  try {
    const Answer answer = Recognize(request, static_cast<size_t>(replySize) - 1, cancel, context);
    WriteReply(reply, replySize, answer.reply);
    return answer.result;
  } catch (...) {
    // Only the copy of the reply can run out of memory here.
    WriteReply(reply, replySize, "{}");
    return kOutOfMemory;
  }
}

extern "C" __attribute__((visibility("default"))) int OcrRecognizeStreamed(const char* request,
                                                                           OcrReplyWriter write,
                                                                           void* writeContext,
                                                                           OcrCancelCheck cancel,
                                                                           void* cancelContext) {
  MakeThreadExceptionState();
  if (!write) return -1;
  Answer answer;
  try {
    answer = Recognize(request, 0, cancel, cancelContext);
  } catch (...) {
    // Only the move of the reply can run out of memory here.
    answer.result = kOutOfMemory;
    answer.reply = "{}";
  }
  // The writer takes the reply in pieces of at most INT_MAX bytes.
  const std::string& text = answer.reply;
  for (size_t at = 0; at < text.size();) {
    const int piece = static_cast<int>(std::min<size_t>(text.size() - at, INT_MAX));
    if (write(writeContext, text.data() + at, piece) != 0) return kOutOfMemory;
    at += static_cast<size_t>(piece);
  }
  return answer.result;
}
