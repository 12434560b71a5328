// The run of a job: the parallel page loop and the assembly of the document.
#include "processor.h"

#include <log4cplus/loggingmacros.h>
#include <omp.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <locale>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>

#include "bix_file.h"
#include "logging.h"
#include "messenger.h"
#include "options.h"
#include "pagebuild.h"
#include "quire.h"
#include "steps/preprocess.h"
#include "steps/step_table.h"
#include "thread_state.h"
#include "utilities.h"

namespace Quire {

namespace {

// The page section: the processed count, the built pages, every call into
// the PDF/A writer during the loop, the saving of page images and the OCR
// language table. Shared by every job of the process. The progress section
// of the messenger may be entered while this one is held, never the reverse.
std::mutex& PageSection() {
  static std::mutex section;
  return section;
}

// The options section: the reading of the preprocessing switches and of the
// image choice. Taken alone on a page's own thread, and inside the page
// section when a page's build reads the image choice in its turn; nothing is
// entered while it is held. So the order is the page section, then this one.
std::mutex& OptionsSection() {
  static std::mutex section;
  return section;
}

int Code(QuireErrorCode code) { return static_cast<int>(code); }

// How many pages per thread may start ahead of the first unfinished one.
constexpr int kPagesAheadPerThread = 4;

// How often a page in recognition asks the caller whether to go on.
constexpr std::chrono::milliseconds kAskCallerEvery(200);

// Whether two paths name the same existing file (same device and inode).
bool SameFile(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty() || IsBixImgPath(a) || IsBixImgPath(b)) return false;
  struct stat first;
  struct stat second;
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// The file an output path names, also when it does not exist yet: its
// folder resolved (links, "." and "..") followed by its file name. The path
// itself when the folder cannot be resolved.
std::string ResolvedTarget(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  char* resolved = realpath(folder.c_str(), nullptr);
  if (resolved == nullptr) return path;
  std::string target = resolved;
  std::free(resolved);
  return (target == "/" ? target : target + "/") + path.substr(slash == std::string::npos ? 0 : slash + 1);
}

// Whether two output paths lead to one file: the same existing file, or
// the same name in the same folder however it is spelt.
bool SameTarget(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty() || IsBixImgPath(a) || IsBixImgPath(b)) return false;
  return SameFile(a, b) || ResolvedTarget(a) == ResolvedTarget(b);
}

// The page sizes, in points, that PDF/A allows.
bool PageSizeAllowed(double width, double height) {
  return width >= 3.0 && width <= 14400.0 && height >= 3.0 && height <= 14400.0;
}

// Whether the step is switched on in the preprocessing options.
bool StepEnabled(const Json::Value& group, PreprocStepFunction run) {
  for (const PreprocStep& step : kPreprocSteps)
    if (step.run == run) return GetOptionValue(group, step.key, step.fallback);
  return false;
}

// A resolution from a file's header as the page holder keeps it: a positive
// value is written as text and read back, anything else is none (0).
double HolderDpi(float dpi) {
  if (!(dpi > 0)) return 0.0;
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << dpi;
  std::istringstream in(out.str());
  in.imbue(std::locale::classic());
  double value = 0.0;
  in >> value;
  // Streams that could not allocate say so only in their state: the page
  // would be judged by a resolution it does not have.
  if (!out || in.bad()) throw std::bad_alloc();
  return in ? value : 0.0;
}

// Whether a page of this layout, or the page turned by a quarter (which
// exchanges the pixels of the two axes but not their resolutions), has a
// size PDF/A allows. Deskewing, patching and normalising keep the size; the
// page's size is the one its header declares, also where the margin crop
// would cut dark bands off it: a page declared larger than any document
// page holds is refused before its pixels are asked for.
bool MayFit(const DownscaledLayout& page, bool turns) {
  auto axisFits = [](int pixels, double dpi) {
    return PixelsToPoints(pixels, dpi) <= 14400.0 && PixelsToPoints(pixels, dpi) >= 3.0;
  };
  const int w = page.width;
  const int h = page.height;
  if (axisFits(w, page.xDpi) && axisFits(h, page.yDpi)) return true;
  return turns && axisFits(h, page.xDpi) && axisFits(w, page.yDpi);
}

// True when the header of a file's page (its pixels and resolution) shows
// that no page the enabled steps make of it has a size PDF/A allows; size is
// then the page's size in points as downscaling leaves it, which is the size
// the check after the steps finds when they change nothing else. False when
// the page may fit or its header cannot be read (loading it then says why).
bool OutsidePdfaByHeader(const std::string& path, int index, const Json::Value& preprocOptions,
                         FolioPageSize* size) {
  BixImg layout = {};
  BixImgGuard layoutGuard(&layout);
  ImgFileInfo info = {};
  if (ImgFileReadInfo(&layout, &info, path.c_str(), index) != IMG_OK) return false;
  bool downscales, turns;
  {
    std::lock_guard<std::mutex> section(OptionsSection());
    downscales = StepEnabled(preprocOptions, DownscaleImage);
    turns = StepEnabled(preprocOptions, OrientImage);
  }
  const DownscaledLayout loaded = {layout.width, layout.height, HolderDpi(info.xDpi), HolderDpi(info.yDpi)};
  DownscaledLayout scaled = loaded;
  if (downscales) PlanDownscale(loaded.width, loaded.height, loaded.xDpi, loaded.yDpi, &scaled);
  // A step that fails leaves the page as loaded.
  if (MayFit(loaded, turns) || MayFit(scaled, turns)) return false;
  *size = {PixelsToPoints(scaled.width, scaled.xDpi), PixelsToPoints(scaled.height, scaled.yDpi)};
  return true;
}

// The extension of a path's file name with its dot, or empty text.
std::string ExtensionOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
  return path.substr(dot);
}

}  // namespace

