// The bridge to an external OCR plug-in: region images go to temporary TIFF
// files, the plug-in is asked for their words through one JSON request, and
// its JSON reply becomes words placed in page pixels.
#ifndef QUIRE_OCRHELPER_H
#define QUIRE_OCRHELPER_H

#include <json/value.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bix_image.h"

namespace Quire {

// One recognised word: its text line from (x0, y0) to (x1, y1) in page
// pixels (y down from the top) and the text height.
struct OcrWord {
  std::string text;
  std::string language;
  float x0 = 0;
  float y0 = 0;
  float x1 = 0;
  float y1 = 0;
  float height = 0;
};

// What of a plug-in's reply could not be read. The words that could are
// still taken.
struct OcrReplyFaults {
  bool empty = false;        // no text at all
  bool notJson = false;      // text that is not JSON
  bool tooDeep = false;      // JSON nested deeper than the reader goes
  bool notObject = false;    // JSON, but not an object
  int unknownImages = 0;     // members keyed by a path the request did not name
  int notLists = 0;          // members for the request's images that are not lists
  int unreadableWords = 0;   // elements that are not a word that can be read
  int elements = 0;          // elements of the request's members, read or not
};

// What the faults say, as the page's warning gives the reason: empty when
// the reply was read whole.
std::string DescribeOcrReplyFaults(const OcrReplyFaults& faults);

// Page position of a region's top left corner.
struct OcrOffset {
  int32_t x = 0;
  int32_t y = 0;
};

// The plug-in's export: request text, reply buffer, reply buffer size.
using OcrRecognizeFunc = int (*)(const char*, char*, int);
// The caller's stop test that a plug-in may ask while it recognises: a
// non-zero answer stops it.
using OcrCancelCheck = int (*)(void*);
// The plug-in's optional export "OcrRecognizeCancellable": the same
// exchange, with a stop test and its context.
using OcrRecognizeCancellableFunc = int (*)(const char*, char*, int, OcrCancelCheck, void*);
// What takes the pieces of a streamed reply: context, text, length; 0 when
// taken.
using OcrReplyWriter = int (*)(void*, const char*, int);
// The plug-in's optional export "OcrRecognizeStreamed": the same exchange,
// with the reply handed to a writer in pieces instead of into the buffer,
// so that it may be of any length.
using OcrRecognizeStreamedFunc = int (*)(const char*, OcrReplyWriter, void*, OcrCancelCheck, void*);

class OcrHelper {
 public:
  // Size of the reply buffer handed to the plug-in.
  static constexpr int kReplySize = 102400;

  // Loads the plug-in named by "ocrProxy" of the job's "ocrOptions" from the
  // library's own folder; never fails, see isReady.
  explicit OcrHelper(const Json::Value& ocrOptions);
  virtual ~OcrHelper();
  OcrHelper(const OcrHelper&) = delete;
  OcrHelper& operator=(const OcrHelper&) = delete;

  // True when the plug-in was loaded and exports OcrRecognize.
  bool isReady() const;
  // True when the plug-in was not loaded because memory ran out while the
  // loader tried: the plug-in may well be there.
  bool loadOutOfMemory() const { return loadOutOfMemory_; }
  // Deletes the region files and forgets the regions; the words stay.
  void clear();
  // Writes the region image to a new temporary TIFF file and records it with
  // its page position. 0, or the image library's code when the file could
  // not be made or written (IMG_E_FILE without a file; IMG_E_ALLOC when
  // memory ran out): the region is still recorded, and the plug-in finds no
  // words in it.
  int addRegion(const BixImg* region, OcrOffset offset);
  // Replaces the words by the plug-in's answer for all recorded regions.
  // A plug-in that exports OcrRecognizeStreamed answers through it, in a
  // reply of any length; any other gets the buffer of kReplySize bytes.
  // What cannot be read of the reply is left out and told by unreadable();
  // a plug-in that says it cannot recognise in the language gives no words,
  // whatever its reply holds. Memory that runs out for a streamed reply
  // throws std::bad_alloc. When the plug-in exports
  // OcrRecognizeCancellable or OcrRecognizeStreamed, `stop` (if given) is
  // asked while it works and ends the recognition when it answers true (or
  // throws).
  void recognize(const std::function<bool()>& stop = nullptr);
  std::vector<OcrWord> words() const;
  // The plug-in's answer to the last recognize: 0, the number of words it
  // left out of a full reply buffer, or a negative code of its own.
  int lastResult() const { return lastResult_; }
  // True when the plug-in answered the last recognize with
  // kLanguageUnavailable: its engine has no data for the language asked for.
  bool languageUnavailable() const { return lastResult_ == kLanguageUnavailable; }
  // True when it answered kLanguageTooLong: the language text is longer
  // than the plug-in takes.
  bool languageTooLong() const { return lastResult_ == kLanguageTooLong; }
  // True when the plug-in answered the last recognize with kOutOfMemory:
  // memory ran out while it worked, and its reply may lack words.
  // A plug-in whose streamed piece was refused answers as it chooses; its
  // answer is then no word on its memory.
  bool outOfMemory() const { return lastResult_ == kOutOfMemory && !pieceRefused_; }
  // True when the last recognize failed for a reason of the plug-in's
  // (a request it could not read, an engine that failed, or a code this
  // exchange does not know), not for the language, memory or a stop that
  // was asked for: the regions' words are missing.
  bool failed() const;
  // The number of words the plug-in said it left out of the last reply, for
  // want of room in the buffer; 0 when it said none.
  int wordsLeftOut() const { return lastResult_ > 0 ? lastResult_ : 0; }
  // True when the last reply filled the buffer (to within the room of a
  // word), so that a plug-in that does not count what it leaves out may
  // have cut it short. A filled reply that is cut inside its text is told
  // by unreadable() instead.
  bool replyFilled() const { return replyFilled_ && unreadable_.empty(); }
  // Why the last reply, or a part of it, could not be read (a text that is
  // not JSON, words of the wrong form, a buffered reply cut off at the
  // buffer's end, a streamed piece that was refused); empty when it was
  // read whole, and when the plug-in failed, which says by itself that the
  // text is missing.
  const std::string& unreadable() const { return unreadable_; }
  const std::string& language() const { return language_; }

