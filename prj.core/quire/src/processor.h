// The processor that carries out one conversion job: its set-up (input
// pages, output paths, splitters, OCR bridges, the PDF/A document), the
// per-thread resources the page loop uses, and the run with its parallel
// page loop and document assembly.
#ifndef QUIRE_PROCESSOR_H
#define QUIRE_PROCESSOR_H

#include <json/value.h>
#include <log4cplus/logger.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "folio.h"
#include "imgaccess.h"
#include "ocrhelper.h"
#include "page_turns.h"
#include "staged_output.h"
#include "sunder.h"

namespace Quire {

class Messenger;
struct FinishedPage;

// One page of a job: the source path (or a "biximg://" path) and the page
// index within the file, from 0.
struct PageEntry {
  std::string path;
  int page = 0;
};

class Processor {
 public:
  // The messenger is not owned. The per-thread slots are sized once, here,
  // to the OpenMP maximum thread count.
  explicit Processor(Messenger* messenger);
  virtual ~Processor();
  Processor(const Processor&) = delete;
  Processor& operator=(const Processor&) = delete;

  // Stores the threading of the job; the count is capped at the OpenMP
  // maximum, and a count of 0 or less leaves the stored one unchanged.
  void setThreads(bool multithread, int count);
  // Runs the job; 0 or a QuireErrorCode value. Nothing is thrown.
  int run(const Json::Value& job);
  bool multithread() const { return multithread_; }
  int threadCount() const { return threadCount_; }
  int slotCount() const { return static_cast<int>(splitters_.size()); }

  // Destroys the document, every splitter and every OCR bridge; may run
  // more than once.
  void cleanup();

  // One entry per page of every input, in order; inputs whose pages cannot
  // be counted are left out with a warning. Throws QuireErrorCode::BadInput
  // when no entry was made.
  std::vector<PageEntry> collectInputImages(const Json::Value& job);
  // The output path of the key, or empty text when the job has none. A file
  // target is probed for writing without changing anything that exists;
  // throws QuireErrorCode::BadInput when it cannot be written or when it is
  // a "mem://" or "dev://" path; QuireErrorCode::Internal when memory ran
  // out.
  std::string checkOutputPaths(const Json::Value& job, const std::string& key);
  // Number of enabled preprocessing steps of the "preprocOptions" group.
  int countPreprocSteps(const Json::Value& group) const;
  // 1 when every slot has a configured splitter, 0 when splitting is off or
  // could not be configured (with a warning).
  int setupSplitters(const Json::Value& group);
  // 1 when every slot has a ready OCR bridge, 0 when recognition is off or
  // the plug-in is not ready (with a warning).
  int setupOcr(const Json::Value& group);
  // Creates the PDF/A document with its information entries; throws
  // QuireErrorCode::Internal when the document cannot be created. With a
  // path (UTF-8), the document is written to a hidden file beside it as the
  // pages are inserted (see FolioCreateStreamedDocument); without one, it
  // is built in memory.
  void createDocument(const Json::Value& group, const std::string& path = std::string());

  // One iteration of the page loop for the entry at position: the page is
  // processed, then finished with its build for its turn. Never throws: a
  // failure sets the stop flag and records its code.
  void processImage(int position);
  // Runs the enabled preprocessing steps of the "preprocOptions" group.
  void preprocess(BixImgAccess& page, const Json::Value& group);
  // Splits the page with the current thread's splitter. A page without
  // colour (one channel, or black and white only) is not split by the colour
  // scheme: it goes on whole.
  void split(BixImgAccess& page);
  // Recognises the page, or its foreground layers, with the current
  // thread's OCR bridge.
  void recognize(BixImgAccess& page);
  // Creates the PDF page of a finished page and places its encoded images
  // and its recognised words on it; the page handle, null when the writer
  // refused the page. placed (when given) says whether the page was created
  // and its content placed.
  PdfaPage* buildPage(FinishedPage& finished, bool* placed = nullptr);

  PdfaDoc* document() const { return document_; }
  Splitter* splitter(int slot) const { return splitters_[static_cast<size_t>(slot)]; }
  OcrHelper* ocr(int slot) const { return ocr_[static_cast<size_t>(slot)].get(); }

 protected:
  bool multithread_ = true;
  int threadCount_ = 0;
  log4cplus::Logger logger_;
  Messenger* messenger_;
  PdfaDoc* document_ = nullptr;
  std::vector<Splitter*> splitters_;
  std::vector<std::unique_ptr<OcrHelper>> ocr_;

 private:
  // Stops the loop and records the code of the failure; a cancellation
  // wins over an earlier failure.
  void fail(int code);
  Splitter* threadSplitter() const;
  OcrHelper* threadOcr() const;
  // Threads of this job's page loop: 1 without multithreading, the job's
  // count when it gives one, else the runtime's default; never more than
  // there are per-thread slots.
  int teamSize() const;
  // Runs body; a failure it raises sets the stop flag and records its code,
  // with the message its kind calls for.
  template <typename Body>
  void guarded(int position, Body&& body);
  // Error messages of memory that ran out, sent where nothing else said so:
  // for the job (naming the outputs it would have written) and for a page
  // (naming the page, also when its name cannot be made). Neither throws.
  void reportJobOutOfMemory();
  void reportPageOutOfMemory(int position);
  // The UTF-8 name of the page at position for messages: its file name,
  // with the page number when the file holds several pages.
  std::string pageName(int position) const;
  // Loads, preprocesses, splits, recognises and encodes the page at
  // position on the current thread; what is left for its turn, or null when
  // the page was left out or the job stopped.
  std::shared_ptr<FinishedPage> processPage(int position);
  // The page section's part of a finished page, in its turn: the page
  // built and put into a streamed document, the page image saved.
  void buildInTurn(FinishedPage& finished);

  // State of the running job, shared by the threads of the page loop.
  std::vector<PageEntry> entries_;
  std::map<int, PdfaPage*> builtPages_;  // changed only in the page section
  int processed_ = 0;                    // likewise
  int insertedPages_ = 0;                // likewise: pages of a streamed document already in it
  bool streamedDocument_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> recorded_{0};
  std::atomic<bool> languageWarned_{false};  // the missing OCR language was reported
  PageTurns turns_;
  int preprocSteps_ = 0;
  int splitSteps_ = 0;
  bool splitsColour_ = false;  // the scheme parts colour text from black ("splitcolor")
  int ocrSteps_ = 0;
  int documentSteps_ = 0;
  int imageSteps_ = 0;
  std::string documentName_;
  std::string imageName_;
  std::string imageTarget_;  // where page images go: a staged file or a "biximg://" path
  Json::Value preprocOptions_;
  Json::Value splitOptions_;
  Json::Value ocrOptions_;
  Json::Value pdfaOptions_;
};

// Producer and Creator "Halvorn Quire", then Author, Title and Subject when
// not empty. 0, or the writer's code for the first entry it refuses
// (FolioErrorCode::OutOfMemory when memory ran out); the entries after it
// are not set.
int SetDocumentInfo(PdfaDoc* document, const std::string& author, const std::string& title,
                    const std::string& subject);
// The Keywords entry when not empty. 0, or the writer's code.
int SetDocumentKeywords(PdfaDoc* document, const std::string& keywords);

}  // namespace Quire

#endif