void Processor::fail(int code) {
  int expected = 0;
  if (code == Code(QuireErrorCode::Cancelled)) {
    recorded_.store(code);
  } else {
    recorded_.compare_exchange_strong(expected, code);
  }
  stop_.store(true);
  turns_.wakeAll();
}

Splitter* Processor::threadSplitter() const {
  int slot = omp_get_thread_num();
  return slot >= 0 && slot < slotCount() ? splitters_[static_cast<size_t>(slot)] : nullptr;
}

OcrHelper* Processor::threadOcr() const {
  int slot = omp_get_thread_num();
  return slot >= 0 && slot < static_cast<int>(ocr_.size()) ? ocr_[static_cast<size_t>(slot)].get() : nullptr;
}

int Processor::run(const Json::Value& job) {
  int result = 0;
  std::unique_ptr<StagedOutput> stagedImage;
  builtPages_.clear();
  processed_ = 0;
  stop_.store(false);
  recorded_.store(0);
  languageWarned_.store(false);
  try {
    entries_ = collectInputImages(job);
    std::string documentPath = checkOutputPaths(job, QuireKeys::kOutputPdfaPath);
    std::string imagePath = checkOutputPaths(job, QuireKeys::kOutputImagePath);
    documentName_ = GetFileName(AnsiToUtf8(documentPath));
    imageName_ = GetFileName(AnsiToUtf8(imagePath));
    if (documentPath.empty() && imagePath.empty()) {
      messenger_->error("No output document is specified");
      throw QuireErrorCode::BadInput;
    }
    // The document and the page images written to one file would leave only
    // the one written last: refused before any page is read.
    if (SameTarget(documentPath, imagePath)) {
      messenger_->error("The document and the page images cannot both be written to %s",
                        AnsiToUtf8(documentPath).c_str());
      throw QuireErrorCode::BadInput;
    }
    // An output that is one of the inputs (by another spelling, a symbolic
    // or a hard link) would replace the source image: refused before any
    // page is read.
    for (const std::string& output : {documentPath, imagePath}) {
      for (const PageEntry& entry : entries_) {
        if (!SameFile(output, entry.path)) continue;
        messenger_->error("The output file %s is also an input image", AnsiToUtf8(output).c_str());
        throw QuireErrorCode::BadInput;
      }
    }
    // The page image's format comes from its name: a name of no format the
    // writer makes is refused before any page is worked on.
    if (!imagePath.empty() && !IsBixImgPath(imagePath) && PageImageFormatOf(imagePath) == FILEFMT_AUTO) {
      messenger_->error("Cannot write the image %s: its name must end in .tif, .tiff, .jpg, .jpeg or .png",
                        AnsiToUtf8(imagePath).c_str());
      throw QuireErrorCode::BadInput;
    }

    preprocOptions_ = GetOptionSubtree(job, QuireKeys::kPreprocOptions);
    splitOptions_ = GetOptionSubtree(job, QuireKeys::kSplitOptions);
    ocrOptions_ = GetOptionSubtree(job, QuireKeys::kOcrOptions);
    pdfaOptions_ = GetOptionSubtree(job, QuireKeys::kPdfaOptions);
    // The image choice is read again as each page is built; a value of the
    // wrong kind is refused now, before any page is worked on. So is a
    // recognition group that is no group, which would leave every page
    // without its text.
    if (!documentPath.empty()) {
      ReadImageChoice(pdfaOptions_);
      if (!ocrOptions_.isNull() && !ocrOptions_.isObject())
        throw OptionTypeError::NotAGroup(QuireKeys::kOcrOptions);
    }

    preprocSteps_ = countPreprocSteps(preprocOptions_);
    documentSteps_ = documentPath.empty() ? 0 : 1;
    imageSteps_ = imagePath.empty() ? 0 : 1;
    splitSteps_ = 0;
    ocrSteps_ = 0;
    if (documentSteps_) {
      splitSteps_ = setupSplitters(splitOptions_);
      ocrSteps_ = setupOcr(ocrOptions_);
    }
    const int count = static_cast<int>(entries_.size());
    const int perPage = 1 + preprocSteps_ + splitSteps_ + ocrSteps_ + documentSteps_ + imageSteps_;
    messenger_->setTotal(perPage * count + documentSteps_);
    // The document is written as it grows, beside its target, which it
    // replaces only when the job succeeded.
    insertedPages_ = 0;
    if (documentSteps_) createDocument(pdfaOptions_, GetOptionValue(job, QuireKeys::kOutputPdfaPath, ""));

    // Page images go to a file under a temporary name that replaces the
    // target only when the job succeeded; a caller's image takes each page
    // directly.
    imageTarget_ = imagePath;
    if (imageSteps_ && !IsBixImgPath(imagePath)) {
      stagedImage = std::make_unique<StagedOutput>(imagePath, ExtensionOf(imagePath));
      if (stagedImage->path().empty()) {
        if (stagedImage->error() == ENOMEM) {
          messenger_->error("Cannot open file %s for writing: memory ran out", AnsiToUtf8(imagePath).c_str());
          throw QuireErrorCode::Internal;
        }
        messenger_->error("Cannot open file %s for writing", AnsiToUtf8(imagePath).c_str());
        throw QuireErrorCode::BadInput;
      }
      imageTarget_ = stagedImage->path();
      // A file holds one page: each page saved replaces the one before.
      if (count > 1) messenger_->warning("The image %s will hold only the last page", imageName_.c_str());
    }

    // The team size is this job's own: a num_threads clause, not a change
    // of the calling thread's setting that every later job would inherit.
    const int team = teamSize();

    // Positions are dealt out one at a time in input order to whichever
    // thread is free, so that a slow page holds up no thread but its own. A
    // finished page waits for its turn as a few encoded streams, not as a
    // thread: the window lets each thread run a few pages ahead of the first
    // unfinished one. Saved page images keep the whole page until its turn,
    // so then no page starts more than a team ahead.
    turns_.reset(count, imageSteps_ ? team : kPagesAheadPerThread * team);
    std::atomic<int> dealt{0};
#pragma omp parallel num_threads(team)
    {
      // The thread's first exception, and its first log record, may be
      // memory running out in the middle of a page: their state is made
      // before the first page.
      MakeThreadExceptionState();
      MakeThreadLoggingState();
      for (int position = dealt++; position < count; position = dealt++) processImage(position);
    }

    if (recorded_.load() == Code(QuireErrorCode::Cancelled)) {
      messenger_->error("The process was interrupted by user");
      throw QuireErrorCode::Cancelled;
    }
    // A failed page fails the job: the document would lack it, so nothing
    // is written and files at the output paths stay as they were. The
    // failure is the job's result also when it stopped the other pages
    // before any reached the document.
    result = recorded_.load();
    if (processed_ == 0 && result == 0) {
      messenger_->warning("No pages were processed");
      throw QuireErrorCode::BadInput;
    }
    bool documentSaved = false;
    int saving = 0;  // the writer's result
    if (documentSteps_ && result == 0) {
      std::string target = GetOptionValue(job, QuireKeys::kOutputPdfaPath, "");
      if (streamedDocument_) {
        // Every page went into the document in its turn; the save writes
        // the rest and moves the file over the target.
        saving = FolioSaveDocument(document_, target.c_str());
        documentSaved = saving == 0;
      } else {
        // A page that does not go in leaves the document short: it is not
        // saved.
        int index = 0;
        for (const auto& built : builtPages_) {
          const int inserted = FolioInsertPage(document_, built.second, index++);
          if (saving == 0) saving = inserted;
        }
        StagedOutput staged(Utf8ToAnsi(target));
        if (saving == 0 && !staged.path().empty())
          saving = FolioSaveDocument(document_, AnsiToUtf8(staged.path()).c_str());
        documentSaved = saving == 0 && !staged.path().empty() && staged.commit();
      }
      if (!documentSaved) result = Code(QuireErrorCode::Internal);
    }
    bool imageSaved = false;
    if (stagedImage && result == 0) {
      imageSaved = stagedImage->commit();
      if (!imageSaved) result = Code(QuireErrorCode::Internal);
    }
    // The outputs are complete before the closing messages go out: a
    // cancellation raised by one of them, or memory that runs out while
    // they are sent, comes too late to undo anything, and the result stays
    // what was done.
    try {
      if (documentSteps_) {
        if (documentSaved) {
          messenger_->info("The document %s successfully saved", documentName_.c_str());
        } else if (saving == FolioErrorCode::OutOfMemory) {
          messenger_->error("The document %s is not saved: memory ran out", documentName_.c_str());
        } else {
          messenger_->error("The document %s is not saved", documentName_.c_str());
        }
        messenger_->advance(1);
      }
      if (stagedImage && !imageSaved && recorded_.load() == 0 && (documentSaved || !documentSteps_))
        messenger_->error("The image %s is not saved", imageName_.c_str());
    } catch (...) {
    }
  } catch (QuireErrorCode code) {
    result = Code(code);
  } catch (const OptionTypeError& e) {
    result = Code(QuireErrorCode::BadInput);
    try {
      messenger_->error("%s", e.what());
    } catch (...) {
    }
  } catch (const std::exception& e) {
    result = Code(QuireErrorCode::Internal);
    if (IsOutOfMemory(e)) reportJobOutOfMemory();
  } catch (...) {
    result = Code(QuireErrorCode::Internal);
  }
  cleanup();
  builtPages_.clear();
  entries_.clear();
  return result;
}