  // What OcrRecognize returns when it cannot recognise in the language of
  // the request (not installed, or not a language at all).
  static constexpr int kLanguageUnavailable = -2;
  // What it returns when it was stopped by the caller's test.
  static constexpr int kStopped = -3;
  // What OcrRecognize returns when memory ran out.
  static constexpr int kOutOfMemory = -4;
  // What it returns when the language text is longer than it takes.
  static constexpr int kLanguageTooLong = -5;
  // A reply that leaves less room than this in the buffer counts as filled:
  // a word of the reply takes a few dozen bytes, and a plug-in that cuts its
  // reply stops where the next word no longer fits.
  static constexpr int kFullReplyRoom = 1024;

 private:
  // Takes the words of a reply, with what of it could not be read; a reply
  // that was cut off (it filled the buffer, or a streamed piece was
  // refused) keeps the whole words before the cut.
  void readReply(const std::string& reply);

  void* module_ = nullptr;
  OcrRecognizeFunc entry_ = nullptr;
  OcrRecognizeCancellableFunc cancellableEntry_ = nullptr;  // null when not exported
  OcrRecognizeStreamedFunc streamedEntry_ = nullptr;        // null when not exported
  std::string language_;
  std::vector<std::string> regionFiles_;
  std::vector<OcrOffset> regionOffsets_;
  std::vector<OcrWord> words_;
  int lastResult_ = 0;  // what the plug-in returned from the last call
  bool stopAsked_ = false;  // the stop test said stop during the last call
  bool replyFilled_ = false;
  bool pieceRefused_ = false;  // a piece of the streamed reply was refused
  std::string unreadable_;
  bool loadOutOfMemory_ = false;
};

// Index of a three-letter OCR language code in the text layer's font table,
// 0..21, or -1 for a code outside it. Tesseract's codes of the table's
// languages ("ces", "nld", "deu", "ron") give the index of the table's
// codes ("cze", "dut", "ger", "rum"); a "+"-joined list gives the index of
// its first member that the table knows.
int GetOcrLanguageIndex(const std::string& code);
// The index of each member of a code or "+"-joined list that the table
// knows, as GetOcrLanguageIndex gives it, in the list's order.
std::vector<int> OcrLanguageIndices(const std::string& code);
// The codes GetOcrLanguageIndex knows, as a message lists them.
std::string OcrTextLayerLanguages();

// The plug-in library files to try for a plug-in name, in order, inside the
// given folder (which ends with "/"). Only a bare file name is accepted: a
// name that is empty, ".", "..", or holds a path separator gives no file, so
// a job cannot make the library load code from elsewhere. "tessocr" is tried
// as "tessocr", "libtessocr.so" and "tessocr.so".
std::vector<std::string> OcrPluginCandidates(const std::string& folder, const std::string& name);

// The request text for the region files and language: compact JSON with the
// members in key order and a closing newline.
std::string MakeOcrRequest(const std::vector<std::string>& files, const std::string& language);

// The words of a reply for the regions (files and offsets in the same order).
// A reply that is not a JSON object gives no words; elements that are not a
// word of a language, a box of numbers and a text without a NUL are left
// out. What could not be read goes to *faults (if given). Throws
// std::bad_alloc when memory ran out while the reply was read.
std::vector<OcrWord> ParseOcrReply(const std::string& reply, const std::vector<std::string>& files,
                                   const std::vector<OcrOffset>& offsets, OcrReplyFaults* faults = nullptr);

// A reply cut off inside its text, closed after its last whole word (or
// after the last image's list of words) so that the words before the cut
// can be read; empty when no whole word comes before the cut.
std::string CloseCutReply(const std::string& reply);

}  // namespace Quire

#endif
