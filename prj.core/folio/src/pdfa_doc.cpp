#include "pdfa_doc.h"

#include <fcntl.h>
#include <podofo/podofo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "pdfa_font.h"
#include "pdfa_image.h"
#include "pdfa_page.h"

using namespace PoDoFo;

PdfaDoc::PdfaDoc(int mode) : mode_(mode) {
  pdf_ = std::make_unique<PdfMemDocument>();
  pdf_->SetPdfVersion(mode == FolioDocumentMode::PdfA2b ? ePdfVersion_1_7 : ePdfVersion_1_4);
  pdf_->SetWriteMode(ePdfWriteMode_Clean);
}

PdfaDoc::~PdfaDoc() {
  // Pages first: their painters still write into the PDF document.
  pages_.clear();
  images_.clear();
  fonts_.clear();
  fontsTimes_.clear();
  pdf_.reset();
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
  return FolioErrorCode::Success;
}

namespace {

// Writes all bytes to fd, going on after short writes; false on any error.
bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// The folder part of a path, ending in "/"; "./" when it has none.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

}  // namespace

int PdfaDoc::save(const char* path) {
  // Probe: the path must take a file, found out without truncating an
  // existing one, so that an unwritable path fails before the document
  // changes and a failed save keeps the earlier file.
  struct stat existing;
  const bool existed = ::stat(path, &existing) == 0;
  const int probe = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (probe < 0) return FolioErrorCode::CannotOpenFile;
  ::close(probe);
  const mode_t mode = existed ? (existing.st_mode & 07777) : 0;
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
    pdf_->Write(&device);
    bytes.assign(buffer.GetBuffer(), device.GetLength());
  }
  makeTrailerIdUnique(bytes);

  // The bytes go to a new file beside the target, which replaces it only
  // once complete.
  std::string staged;
  int fd = -1;
  std::random_device seed;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    char name[24];
    std::snprintf(name, sizeof(name), ".folio%08x", static_cast<unsigned>(seed()));
    staged = FolderOf(path) + name;
    // A new file gets the permissions of any new file (0666 less the umask).
    fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    dropNew();
    return FolioErrorCode::CannotOpenFile;
  }
  if (existed) ::fchmod(fd, mode);
  bool ok = WriteAll(fd, bytes.data(), bytes.size());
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