// What a processed page leaves for its turn: the page's size and resolution,
// its encoded images, its recognised words and, when page images are saved,
// the page itself. Built on the page's own thread, so that the build in its
// turn needs none of that thread's slots.
struct FinishedPage {
  int position = 0;
  std::string name;  // the page name in UTF-8
  double xDpi = 0;
  double yDpi = 0;
  FolioPageSize size = {0.0f, 0.0f};
  EncodedPage encoded;
  bool choiceRead = false;  // the image choice was read from the options
  bool textLayer = false;   // the thread's OCR bridge was ready: words go on the page
  std::vector<OcrWord> words;
  std::string language;  // the job's OCR language, which the words' own languages fall back on
  std::unique_ptr<BixImgAccess> holder;  // kept only when page images are saved
};

void Processor::reportJobOutOfMemory() {
  // The outputs the job would have written name what is lost; before they
  // are known, the job itself.
  try {
    if (!documentName_.empty()) {
      messenger_->error("The document %s is not saved: memory ran out", documentName_.c_str());
    } else if (!imageName_.empty()) {
      messenger_->error("The image %s is not saved: memory ran out", imageName_.c_str());
    } else {
      messenger_->error("Cannot run the job: memory ran out");
    }
  } catch (...) {
  }
}

void Processor::reportPageOutOfMemory(int position) {
  try {
    messenger_->error("Memory ran out while converting the image %s", pageName(position).c_str());
    return;
  } catch (QuireErrorCode code) {
    fail(Code(code));
    return;
  } catch (...) {
  }
  // The page's name could not be made either: its file's name is taken
  // from the path as it stands, which needs no memory.
  try {
    const PageEntry& entry = entries_[static_cast<size_t>(position)];
    const size_t slash = entry.path.find_last_of('/');
    const char* file = entry.path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
    if (entry.page > 0) {
      messenger_->error("Memory ran out while converting the image %s (page %d)", file, entry.page + 1);
    } else {
      messenger_->error("Memory ran out while converting the image %s", file);
    }
  } catch (QuireErrorCode code) {
    fail(Code(code));
  } catch (...) {
  }
}

