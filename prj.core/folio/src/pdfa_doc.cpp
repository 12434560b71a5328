#include "pdfa_doc.h"

#include <fcntl.h>
#include <podofo/podofo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <random>

#include "pdfa_font.h"
#include "pdfa_image.h"
#include "pdfa_page.h"
#include "staged_file.h"

using namespace PoDoFo;

namespace {

// The streamed document keeps its catalog to itself; the writer adds the
// output intent and the metadata stream to it.
class StreamedPdf : public PdfStreamedDocument {
 public:
  using PdfDocument::GetCatalog;
  using PdfStreamedDocument::PdfStreamedDocument;
};

EPdfVersion VersionOf(int mode) {
  return mode == FolioDocumentMode::PdfA2b ? ePdfVersion_1_7 : ePdfVersion_1_4;
}

// Makes the PDF library's document. It starts FreeType for its font cache
// as it makes one, and FreeType fails to start only for want of memory: that
// failure is reported as memory running out, not as a failure of the PDF
// library.
template <typename Make>
auto MakeDocument(Make make) -> decltype(make()) {
  try {
    return make();
  } catch (const PdfError& e) {
    if (e.GetError() == ePdfError_FreeType) throw std::bad_alloc();
    throw;
  }
}

}  // namespace

PdfaDoc::PdfaDoc(int mode) : mode_(mode) {
  auto pdf = MakeDocument([] { return std::make_unique<PdfMemDocument>(); });
  pdf->SetPdfVersion(VersionOf(mode));
  pdf->SetWriteMode(ePdfWriteMode_Clean);
  pdf_ = std::move(pdf);
}

PdfaDoc::PdfaDoc(int mode, const char* target) : target_(target), mode_(mode) {
  fd_ = folio::CreateStagedFile(target_, &staged_);
  if (fd_ < 0) {
    fileError_ = errno;
    return;
  }
  try {
    device_ = std::make_unique<folio::CheckedFileDevice>(fd_);
    // The streamed document writes the file header now and every stream
    // when it is filled; what stays in memory is the dictionaries.
    pdf_ = MakeDocument([&] {
      return std::make_unique<StreamedPdf>(device_.get(), VersionOf(mode), nullptr, ePdfWriteMode_Clean);
    });
  } catch (...) {
    dropStagedFile();
    throw;
  }
}

PdfaDoc::~PdfaDoc() {
  // Pages first: their painters still write into the PDF document.
  pages_.clear();
  images_.clear();
  fonts_.clear();
  fontsTimes_.clear();
  // An unsaved streamed document is abandoned: nothing more reaches its
  // file, which is removed.
  if (device_ && !saved_) device_->abandon();
  pdf_.reset();
  device_.reset();
  if (!saved_) dropStagedFile();
}

PdfVecObjects& PdfaDoc::objects() { return *pdf_->GetObjects(); }

PdfObject* PdfaDoc::catalog() {
  return streamed() ? static_cast<StreamedPdf&>(*pdf_).GetCatalog()
                    : static_cast<PdfMemDocument&>(*pdf_).GetCatalog();
}

void PdfaDoc::dropStagedFile() {
  if (device_) device_->abandon();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!staged_.empty()) ::unlink(staged_.c_str());
  staged_.clear();
}

int PdfaDoc::createPage(FolioPageSize size, PdfaPage** page) {
  if (!(size.width > 0.0f) || !(size.height > 0.0f)) return FolioErrorCode::NullObject;
  pages_.push_back(std::make_unique<PdfaPage>(this, size));
  *page = pages_.back().get();
  return FolioErrorCode::Success;
}

int PdfaDoc::insertPage(PdfaPage* page, int index) {
  // A page of another document would drag foreign objects into this file.
  if (page->doc() != this) return FolioErrorCode::NullObject;
  const int count = pdf_->GetPagesTree()->GetTotalNumberOfPages();
  if (index > count) return FolioErrorCode::BadArgument;
  if (index < 0) return FolioErrorCode::Success;
  // A page listed twice in the page tree makes the file unreadable.
  if (page->inserted()) return FolioErrorCode::BadArgument;
  pdf_->GetPagesTree()->InsertPage(index - 1, page->pdfPage()->GetObject());
  page->setInserted();
  // A streamed document writes the page's images and content now; the page
  // takes no more content.
  if (streamed()) page->finish();
  return FolioErrorCode::Success;
}

