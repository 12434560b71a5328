// Set-up of a conversion job: input pages, output paths, per-thread
// splitters and OCR bridges, and the PDF/A document.
#include <log4cplus/loggingmacros.h>
#include <omp.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "bix_file.h"
#include "imgaccess.h"
#include "logging.h"
#include "messenger.h"
#include "options.h"
#include "processor.h"
#include "quire.h"
#include "steps/step_table.h"
#include "utilities.h"

namespace Quire {

namespace {

const char kProducer[] = "Halvorn Quire";

const char kNotAnImage[] = "not a readable TIFF, JPEG or PNG image";

// Whether the header of a one-page JPEG or PNG file can be read, or fails
// only where loading the page says why (a page too large for memory, a
// pixel format the library does not take). A file of these formats counts
// as one page by its name alone, so a missing, empty or damaged one would
// otherwise be found only when its page is loaded.
bool HeaderReadable(const std::string& path) {
  const int format = ImgFileDetectFormat(path.c_str());
  if (format != FILEFMT_JPEG && format != FILEFMT_PNG) return true;
  BixImg layout = {};
  const int read = ImgFileReadInfo(&layout, nullptr, path.c_str(), 0);
  return read == IMG_OK || read == IMG_E_ALLOC || read == IMG_E_UNSUPPORTED;
}

// A name that holds NUL characters as messages show it: each one as "\0",
// so that the whole name is seen.
std::string ShownWithNul(const std::string& text) {
  std::string shown;
  for (char c : text) {
    if (c == '\0')
      shown += "\\0";
    else
      shown += c;
  }
  return shown;
}

}  // namespace

Processor::Processor(Messenger* messenger) : messenger_(messenger) {
  ConfigureLogger(logger_, "quire.processor");
  int slots = omp_get_max_threads();
  if (slots < 1) slots = 1;
  splitters_.assign(static_cast<size_t>(slots), nullptr);
  ocr_.resize(static_cast<size_t>(slots));
}

Processor::~Processor() { cleanup(); }

void Processor::setThreads(bool multithread, int count) {
  multithread_ = multithread;
  if (count > 0) threadCount_ = std::min(count, omp_get_max_threads());
}

int Processor::teamSize() const {
  int team = !multithread_ ? 1 : threadCount_ > 0 ? threadCount_ : omp_get_max_threads();
  return std::max(1, std::min(team, slotCount()));
}

void Processor::cleanup() {
  if (document_) FolioDestroyDocument(&document_);
  document_ = nullptr;
  for (Splitter*& splitter : splitters_)
    if (splitter) SunderDestroySplitter(&splitter);
  for (auto& bridge : ocr_) bridge.reset();
}

std::vector<PageEntry> Processor::collectInputImages(const Json::Value& job) {
  std::vector<PageEntry> entries;
  for (const std::string& text : GetOptionList(job, QuireKeys::kInputImagePath)) {
    // The file system would see the name only up to its first NUL, which is
    // another file than the one the job names.
    if (text.find('\0') != std::string::npos) {
      messenger_->warning("Cannot get information of the image %s: a file name cannot hold a NUL character",
                          ShownWithNul(text).c_str());
      continue;
    }
    std::string path = Utf8ToAnsi(text);
    // A path that names an object by its address is not looked at here: the
    // page holder reads only registered caller images and refuses the rest.
    if (IsAddressPath(path)) {
      entries.push_back({path, 0});
      continue;
    }
    // An input that cannot be read is named by its whole path, with the
    // reason, so that the user can find and mend it (a folder given as an
    // image has no file name of its own). Only regular files are opened: a
    // FIFO or a device would block the job, or never end.
    struct stat info;
    const bool exists = stat(path.c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode)) {
      messenger_->warning("Cannot get information of the image %s: it is a folder", text.c_str());
      continue;
    }
    if (exists && !S_ISREG(info.st_mode)) {
      messenger_->warning("Cannot load image %s: not a regular file", text.c_str());
      continue;
    }
    int complete = 1;
    int held = 0;
    int pages = ImgFileCountPagesChecked(path.c_str(), &complete, &held);
    // Pages that could not be counted for want of memory are not a fault
    // of the file: the document would lack them, so the job fails.
    if (pages == IMG_E_ALLOC) {
      messenger_->error("Cannot get information of the image %s: memory ran out", text.c_str());
      throw QuireErrorCode::Internal;
    }
    // A file of no known image format has no pages: it is named like any
    // other input that cannot be read.
    if (pages <= 0 || (pages == 1 && !HeaderReadable(path))) {
      int error = 0;
      std::string reason = UnreadableReason(path, kNotAnImage, &error);
      if (error == ENOMEM) {
        messenger_->error("Cannot get information of the image %s: memory ran out", text.c_str());
        throw QuireErrorCode::Internal;
      }
      // A file of no known format is named so whatever else is wrong with it.
      if (pages == 0) reason = kNotAnImage;
      messenger_->warning("Cannot get information of the image %s: %s", text.c_str(), reason.c_str());
      continue;
    }
    // The pages that could be read are converted; the user learns that the
    // file held more.
    if (!complete) {
      messenger_->warning("The image %s is damaged: only %d pages could be read", GetFileName(text).c_str(),
                          pages);
    } else if (held > pages) {
      messenger_->warning("The image %s holds %d pages: only the first %d are read",
                          GetFileName(text).c_str(), held, pages);
    }
    for (int page = 0; page < pages; ++page) entries.push_back({path, page});
  }
  if (entries.empty()) {
    messenger_->error("There are no valid images for processing");
    throw QuireErrorCode::BadInput;
  }
  return entries;
}