template <typename Body>
void Processor::guarded(int position, Body&& body) {
  try {
    body();
  } catch (QuireErrorCode code) {
    fail(Code(code));
  } catch (const std::bad_alloc&) {
    fail(Code(QuireErrorCode::Internal));
    reportPageOutOfMemory(position);
  } catch (const OptionTypeError& e) {
    // Every page would fail alike: the job text is at fault, and it is said
    // once, by the first page that found it.
    int before = 0;
    const bool first = recorded_.compare_exchange_strong(before, Code(QuireErrorCode::BadInput));
    fail(Code(QuireErrorCode::BadInput));
    try {
      if (first) messenger_->error("%s", e.what());
    } catch (...) {
    }
  } catch (const std::exception& e) {
    fail(Code(QuireErrorCode::Internal));
    if (IsOutOfMemory(e)) reportPageOutOfMemory(position);
  } catch (...) {
    fail(Code(QuireErrorCode::Internal));
  }
}

std::string Processor::pageName(int position) const {
  const PageEntry& entry = entries_[static_cast<size_t>(position)];
  if (IsAddressPath(entry.path)) return GetFileName(AnsiToUtf8(entry.path));
  return AnsiToUtf8(PageFileName(entry.path, entry.page));
}

void Processor::processImage(int position) {
  // The position is finished whatever happens, so that the pages after it
  // get their turn; a page that reached its end leaves its build.
  PageTurns::Build build;
  if (!stop_.load() && turns_.admit(position, stop_)) {
    guarded(position, [&] {
      std::shared_ptr<FinishedPage> finished = processPage(position);
      if (finished)
        build = [this, finished] { guarded(finished->position, [&] { buildInTurn(*finished); }); };
    });
  }
  turns_.finish(position, std::move(build));
}