int PdfaDoc::save(const char* path) {
  if (streamed()) return saveStreamed(path);
  // Probe: the path must take a file, found out without truncating an
  // existing one, so that an unwritable path fails before the document
  // changes and a failed save keeps the earlier file.
  struct stat existing;
  const bool existed = ::stat(path, &existing) == 0;
  const int probe = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (probe < 0) return FolioErrorCode::CannotOpenFile;
  ::close(probe);
  auto dropNew = [&] {
    if (!existed) ::unlink(path);
  };

  for (auto& page : pages_) page->finish();
  writeOutputIntent();
  writeMetadata();
  // The whole file is made in memory and written with every write, the
  // flush to the disk and the close checked: a full disk must not leave a
  // truncated document that looks saved.
  std::string bytes;
  {
    PdfRefCountedBuffer buffer;
    PdfOutputDevice device(&buffer);
    static_cast<PdfMemDocument&>(*pdf_).Write(&device);
    bytes.assign(buffer.GetBuffer(), device.GetLength());
  }
  makeTrailerIdUnique(bytes);

  // The bytes go to a new file beside the target, which replaces it only
  // once complete.
  std::string staged;
  const int fd = folio::CreateStagedFile(path, &staged);
  if (fd < 0) {
    dropNew();
    return FolioErrorCode::CannotOpenFile;
  }
  bool ok = folio::WriteAllAt(fd, bytes.data(), bytes.size(), 0);
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(staged.c_str(), path) == 0;
  if (!ok) {
    ::unlink(staged.c_str());
    dropNew();
    return FolioErrorCode::NullObject;
  }
  return FolioErrorCode::Success;
}

int PdfaDoc::saveStreamed(const char* path) {
  // The file was chosen when the document was made, and it is written once.
  if (target_ != path) return FolioErrorCode::BadArgument;
  if (saved_ || fd_ < 0) return FolioErrorCode::NullObject;
  bool ok = false;
  try {
    for (auto& page : pages_) page->finish();
    // Images made but never drawn are still objects of the file.
    for (auto& image : images_) image->writeData();
    writeOutputIntent();
    writeMetadata();
    // Writes what is still in memory (dictionaries, page tree, catalog,
    // information), the cross-reference table and the trailer.
    static_cast<PdfStreamedDocument&>(*pdf_).Close();
    device_->Flush();
    ok = !device_->failed() && patchTrailerIdInFile();
  } catch (...) {
    dropStagedFile();
    throw;
  }
  ok = ok && ::fsync(fd_) == 0;
  const int closed = ::close(fd_);
  fd_ = -1;
  ok = ok && closed == 0 && ::rename(staged_.c_str(), target_.c_str()) == 0;
  if (!ok) {
    dropStagedFile();
    return FolioErrorCode::NullObject;
  }
  staged_.clear();
  saved_ = true;
  return FolioErrorCode::Success;
}

// The trailer sits in the last bytes of the written file: they are read
// back, given the document's own identifiers and written again in place.
bool PdfaDoc::patchTrailerIdInFile() {
  const std::size_t length = device_->GetLength();
  const std::size_t tailSize = length < 4096 ? length : 4096;
  std::string file(tailSize, '\0');
  const off_t start = static_cast<off_t>(length - tailSize);
  std::size_t got = 0;
  while (got < tailSize) {
    const ssize_t n = ::pread(fd_, &file[got], tailSize - got, start + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  makeTrailerIdUnique(file);
  return folio::WriteAllAt(fd_, file.data(), file.size(), start);
}

// The PDF library derives the trailer /ID from the Info dictionary only, so
// two documents with the same information would share it. Both halves are
// rewritten in place from the document's own identifiers; the hexadecimal
// strings keep their length, so no offset in the file moves. file holds the
// whole written document.
void PdfaDoc::makeTrailerIdUnique(std::string& file) const {
  const std::size_t tailSize = file.size() < 4096 ? file.size() : 4096;
  const std::size_t tailStart = file.size() - tailSize;
  std::string tail = file.substr(tailStart);

  const std::size_t trailer = tail.rfind("trailer");
  std::size_t pos = trailer == std::string::npos ? trailer : tail.find("/ID", trailer);
  const std::string ids[2] = {documentId_, instanceId_};
  for (int i = 0; i < 2 && pos != std::string::npos; ++i) {
    const std::size_t open = tail.find('<', pos);
    const std::size_t close = open == std::string::npos ? open : tail.find('>', open);
    if (close == std::string::npos) break;
    std::string hex;
    for (char c : ids[i]) {
      if (c != '-') hex += c;
    }
    std::string& target = tail;
    for (std::size_t k = open + 1, j = 0; k < close; ++k, ++j) {
      target[k] = j < hex.size() ? hex[j] : '0';
    }
    pos = close + 1;
  }
  file.replace(tailStart, tail.size(), tail);
}
