// The C interface of the PDF/A writer.
#include <podofo/podofo.h>
#include <utf8.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "folio.h"
#include "image_encoding.h"
#include "pdfa_doc.h"
#include "pdfa_font.h"
#include "pdfa_image.h"
#include "pdfa_page.h"

namespace {

// Process-wide state; changed only by FolioInitialize and FolioTerminate.
struct LibraryState {
  bool initialized = false;
  std::string tempDir;
  char reserved = 0;
};

LibraryState& State() {
  static LibraryState state;
  return state;
}

// Runs fn and turns any exception into a result code: nothing thrown by the
// PDF library may cross the C interface. Memory that ran out is told apart,
// since the caller's document is then lost for a reason that is not its
// content's.
template <typename Fn>
int32_t Guarded(const char* function, Fn fn) {
  try {
    return fn();
  } catch (const std::bad_alloc&) {
    return FolioErrorCode::OutOfMemory;
  } catch (const PoDoFo::PdfError& e) {
    // The writer compresses only its own data, where zlib fails for want of
    // memory alone.
    if (e.GetError() == PoDoFo::ePdfError_OutOfMemory || e.GetError() == PoDoFo::ePdfError_Flate)
      return FolioErrorCode::OutOfMemory;
    std::fprintf(stderr, "%s: PDF library error: %s\n", function,
                 PoDoFo::PdfError::ErrorMessage(e.GetError()));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", function, e.what());
  } catch (...) {
    std::fprintf(stderr, "%s: unknown failure\n", function);
  }
  return FolioErrorCode::NullObject;
}

}  // namespace

int32_t FolioInitialize(const char* tempDir, char reserved) {
  LibraryState& state = State();
  if (state.initialized) return FolioErrorCode::NotInitialized;
  return Guarded(__func__, [&] {
    state.tempDir = tempDir ? tempDir : "";
    state.reserved = reserved;
    state.initialized = true;
    return FolioErrorCode::Success;
  });
}

int32_t FolioTerminate(void) {
  LibraryState& state = State();
  if (!state.initialized) return FolioErrorCode::NotInitialized;
  state.initialized = false;
  return FolioErrorCode::Success;
}

int32_t FolioCreateDocument(PdfaDoc** doc, int mode) {
  if (!doc) return FolioErrorCode::BadArgument;
  if (!State().initialized) return FolioErrorCode::NotInitialized;
  if (mode != FolioDocumentMode::PdfA1b && mode != FolioDocumentMode::PdfA2b) return FolioErrorCode::BadMode;
  return Guarded(__func__, [&] {
    *doc = new PdfaDoc(mode);  // owned by the caller's handle until FolioDestroyDocument
    return FolioErrorCode::Success;
  });
}

int32_t FolioCreateStreamedDocument(PdfaDoc** doc, int mode, const char* path) {
  if (!doc || !path || !*path) return FolioErrorCode::BadArgument;
  if (!State().initialized) return FolioErrorCode::NotInitialized;
  if (mode != FolioDocumentMode::PdfA1b && mode != FolioDocumentMode::PdfA2b) return FolioErrorCode::BadMode;
  return Guarded(__func__, [&] {
    auto made = std::make_unique<PdfaDoc>(mode, path);
    // A file the system had no memory to open is memory running out, not a
    // path that cannot take a file.
    if (!made->fileCreated())
      return static_cast<int32_t>(made->fileError() == ENOMEM ? FolioErrorCode::OutOfMemory
                                                              : FolioErrorCode::CannotOpenFile);
    *doc = made.release();  // owned by the caller's handle until FolioDestroyDocument
    return static_cast<int32_t>(FolioErrorCode::Success);
  });
}

int32_t FolioDestroyDocument(PdfaDoc** doc) {
  if (!State().initialized) {
    // A document made before the library was stopped is still its
    // caller's to free, and the partial file of a streamed one must not
    // outlive it.
    if (doc && *doc) {
      PdfaDoc* owned = *doc;
      *doc = nullptr;
      Guarded(__func__, [&] {
        delete owned;
        return FolioErrorCode::Success;
      });
    }
    return FolioErrorCode::NotInitialized;
  }
  if (!doc) return FolioErrorCode::BadArgument;
  if (!*doc) return FolioErrorCode::NullObject;
  PdfaDoc* owned = *doc;
  *doc = nullptr;
  return Guarded(__func__, [&] {
    delete owned;
    return FolioErrorCode::Success;
  });
}

int32_t FolioSetDocumentInfo(PdfaDoc* doc, int infoType, const char* text) {
  if (!text || !*text) return FolioErrorCode::BadArgument;
  if (!State().initialized) return FolioErrorCode::NotInitialized;
  if (!doc) return FolioErrorCode::NullObject;
  return Guarded(__func__, [&] { return doc->setInfo(infoType, text); });
}

int32_t FolioSaveDocument(PdfaDoc* doc, const char* path) {
  if (!path || !*path) return FolioErrorCode::BadArgument;
  if (!State().initialized) return FolioErrorCode::NotInitialized;
  if (!doc) return FolioErrorCode::NullObject;
  return Guarded(__func__, [&] { return doc->save(path); });
}