std::shared_ptr<FinishedPage> Processor::processPage(int position) {
  const PageEntry& entry = entries_[static_cast<size_t>(position)];
  std::string file = GetFileName(AnsiToUtf8(entry.path));
  int pages = IsAddressPath(entry.path) ? 1 : ImgFileCountPages(entry.path.c_str());
  if (pages > 1) {
    messenger_->info("Loading the image %s (page %d)...", file.c_str(), entry.page + 1);
  } else {
    messenger_->info("Loading the image %s...", file.c_str());
  }
  // PDF/A allows pages of 3 to 14400 units a side. A page outside that
  // range is left out, as an unreadable page is: one stray thumbnail must
  // not cost the whole document.
  auto outsidePdfa = [this](const std::string& name, const FolioPageSize& size) {
    messenger_->warning(
        "The image %s gives a page of %.6g x %.6g points, outside the 3 to 14400 points "
        "that PDF/A allows",
        name.c_str(), static_cast<double>(size.width), static_cast<double>(size.height));
  };
  const int outstanding = preprocSteps_ + splitSteps_ + ocrSteps_ + documentSteps_ + imageSteps_;
  // A few kilobytes of file may declare a page of gigabytes: a page whose
  // header already rules out every size PDF/A allows is refused before its
  // pixels are decoded. (A caller's image in memory has none to decode.)
  FolioPageSize declared = {0.0f, 0.0f};
  if (documentSteps_ && !IsAddressPath(entry.path) &&
      OutsidePdfaByHeader(entry.path, entry.page, preprocOptions_, &declared)) {
    messenger_->advance(1 + outstanding);
    outsidePdfa(pageName(position), declared);
    return nullptr;
  }
  auto holder = std::make_unique<BixImgAccess>(entry.path, entry.page);
  BixImgAccess& page = *holder;
  std::string name = AnsiToUtf8(page.name());
  messenger_->advance(1);

  if (page.image() == nullptr || page.image()->pixels == nullptr) {
    messenger_->advance(outstanding);
    // A file whose page fails for none of the reasons below is named by
    // its whole path, as an input that gives no page is, with the reason.
    int error = 0;
    std::string reason;
    if (!page.outOfMemory() && !page.tooLarge() && !page.unsupported() && !IsAddressPath(entry.path))
      reason = UnreadableReason(entry.path, "the file is damaged or cut short", &error);
    // A page lost for want of memory is not a fault of its file: the
    // document would lack it, so the job fails.
    if (page.outOfMemory() || error == ENOMEM) {
      fail(Code(QuireErrorCode::Internal));
      messenger_->error("Cannot load image %s: memory ran out", name.c_str());
    } else if (page.tooLarge()) {
      messenger_->warning("The image %s is too large", name.c_str());
    } else if (page.unsupported()) {
      messenger_->warning("Cannot load image %s: its pixel format or colour space is not supported",
                          name.c_str());
    } else if (reason.empty()) {
      messenger_->warning("Cannot load image %s", name.c_str());
    } else {
      std::string path = AnsiToUtf8(entry.path);
      if (pages > 1) path += " (page " + std::to_string(entry.page + 1) + ")";
      messenger_->warning("Cannot load image %s: %s", path.c_str(), reason.c_str());
    }
    return nullptr;
  }
  double xDpi = page.getProperty("xDpi", 0.0);
  double yDpi = page.getProperty("yDpi", 0.0);
  if (xDpi < 300 || yDpi < 300) messenger_->warning("The image %s has low resolution", name.c_str());

  if (preprocSteps_ > 0) {
    messenger_->info("Preprocessing the image %s...", name.c_str());
    preprocess(page, preprocOptions_);
  }
  // A stop (cancel or another page's failure) reaches this page as soon as
  // its current step returns, not only at the next message.
  if (stop_.load()) return nullptr;
  if (page.getProperty("isBlank", false)) {
    messenger_->advance(splitSteps_ + ocrSteps_ + documentSteps_ + imageSteps_);
    messenger_->warning("The image %s is empty and skipped", name.c_str());
    return nullptr;
  }
  // Downscaling gives the page a new resolution.
  xDpi = page.getProperty("xDpi", 0.0);
  yDpi = page.getProperty("yDpi", 0.0);
  // The page's size as the steps left it, checked again for what they
  // changed. Splitting and recognition leave the page image as it is, so
  // this is also the size of the page built from it.
  const FolioPageSize size = {PixelsToPoints(page.image()->width, xDpi),
                              PixelsToPoints(page.image()->height, yDpi)};
  if (documentSteps_ && !PageSizeAllowed(size.width, size.height)) {
    messenger_->advance(splitSteps_ + ocrSteps_ + documentSteps_ + imageSteps_);
    outsidePdfa(name, size);
    return nullptr;
  }
  // The layers of this page never outlive it, also when it fails before
  // they are placed.
  struct LayerCleaner {
    Splitter* splitter;
    ~LayerCleaner() {
      if (splitter) SunderClearLayers(splitter);
    }
  } cleaner{splitSteps_ ? threadSplitter() : nullptr};
  if (splitSteps_) {
    messenger_->info("Splitting the image %s...", name.c_str());
    split(page);
  }
  if (stop_.load()) return nullptr;
  if (ocrSteps_) {
    messenger_->info("Recognizing the image %s...", name.c_str());
    recognize(page);
  }

  auto finished = std::make_shared<FinishedPage>();
  finished->position = position;
  finished->name = name;
  finished->xDpi = xDpi;
  finished->yDpi = yDpi;
  finished->size = size;
  // The page's images are encoded here, on this page's own thread, before
  // its turn: the build only adds the finished streams, so the other pages
  // do not wait on this page's encoders.
  if (documentSteps_ && !stop_.load()) {
    ImageChoice choice;
    try {
      std::lock_guard<std::mutex> section(OptionsSection());
      choice = ReadImageChoice(pdfaOptions_);
      finished->choiceRead = true;
    } catch (const OptionTypeError&) {
      // Options that cannot be read fail the page when it is built, in
      // its turn, as they always have.
    }
    // A bi-level page that is not split goes in as 1 bit. Of a loaded page,
    // only memory can keep that form from being made.
    if (finished->choiceRead) {
      const BixImg* placed = page.placedImage();
      if (placed == nullptr) throw std::bad_alloc();
      finished->encoded.encode(placed, threadSplitter(), xDpi, yDpi, choice);
    }
    OcrHelper* bridge = threadOcr();
    finished->textLayer = bridge && bridge->isReady();
    if (finished->textLayer) {
      finished->words = bridge->words();
      finished->language = bridge->language();
    }
  }
  if (imageSteps_) finished->holder = std::move(holder);
  return finished;
}