std::string Processor::checkOutputPaths(const Json::Value& job, const std::string& key) {
  std::string text = GetOptionValue(job, key, "");
  if (text.empty()) return std::string();
  // The file system would see the name only up to its first NUL, which is
  // another file than the one the job names.
  if (text.find('\0') != std::string::npos) {
    messenger_->error("Cannot write to %s: a file name cannot hold a NUL character",
                      ShownWithNul(text).c_str());
    throw QuireErrorCode::BadInput;
  }
  std::string path = Utf8ToAnsi(text);
  if (IsBixImgPath(path)) {
    // A document is a file, never a caller's image: such a path would skip
    // every check a file gets and write the document nowhere it can be
    // found, or over another output or an input.
    if (key == QuireKeys::kOutputPdfaPath) {
      messenger_->error("Cannot write the document %s: a path that begins with \"biximg://\" is not a file",
                        text.c_str());
      throw QuireErrorCode::BadInput;
    }
    // A page image target is a caller's image only when the caller
    // registered it, and it takes pages only when it has pixels.
    BixImg* target = nullptr;
    ImgFileInfo* record = nullptr;
    if (!ParseBixImgPath(path, &target, &record)) {
      messenger_->error("Cannot write the image %s: it names no image that the caller registered",
                        text.c_str());
      throw QuireErrorCode::BadInput;
    }
    if (target->pixels == nullptr || ImgCheck(target) != IMG_OK || ImgIsNonEmpty(target) != 1) {
      messenger_->error("Cannot write the image %s: the caller's image has no pixels", text.c_str());
      throw QuireErrorCode::BadInput;
    }
    return path;
  }
  // "mem://" and "dev://" are the image library's spellings of an object
  // by its address: a job text must never choose an address that the
  // process then follows, so such a path is not written at all.
  if (ImgPathKindOf(path.c_str()) != PATH_FILE) {
    messenger_->error("Cannot write to %s: a path that begins with \"mem://\" or \"dev://\" is not a file",
                      text.c_str());
    throw QuireErrorCode::BadInput;
  }
  const int unwritable = WriteProbe(path);
  if (unwritable == ENOMEM) {
    messenger_->error("Cannot open file %s for writing: memory ran out", text.c_str());
    throw QuireErrorCode::Internal;
  }
  if (unwritable != 0) {
    messenger_->error("Cannot open file %s for writing", text.c_str());
    throw QuireErrorCode::BadInput;
  }
  return path;
}

int Processor::countPreprocSteps(const Json::Value& group) const {
  int count = 0;
  for (const PreprocStep& step : kPreprocSteps)
    if (GetOptionValue(group, step.key, step.fallback)) count += step.weight;
  return count;
}

int Processor::setupSplitters(const Json::Value& group) {
  splitsColour_ = false;
  if (!HasOption(group, QuireKeys::kSplitScheme)) return 0;
  std::string scheme = GetOptionValue(group, QuireKeys::kSplitScheme, "");
  if (scheme.empty()) return 0;
  splitsColour_ = scheme == "splitcolor";
  std::vector<std::string> keys = ListOptionKeys(group);
  bool allConfigured = true;
  bool outOfMemory = false;
  for (Splitter*& slot : splitters_) {
    bool failed = false;
    const int created = SunderCreateSplitter(&slot);
    if (created != 0) {
      // The splitter library's own code tells nothing more to the log reader.
      LOG4CPLUS_ERROR(logger_, "Cannot create a new instance of Sunder(res = " << -2 << ")");
      failed = true;
      if (created == IMG_E_ALLOC) outOfMemory = true;
    }
    int res = SunderSetOption(slot, QuireKeys::kSplitScheme, scheme.c_str());
    if (res < 0) LOG4CPLUS_ERROR(logger_, "Cannot setup " << scheme << " scheme(res = " << res << ")");
    if (res != 0) failed = true;
    if (res == IMG_E_ALLOC) outOfMemory = true;
    for (const std::string& key : keys) {
      if (key == QuireKeys::kSplitScheme) continue;
      std::string value = GetOptionValue(group, key, "");
      res = SunderSetOption(slot, key.c_str(), value.c_str());
      if (res < 0)
        LOG4CPLUS_ERROR(logger_, "Cannot setup image split option " << key << "(res = " << res << ")");
      if (res != 0) failed = true;
      if (res == IMG_E_ALLOC) outOfMemory = true;
    }
    if (failed) {
      if (slot) SunderDestroySplitter(&slot);
      slot = nullptr;
      allConfigured = false;
    }
  }
  // Splitters that memory ran out for are not a fault of the options: the
  // pages would go into the document unsplit, so the job fails.
  if (outOfMemory) {
    messenger_->error("Image splitting subsystem cannot be set up: memory ran out");
    throw QuireErrorCode::Internal;
  }
  if (!allConfigured) {
    messenger_->warning("Image splitting subsystem is not specified properly");
    return 0;
  }
  return 1;
}

