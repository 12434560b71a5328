// Folio: the PDF/A writer. A flat C interface that builds PDF/A-1b or
// PDF/A-2b documents: document information with its XMP mirror, the sRGB
// output intent, pages with placed images (CCITT G4, JBIG2, JPEG, JPEG 2000),
// stencil masks and an invisible text layer.
//
// Calling order: FolioInitialize once per process; per output file
// FolioCreateDocument, FolioSetDocumentInfo, then per page FolioCreatePage,
// FolioCreateImage + FolioAddImage / FolioAddImageWithMask, FolioAddText;
// FolioInsertPage for every page in reading order; FolioSaveDocument;
// FolioDestroyDocument (also after a failure); FolioTerminate at the end.
//
// Every function returns 0 or a negative FolioErrorCode. No exception leaves
// these functions: a failure inside the PDF library is reported as
// FolioErrorCode::NullObject (-4), and memory that runs out (in this library,
// the PDF library, FreeType as a document starts its font cache, or zlib
// compressing the writer's own data) as FolioErrorCode::OutOfMemory (-2),
// which every function below that makes or changes something can return.
// The library has no locks: all calls on one document must come from one
// thread at a time.
#ifndef FOLIO_H
#define FOLIO_H

#include <stdint.h>

#include "bix_image.h"

#ifdef __cplusplus
class PdfaDoc;
class PdfaPage;
class PdfaImage;
struct FolioEncodedImage;
#else
typedef struct PdfaDoc PdfaDoc;
typedef struct PdfaPage PdfaPage;
typedef struct PdfaImage PdfaImage;
typedef struct FolioEncodedImage FolioEncodedImage;
#endif

#ifdef __cplusplus
// Result codes.
struct FolioErrorCode {
  enum : int32_t {
    Success = 0,
    BadArgument = -1,
    OutOfMemory = -2,
    BadMode = -3,
    NullObject = -4,
    CannotOpenFile = -5,
    NotInitialized = -7
  };
};

// Conformance of a document.
struct FolioDocumentMode {
  enum : int32_t { PdfA1b = 0, PdfA2b = 1 };
};

// Entries of the document information.
struct FolioInfoType {
  enum : int32_t { Keywords = 0, Producer = 1, Creator = 2, Subject = 3, Author = 4, Title = 5 };
};

// Encodings of an image object.
struct FolioImageKind {
  enum : int32_t { CcittG4 = 4, Jbig2 = 5, Jpeg = 6, Jpx = 7 };
};