void Processor::buildInTurn(FinishedPage& finished) {
  if (stop_.load()) return;
  const int position = finished.position;
  std::lock_guard<std::mutex> section(PageSection());
  ++processed_;
  if (documentSteps_) {
    messenger_->info("Building page %d of the document %s...", position + 1, documentName_.c_str());
    if (!finished.choiceRead) {
      std::lock_guard<std::mutex> options(OptionsSection());
      ReadImageChoice(pdfaOptions_);  // throws the option's error
    }
    bool placed = false;
    PdfaPage* built = buildPage(finished, &placed);
    builtPages_[position] = built;
    // A page that is missing or lacks its image must not pass unnoticed.
    if (built == nullptr) {
      messenger_->warning("Cannot build page %d of the document %s", position + 1, documentName_.c_str());
      messenger_->advance(1 + imageSteps_);
      fail(Code(QuireErrorCode::Internal));
      return;
    } else if (!placed) {
      // A page without its image would pass for a converted one.
      messenger_->advance(1 + imageSteps_);
      fail(Code(QuireErrorCode::Internal));
      if (finished.encoded.outOfMemory()) {
        messenger_->error("The image %s is not placed on page %d of the document %s: memory ran out",
                          finished.name.c_str(), position + 1, documentName_.c_str());
      } else {
        messenger_->error("The image %s is not placed on page %d of the document %s", finished.name.c_str(),
                          position + 1, documentName_.c_str());
      }
      return;
    }
    // A streamed document takes the page now, in reading order, and
    // writes its images and content, so that they leave memory.
    const int inserted = streamedDocument_ ? FolioInsertPage(document_, built, insertedPages_++) : 0;
    if (inserted == FolioErrorCode::OutOfMemory) throw std::bad_alloc();
    if (inserted != 0) {
      messenger_->warning("Cannot write page %d of the document %s", position + 1, documentName_.c_str());
      messenger_->advance(1 + imageSteps_);
      fail(Code(QuireErrorCode::Internal));
      return;
    }
    messenger_->advance(1);
  }
  if (imageSteps_ && finished.holder) {
    messenger_->info("Saving page %d to the image %s...", position + 1, imageName_.c_str());
    // A page image that was not written must not replace the earlier file.
    int saved = finished.holder->save(imageTarget_);
    if (saved == IMG_E_ALLOC) {
      fail(Code(QuireErrorCode::Internal));
      messenger_->error("The image %s is not saved: memory ran out while saving page %d (%s)",
                        imageName_.c_str(), position + 1, finished.name.c_str());
    } else if (saved == IMG_E_LAYOUT) {
      // The caller's image, not the job, is at fault: it must take the page
      // as the steps finished it.
      std::string pageLayout, targetLayout;
      finished.holder->describeTarget(imageTarget_, &pageLayout, &targetLayout);
      fail(Code(QuireErrorCode::BadInput));
      messenger_->error(
          "The image %s is not saved: page %d (%s) is finished at %s, where the caller's image is %s",
          imageName_.c_str(), position + 1, finished.name.c_str(), pageLayout.c_str(), targetLayout.c_str());
    } else if (saved != 0) {
      messenger_->error("The image %s is not saved", imageName_.c_str());
      fail(Code(QuireErrorCode::Internal));
    }
    messenger_->advance(1);
  }
}