int32_t FolioCreatePage(PdfaPage** page, PdfaDoc* doc, FolioPageSize size) {
  if (!page) return FolioErrorCode::BadArgument;
  if (!State().initialized) return FolioErrorCode::NotInitialized;
  if (!doc) return FolioErrorCode::NullObject;
  return Guarded(__func__, [&] { return doc->createPage(size, page); });
}

int32_t FolioInsertPage(PdfaDoc* doc, PdfaPage* page, int index) {
  if (!State().initialized) return FolioErrorCode::NotInitialized;
  if (!doc || !page) return FolioErrorCode::NullObject;
  return Guarded(__func__, [&] { return doc->insertPage(page, index); });
}

int32_t FolioCreateImage(PdfaImage** image, PdfaDoc* doc, const BixImg* source, FolioImageParams params) {
  if (!source || !source->pixels) return FolioErrorCode::BadArgument;
  if (!State().initialized) return FolioErrorCode::NotInitialized;
  if (!doc) return FolioErrorCode::NullObject;
  if (!image) return FolioErrorCode::BadArgument;
  return Guarded(__func__, [&] { return doc->createImage(source, params, image); });
}

int32_t FolioEncodeImage(FolioEncodedImage** encoded, const BixImg* source, FolioImageParams params) {
  if (!encoded) return FolioErrorCode::BadArgument;
  *encoded = nullptr;
  if (!source || !source->pixels) return FolioErrorCode::BadArgument;
  if (!State().initialized) return FolioErrorCode::NotInitialized;
  return Guarded(__func__, [&] {
    if (!folio::CanEncode(source, params)) return static_cast<int32_t>(FolioErrorCode::NullObject);
    auto made = std::make_unique<FolioEncodedImage>();
    // A failed encoder leaves an image without data, as FolioCreateImage
    // does; a lack of memory is told apart, since the caller's page is then
    // lost for a reason that is not the image's.
    if (folio::EncodeImage(source, params, made.get()) == FolioErrorCode::OutOfMemory)
      return static_cast<int32_t>(FolioErrorCode::OutOfMemory);
    *encoded = made.release();
    return static_cast<int32_t>(FolioErrorCode::Success);
  });
}

int32_t FolioCreateEncodedImage(PdfaImage** image, PdfaDoc* doc, FolioEncodedImage** encoded) {
  if (!State().initialized) return FolioErrorCode::NotInitialized;
  if (!image || !encoded) return FolioErrorCode::BadArgument;
  std::unique_ptr<FolioEncodedImage> owned(*encoded);
  *encoded = nullptr;
  if (!doc || !owned) return FolioErrorCode::NullObject;
  return Guarded(__func__, [&] { return doc->addImage(std::move(*owned), image); });
}

int32_t FolioDestroyEncodedImage(FolioEncodedImage** encoded) {
  if (!encoded) return FolioErrorCode::BadArgument;
  delete *encoded;
  *encoded = nullptr;
  return FolioErrorCode::Success;
}

int32_t FolioAddImage(PdfaPage* page, PdfaImage* image, FolioImagePlacement place) {
  if (!State().initialized) return FolioErrorCode::NotInitialized;
  if (!page || !image) return FolioErrorCode::NullObject;
  return Guarded(__func__, [&] { return page->addImage(image, place, nullptr); });
}

int32_t FolioAddImageWithMask(PdfaPage* page, PdfaImage* image, PdfaImage* mask, FolioImagePlacement place) {
  if (!State().initialized) return FolioErrorCode::NotInitialized;
  if (!page || !image || !mask) return FolioErrorCode::NullObject;
  return Guarded(__func__, [&] { return page->addImage(image, place, mask); });
}

int32_t FolioAddText(PdfaPage* page, const char* text, int languageIndex, int fontKind,
                     FolioTextPlacement place) {
  if (!State().initialized) return FolioErrorCode::NotInitialized;
  if (!page) return FolioErrorCode::NullObject;
  if (!text) return FolioErrorCode::BadArgument;
  return Guarded(__func__, [&] { return page->addText(text, languageIndex, fontKind, place); });
}

int32_t FolioCountUnencodableCharacters(const char* text, int languageIndex) {
  if (!text) return FolioErrorCode::BadArgument;
  const int codePage = folio::CodePageIndex(folio::CodePageOfLanguage(languageIndex));
  if (codePage < 0) return FolioErrorCode::NullObject;
  const char* end = text + std::strlen(text);
  if (!utf8::is_valid(text, end)) return FolioErrorCode::BadArgument;
  int32_t missing = 0;
  for (const char* at = text; at != end;) {
    const uint32_t code = utf8::unchecked::next(at);
    // A character beyond the first plane takes two code units, neither of
    // which any code page has.
    if (code > 0xFFFF || !folio::CodePageHas(codePage, static_cast<char16_t>(code))) ++missing;
  }
  return missing;
}