int Processor::setupOcr(const Json::Value& group) {
  if (!HasOption(group, QuireKeys::kOcrProxy)) return 0;
  if (GetOptionValue(group, QuireKeys::kOcrProxy, "").empty()) return 0;
  // Words in a language the text layer has no font for could not be laid
  // on the page: the user learns it before any page, and the pages go
  // without recognition instead of losing every word they would give.
  const std::string language = GetOptionValue(group, QuireKeys::kLanguage, QuireKeys::kDefaultLanguage);
  if (GetOcrLanguageIndex(language) < 0) {
    messenger_->warning(
        "Text recognition in the language %s gives no text layer: the languages that give one are %s",
        language.empty() ? "(none given)" : language.c_str(), OcrTextLayerLanguages().c_str());
    return 0;
  }
  bool allReady = true;
  bool outOfMemory = false;
  for (auto& slot : ocr_) {
    slot = std::make_unique<OcrHelper>(group);
    if (allReady && !slot->isReady()) allReady = false;
    if (slot->loadOutOfMemory()) outOfMemory = true;
  }
  // A plug-in that memory ran out for while it was loaded is not a fault of
  // the options: the pages would go into the document without their text.
  if (outOfMemory) {
    messenger_->error("Recognition subsystem cannot be set up: memory ran out");
    throw QuireErrorCode::Internal;
  }
  if (!allReady) {
    messenger_->warning("Recognition subsystem is not specified properly");
    return 0;
  }
  return 1;
}

void Processor::createDocument(const Json::Value& group, const std::string& path) {
  int version = GetOptionValue(group, QuireKeys::kVersion, QuireKeys::kDefaultVersion);
  std::string title = GetOptionValue(group, QuireKeys::kTitle, "");
  std::string subject = GetOptionValue(group, QuireKeys::kSubject, "");
  std::string author = GetOptionValue(group, QuireKeys::kAuthor, "");
  std::string keywords = GetOptionValue(group, QuireKeys::kKeywords, "");
  int mode = version == 2 ? FolioDocumentMode::PdfA2b : FolioDocumentMode::PdfA1b;
  streamedDocument_ = !path.empty();
  const int created = streamedDocument_ ? FolioCreateStreamedDocument(&document_, mode, path.c_str())
                                        : FolioCreateDocument(&document_, mode);
  if (created == FolioErrorCode::CannotOpenFile) {
    messenger_->error("Cannot open file %s for writing", path.c_str());
    throw QuireErrorCode::BadInput;
  }
  if (created == FolioErrorCode::OutOfMemory) {
    messenger_->error("Cannot create PDF/A document: memory ran out");
    throw QuireErrorCode::Internal;
  }
  if (created != 0 || !document_) {
    messenger_->error("Cannot create PDF/A document (internal error)");
    throw QuireErrorCode::Internal;
  }
  // Information that memory ran out for would be missing from the document
  // without a fault of the job's: the job fails.
  auto failForMemory = [this](int res) {
    if (res != FolioErrorCode::OutOfMemory) return;
    messenger_->error("Cannot create PDF/A document: memory ran out");
    throw QuireErrorCode::Internal;
  };
  int res = SetDocumentInfo(document_, author, title, subject);
  if (res < 0)
    LOG4CPLUS_ERROR(logger_, "Cannot setup PDF/A document information: author = "
                                 << author << ", title = " << title << ", subject = " << subject
                                 << "(res = " << res << ")");
  failForMemory(res);
  res = SetDocumentKeywords(document_, keywords);
  if (res < 0)
    LOG4CPLUS_ERROR(logger_,
                    "Cannot place into the PDF/A document keywords: " << keywords << "(res = " << res << ")");
  failForMemory(res);
}

int SetDocumentInfo(PdfaDoc* document, const std::string& author, const std::string& title,
                    const std::string& subject) {
  struct Entry {
    int type;
    const std::string& text;
  };
  const std::string producer = kProducer;
  const Entry entries[] = {{FolioInfoType::Producer, producer},
                           {FolioInfoType::Creator, producer},
                           {FolioInfoType::Author, author},
                           {FolioInfoType::Title, title},
                           {FolioInfoType::Subject, subject}};
  for (const Entry& entry : entries) {
    if (entry.text.empty()) continue;
    const int res = FolioSetDocumentInfo(document, entry.type, entry.text.c_str());
    if (res != 0) return res;
  }
  return 0;
}

int SetDocumentKeywords(PdfaDoc* document, const std::string& keywords) {
  if (keywords.empty()) return 0;
  return FolioSetDocumentInfo(document, FolioInfoType::Keywords, keywords.c_str());
}

}  // namespace Quire