void Processor::preprocess(BixImgAccess& page, const Json::Value& group) {
  const auto& kSteps = kPreprocSteps;
  constexpr size_t kCount = kPreprocStepCount;
  bool enabled[kCount];
  {
    std::lock_guard<std::mutex> section(OptionsSection());
    for (size_t i = 0; i < kCount; ++i) enabled[i] = GetOptionValue(group, kSteps[i].key, kSteps[i].fallback);
  }
  for (size_t i = 0; i < kCount; ++i) {
    if (!enabled[i]) continue;
    if (stop_.load()) return;
    int res = kSteps[i].run(page);
    if (res < 0) LOG4CPLUS_ERROR(logger_, kSteps[i].failure << "(res = " << res << ")");
    // A step that could not get its memory leaves a page that is not what
    // the steps make of it: the page fails instead of going on unturned or
    // unstraightened.
    if (res == IMG_E_ALLOC || page.outOfMemory()) throw std::bad_alloc();
    messenger_->advance(kSteps[i].weight);
  }
}

void Processor::split(BixImgAccess& page) {
  double xDpi = page.getProperty("xDpi", 0.0);
  double yDpi = page.getProperty("yDpi", 0.0);
  const BixImg* image = page.image();
  if (splitsColour_ && (image->channels != 3 || page.isBilevel())) {
    LOG4CPLUS_DEBUG(logger_, "The image " << page.name() << " has no colour and is not split");
    messenger_->advance(1);
    return;
  }
  int res = SunderSplit(threadSplitter(), image, xDpi, yDpi);
  if (res < 0) LOG4CPLUS_ERROR(logger_, "Cannot split the input image(res = " << res << ")");
  // A split cut short for want of memory holds only some of the layers.
  if (res == IMG_E_ALLOC) throw std::bad_alloc();
  messenger_->advance(1);
}