extern "C" {
#endif

// Lengths are PDF points (1/72 inch).
typedef struct FolioPageSize {
  float width;
  float height;
} FolioPageSize;

// A rectangle on the page: x from the left edge, y from the top edge down to
// the rectangle's top.
typedef struct FolioImagePlacement {
  float x;
  float y;
  float width;
  float height;
} FolioImagePlacement;

// A text line from (x0, y0) to (x1, y1), y measured down from the top edge,
// and the height of the text.
typedef struct FolioTextPlacement {
  float x0;
  float y0;
  float x1;
  float y1;
  float height;
} FolioTextPlacement;

// kind: FolioImageKind; quality: 1..100 for JPEG and JPEG 2000.
typedef struct FolioImageParams {
  int32_t kind;
  int32_t quality;
} FolioImageParams;

// Initialises the library once per process. tempDir: folder for temporary
// files (null or empty: the system's temporary folder). Returns -7 when the
// library is already initialised, -2 when memory ran out (the library is
// then not initialised).
int32_t FolioInitialize(const char* tempDir, char reserved);

// Ends the library; -7 when it is not initialised.
int32_t FolioTerminate(void);

// Creates a document. mode: FolioDocumentMode (0 PDF/A-1b, 1 PDF/A-2b).
// Results: -1 doc null, -7 not initialised, -3 bad mode, -4 creation failed,
// -2 memory ran out.
int32_t FolioCreateDocument(PdfaDoc** doc, int mode);

// Creates a document that is written as it grows, so that memory holds only
// what the pages in progress need. The file is a new hidden file beside path
// (UTF-8), which replaces path only when FolioSaveDocument completes;
// destroying the document unsaved removes it and leaves path as it was.
// Differences from a document of FolioCreateDocument:
// - FolioInsertPage writes the page's images and content at once; the page
//   takes no more images or text (-4), and images drawn on it cannot be
//   drawn with another mask later (-4).
// - Pages are best inserted in reading order as they are finished;
//   positions before the last one still work, since the page order is
//   written at the save.
// - FolioSaveDocument takes the same path and saves once: another path
//   gives -1, a second save -4.
// Results: -1 doc null or path null or empty, -7 not initialised, -3 bad
// mode, -5 no file can be made beside path, -4 creation failed, -2 memory
// ran out, also where the system had no memory to open the file (no file
// is left beside path).
int32_t FolioCreateStreamedDocument(PdfaDoc** doc, int mode, const char* path);

// Deletes a document with its pages, images and fonts and sets *doc to null.
// Results: -7 not initialised, -1 doc null, -4 *doc null.
int32_t FolioDestroyDocument(PdfaDoc** doc);

// Sets one information entry (FolioInfoType) from UTF-8 text. Results: -1
// text null or empty, -7 not initialised, -4 doc null, -2 memory ran out; an
// infoType outside 0..5 changes nothing and returns 0.
int32_t FolioSetDocumentInfo(PdfaDoc* doc, int infoType, const char* text);

// Writes the document to path (UTF-8). Results: -1 path null or empty, -7 not
// initialised, -4 doc null or writing failed, -5 the file cannot be opened
// for writing, -2 memory ran out (path is then left as it was). A document
// may be saved again.
int32_t FolioSaveDocument(PdfaDoc* doc, const char* path);

// Creates a page owned by the document, not yet in the page order. Results:
// -1 page null, -7 not initialised, -4 doc null or a size not above 0, -2
// memory ran out.
int32_t FolioCreatePage(PdfaPage** page, PdfaDoc* doc, FolioPageSize size);

// Puts a page at position index (0-based) of the page order. Results: -7 not
// initialised, -4 doc or page null, -1 index above the number of pages, -2
// memory ran out. A negative index inserts nothing and returns 0.
int32_t FolioInsertPage(PdfaDoc* doc, PdfaPage* page, int index);

// Creates an image object from a 1-bit or 8-bit unsigned image with 1 or 3
// channels. Results: -1 source null or without pixels, -7 not initialised,
// -4 doc null, -1 image null, -4 bad kind or bad source, -2 memory ran out.
// An encoding failure does not fail this call: drawing the image then
// returns -4.
int32_t FolioCreateImage(PdfaImage** image, PdfaDoc* doc, const BixImg* source, FolioImageParams params);

// Encodes an image object apart from any document, entirely in memory: the
// heavy part of FolioCreateImage. Needs no document and touches no shared
// state, so any thread may call it at any time, also while another thread
// works on a document. Sources and kinds as FolioCreateImage. Results: -1
// encoded null, source null or without pixels, -7 not initialised, -4 bad
// kind or bad source (*encoded stays null), -2 memory ran out while
// encoding (*encoded stays null). Any other encoding failure does not fail
// this call: the image made from it holds no data and drawing it returns
// -4. The caller owns *encoded until FolioCreateEncodedImage or
// FolioDestroyEncodedImage.
int32_t FolioEncodeImage(FolioEncodedImage** encoded, const BixImg* source, FolioImageParams params);

// Adds an encoded image to the document as an image object, as
// FolioCreateImage does with the same source; the call takes over *encoded
// and sets it to null, also when it fails. Results: -7 not initialised, -1
// image or encoded null, -4 doc or *encoded null or the PDF library failed,
// -2 memory ran out.
int32_t FolioCreateEncodedImage(PdfaImage** image, PdfaDoc* doc, FolioEncodedImage** encoded);

// Deletes an encoded image that was not added and sets *encoded to null.
// Results: -1 encoded null; 0 also when *encoded is already null.
int32_t FolioDestroyEncodedImage(FolioEncodedImage** encoded);

// Draws an image into a rectangle of the page. Results: -7, -4 page or image
// null or the image holds no data, -2 memory ran out.
int32_t FolioAddImage(PdfaPage* page, PdfaImage* image, FolioImagePlacement place);

// As FolioAddImage, with mask attached to image as its stencil mask (only for
// images made from an 8-bit source). -4 also when such an image's mask holds
// no data (its encoding failed): nothing is drawn.
int32_t FolioAddImageWithMask(PdfaPage* page, PdfaImage* image, PdfaImage* mask, FolioImagePlacement place);

// Writes one word of UTF-8 text invisibly along a line. languageIndex selects
// the code page; fontKind must be 0. Results: -7, -4 page null or no font,
// -1 empty or invalid UTF-8 text, a degenerate line, a placement with a
// number that is not finite or a height that is not positive, or one whose
// text operators would need a number beyond +-32767 (a real of PDF/A-1),
// -2 memory ran out.
int32_t FolioAddText(PdfaPage* page, const char* text, int languageIndex, int fontKind,
                     FolioTextPlacement place);

// Counts the characters of a UTF-8 text that the code page of languageIndex
// has no byte for: FolioAddText writes each of them as a space. Romanian's
// letters with a comma below count as written where the code page has their
// twins with a cedilla, which FolioAddText writes in their place. Results:
// the count (0 when the code page holds every character), -1 text null or
// not valid UTF-8, -4 a language index without a code page. Needs no
// document, touches no shared state and may be called from any thread.
int32_t FolioCountUnencodableCharacters(const char* text, int languageIndex);

#ifdef __cplusplus
}
#endif

#endif
