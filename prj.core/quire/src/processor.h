// The processor that carries out one conversion job: its set-up (input
// pages, output paths, splitters, OCR bridges, the PDF/A document) and the
// per-thread resources the page loop uses.
#ifndef QUIRE_PROCESSOR_H
#define QUIRE_PROCESSOR_H

#include <json/value.h>
#include <log4cplus/logger.h>

#include <memory>
#include <string>
#include <vector>

#include "folio.h"
#include "ocrhelper.h"
#include "sunder.h"

namespace Quire {

class Messenger;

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
  // throws QuireErrorCode::BadInput when it cannot be written.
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
  // QuireErrorCode::Internal when the document cannot be created.
  void createDocument(const Json::Value& group);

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
};

// Producer and Creator "Halvorn Quire", then Author, Title and Subject when
// not empty. 0, or -2 when the writer refuses an entry.
int SetDocumentInfo(PdfaDoc* document, const std::string& author, const std::string& title,
                    const std::string& subject);
// The Keywords entry when not empty. 0, or -2 when the writer refuses it.
int SetDocumentKeywords(PdfaDoc* document, const std::string& keywords);

// Whether a file could be written at path, found out without touching an
// existing file: an existing file is opened for writing without truncating
// it; otherwise a temporary file is made and removed in the same folder.
bool CanWriteFile(const std::string& path);

// An output written under a temporary name in its target's folder and moved
// over the target only by commit, so that a job that fails or is cancelled
// leaves an existing file as it was. The temporary file is removed unless
// committed.
class StagedOutput {
 public:
  explicit StagedOutput(const std::string& target);
  ~StagedOutput();
  StagedOutput(const StagedOutput&) = delete;
  StagedOutput& operator=(const StagedOutput&) = delete;

  // Where to write; empty when no temporary file could be made.
  const std::string& path() const { return temporary_; }
  // Moves the written file over the target; false when that fails.
  bool commit();

 private:
  std::string target_;
  std::string temporary_;
};

}  // namespace Quire

#endif