void Processor::recognize(BixImgAccess& page) {
  OcrHelper* bridge = threadOcr();
  if (bridge != nullptr) {
    bridge->clear();
    // The region files are needed only while the plug-in reads them: they
    // go as soon as it has answered, also when this page fails or the job
    // is cancelled, instead of waiting for the next page or the end of the
    // job.
    struct RegionCleaner {
      OcrHelper* bridge;
      ~RegionCleaner() { bridge->clear(); }
    } regionCleaner{bridge};
    bool written = true;
    // A region that memory ran out for fails the page: its text would be
    // missing without a fault of the page's.
    auto addRegion = [bridge, &written](const BixImg* region, OcrOffset offset) {
      const int res = bridge->addRegion(region, offset);
      if (res == IMG_E_ALLOC) throw std::bad_alloc();
      written = written && res == IMG_OK;
    };
    // A split page is recognised from the page image the splitter was
    // given, as a page without a split is: its masks lose text that the
    // split leaves in the background or spreads over several layers, and
    // add paper texture that reads as words. The compression mode then
    // changes nothing that a search of the document finds.
    addRegion(page.image(), OcrOffset{0, 0});
    // A region the plug-in cannot read gives no words: the page goes on,
    // but the user learns that its text is missing.
    if (!written)
      messenger_->warning("Text recognition failed for the image %s", AnsiToUtf8(page.name()).c_str());
    // A page can spend seconds in recognition without a message, and the
    // caller answers Cancel only in its callback: while the plug-in works,
    // the caller is asked now and then with a progress message that repeats
    // the current percentage, and a stop (its cancel, or another page's
    // failure) ends the recognition.
    using Clock = std::chrono::steady_clock;
    Clock::time_point asked = Clock::now();
    bridge->recognize([this, &asked]() {
      if (stop_.load()) return true;
      if (Clock::now() - asked < kAskCallerEvery) return false;
      asked = Clock::now();
      try {
        messenger_->message(static_cast<int>(QuireMessageType::Progress), nullptr);
      } catch (QuireErrorCode code) {
        fail(Code(code));
      } catch (...) {
        fail(Code(QuireErrorCode::Internal));
      }
      return stop_.load();
    });
    // The plug-in ran out of memory: the page's text would be missing
    // without a fault of the page's, so the page fails.
    if (bridge->outOfMemory()) throw std::bad_alloc();
    // Said once per job, however many pages and threads meet it; the pages
    // go on without text.
    const std::string& language = bridge->language();
    if (bridge->languageUnavailable() && !languageWarned_.exchange(true)) {
      messenger_->warning("Text recognition is not available for the language %s",
                          language.empty() ? "(none given)" : language.c_str());
    }
    if (bridge->languageTooLong() && !languageWarned_.exchange(true)) {
      messenger_->warning(
          "Text recognition is not available for the language %s: its text of %d bytes is longer than "
          "the OCR plug-in takes",
          language.c_str(), static_cast<int>(language.size()));
    }
    // Words the plug-in recognised but did not answer, and a plug-in that
    // failed, leave the page's text short: each is said for its page, which
    // goes on with the words it got.
    const std::string name = AnsiToUtf8(page.name());
    // A reply the page cannot read whole loses words without a fault of the
    // page's: the page goes on with the words that could be read.
    if (!bridge->unreadable().empty())
      messenger_->warning("The OCR plug-in's reply for the image %s cannot be read: %s", name.c_str(),
                          bridge->unreadable().c_str());
    if (bridge->failed()) {
      messenger_->warning("Text recognition failed for the image %s (the OCR plug-in's result is %d)",
                          name.c_str(), bridge->lastResult());
    } else if (bridge->wordsLeftOut() > 0) {
      messenger_->warning(
          "The text layer lacks %d of the words recognised in the image %s: they did not fit into the OCR "
          "plug-in's reply",
          bridge->wordsLeftOut(), name.c_str());
    } else if (bridge->replyFilled()) {
      messenger_->warning(
          "The text recognised in the image %s may be incomplete: the OCR plug-in's reply fills the %d "
          "bytes it may take",
          name.c_str(), OcrHelper::kReplySize);
    }
  }
  messenger_->advance(1);
}

PdfaPage* Processor::buildPage(FinishedPage& finished, bool* placed) {
  PdfaPage* built = nullptr;
  int res = FolioCreatePage(&built, document_, finished.size);
  if (res < 0) LOG4CPLUS_ERROR(logger_, "Cannot create PDF page(res = " << res << ")");
  if (res == FolioErrorCode::OutOfMemory) throw std::bad_alloc();
  int placing = finished.encoded.place(built, document_);
  LettersLost lost;
  const int refused = finished.textLayer ? AddTextLayer(built, finished.words, finished.xDpi, finished.yDpi,
                                                        finished.language, &lost)
                                         : 0;
  if (refused == FolioErrorCode::OutOfMemory) throw std::bad_alloc();
  // Recognised words that are not on the page must not go unsaid, nor
  // letters that read back as spaces.
  const int recognised = static_cast<int>(finished.words.size());
  if (refused > 0)
    messenger_->warning("%d of the %d words recognised in the image %s are not in the text layer of page %d",
                        refused, recognised, finished.name.c_str(), finished.position + 1);
  // Past the letters it names, the warning says how many more there are.
  const std::string more =
      lost.unnamed.empty() ? std::string() : " and " + std::to_string(lost.unnamed.size()) + " more";
  if (lost.words > 0)
    messenger_->warning(
        "%d of the %d words recognised in the image %s are in the text layer of page %d with a space for "
        "each letter that its code pages cannot show: %s%s",
        lost.words, recognised, finished.name.c_str(), finished.position + 1, lost.letters.c_str(),
        more.c_str());
  if (placed) *placed = res >= 0 && placing == 0;
  return built;
}

}  // namespace Quire
