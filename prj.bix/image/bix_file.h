// Image file I/O of the image library: file formats, the file-properties
// record, path kinds ("mem://" and "dev://" pseudo-paths), format detection,
// reading, writing and the conversions between 1-bit and 8-bit images.
//
// Reading takes two calls: ImgFileReadInfo fills a pixel-less layout (and,
// optionally, the file properties); the caller gives it pixels with
// ImgAllocate(layout, 16) and ImgFileLoad decodes into them. Saving is one
// call, ImgFileSave, with an optional ImgFileInfo that picks format,
// compression, resolution and quality.
//
// Pseudo-paths turn text into pointers: "mem://%p.%lu." names encoded file
// bytes held in memory, "dev://%p" an ImgDevice object. Only code that built
// such a path itself may hand it over; text that comes from a user or a job
// must never reach these functions unchecked.
#ifndef BIX_FILE_H
#define BIX_FILE_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "bix_image.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum ImgFileFormat {
  FILEFMT_AUTO = 0,  // unknown; on saving: take the format from the path
  FILEFMT_TIFF = 1,
  FILEFMT_JPEG = 2,
  FILEFMT_PNG = 3,
  FILEFMT_WEBP = 4  // recognised, never decoded or encoded
} ImgFileFormat;

// Meaningful for TIFF; the JPEG and PNG readers report COMPRESS_NONE.
typedef enum ImgCompression {
  COMPRESS_NONE = 0,
  COMPRESS_LZW = 1,
  COMPRESS_DEFLATE = 2,
  COMPRESS_PACKBITS = 3,
  COMPRESS_JPEG = 4,
  COMPRESS_CCITT_RLE = 5,  // 1-bit only
  COMPRESS_CCITT_G3 = 6,   // 1-bit only
  COMPRESS_CCITT_G4 = 7    // 1-bit only
} ImgCompression;

// Properties of an image file. Reading fills only the fields the format
// knows; the others keep what the caller put there, so clear or preset it.
typedef struct ImgFileInfo {
  int32_t format;       // ImgFileFormat
  int32_t compression;  // ImgCompression
  float xDpi;           // dots per inch, 0 = unknown
  float yDpi;
  int32_t quality;  // JPEG quality 1..100 for saving; 0 = the writer's default
} ImgFileInfo;

// The kind of a path argument, decided by its first six characters.
typedef enum ImgPathKind {
  PATH_FILE = 0,    // a file path handed to the C library or the codec
  PATH_MEMORY = 1,  // "mem://%p.%lu.": encoded bytes in memory
  PATH_DEVICE = 2   // "dev://%p": an ImgDevice object
} ImgPathKind;

int ImgPathKindOf(const char* path);

// Reads the address and length of a memory path. 0 on success; -1 when the
// text is not "mem://ADDRESS.LENGTH" (closing dot optional) or the length
// does not fit an int.
int ImgParseMemoryPath(const char* path, void** data, int* size);

// Writes the memory path of (data, size) into buffer. 0, or -1 when a
// pointer is null or the buffer is too small (64 bytes always suffice).
int ImgFormatMemoryPath(char* buffer, size_t bufferSize, const void* data, size_t size);

// The format of the file a path names: by its first 12 bytes ("II" or
// "MM" 00 2A TIFF, FF D8 JPEG, 89 50 PNG, RIFF....WEBP), else by its
// lower-case extension ("tif", "tiff", "jpg", "jpeg", "png", "webp"). 0 when
// unknown, -1 for null, -2 when memory ran out as the file was opened.
int ImgFileDetectFormat(const char* path);

// Pages of the file: TIFF directories, 1 for JPEG, PNG, WEBP and devices,
// 0 for an unknown format, a negative code on failure.
int ImgFileCountPages(const char* path);
// The most pages of one file that are counted and read; a TIFF file may
// hold more.
#define IMG_FILE_MAX_PAGES 65535

// ImgFileCountPages that also tells whether the list of pages could be read
// to its end: *complete (when not null) is 1, or 0 when the file is damaged
// and only the pages counted could be found (a TIFF file cut off after its
// first pages). *held (when not null) is the number of pages the file holds:
// the result, or more when the file holds more than IMG_FILE_MAX_PAGES.
// Files of other formats are always complete.
int ImgFileCountPagesChecked(const char* path, int* complete, int* held);

// The largest page, in pixels, that reading accepts: enough for A0 at
// 600 dpi (19866 x 28087) with some room. A file that claims more is refused
// before any memory is asked for, since a few kilobytes of compressed data
// (or a forged header) can describe gigabytes of pixels.
#define IMG_FILE_MAX_PIXELS ((int64_t)600000000)

// Fills the layout (no pixels, stride 0) of the page and, when info is not
// null, the properties the format knows. The layout must not hold pixels.
// A page of more than IMG_FILE_MAX_PIXELS pixels gives IMG_E_ALLOC (-2);
// its layout is still filled, so that the caller can name the size. Memory
// that runs out inside a codec also gives IMG_E_ALLOC, on reading and on
// decoding. A page whose samples cannot be handed out for what they are
// (a TIFF's alpha over samples of other than 8 bits, 1-bit samples of more
// than one per pixel, planar colour) gives IMG_E_UNSUPPORTED (-3). A page
// with transparency (a PNG's alpha or transparency chunk, a TIFF's 8-bit
// alpha sample) is laid over white and handed out without it.
int ImgFileReadInfo(BixImg* layout, ImgFileInfo* info, const char* path, int page);
// Decodes the page into image, which must hold pixels of the layout that
// ImgFileReadInfo gave (a larger width or height is accepted; the extra
// pixels are left as they were).
int ImgFileLoad(BixImg* image, const char* path, int page);
// Encodes the image. The format is info->format when info is given and its
// format is not 0, else the one the path's extension names. TIFF files are
// written anew with one page; page plays no further part.
int ImgFileSave(const char* path, const BixImg* image, const ImgFileInfo* info, int page);
int ImgFileReadLayout(BixImg* layout, const char* path, int page);
int ImgFileSaveDefault(const char* path, const BixImg* image, int page);

// 1 when a message of a codec library (libtiff, libpng, libjpeg, OpenJPEG,
// and zlib and the like under them) says that memory ran out, else 0: the
// phrases those libraries use for an allocation that failed ("Out of
// memory", "Insufficient memory", "Not enough memory ...", "Failed to
// allocate ...", "Cannot allocate ...", "No space for ...", libtiff's
// "Insertion in tif_map_dir_... failed" and the like), in any case. A limit
// that a file exceeds is not memory running out. Give the library's own
// text: a file name in it ("Out of memory/page.tif: ...") would match too.
int ImgIsMemoryMessage(const char* message);
// ImgIsMemoryMessage for a message as libtiff hands it to its handlers, a
// format and its arguments. The format is matched, not the formatted text,
// since libtiff's arguments carry file names (a format of only "%s" hands on
// another library's message, libjpeg's or zlib's, and that is matched). The
// checked allocation's "Failed to allocate memory for ..." is matched only
// when it names a request that was made: zero elements, or a size that
// overflows, is a damaged file. args is left as it was.
int ImgIsTiffMemoryMessage(const char* format, va_list args);

// 8-bit grey (src, one channel) to 1-bit (dst, one channel): a value below
// the low byte of threshold gives 0, else 1. dst must be at least as large as
// src; src's extent is converted and other bits of dst are kept.
int ImgPackBits(BixImg* dst, const BixImg* src, int threshold);
// 1-bit (src) to 8-bit grey (dst): 1 gives 255, 0 gives 0. Sizes as above.
int ImgUnpackBits(BixImg* dst, const BixImg* src);

#ifdef __cplusplus
}  // extern "C"

// An application object that stands in for a file behind "dev://%p". Each
// operation returns a BixErr code, which the file functions pass on
// unchanged. The page number and the properties on saving are not passed.
class ImgDevice {
 public:
  virtual int save(const BixImg* image) = 0;
  virtual int load(BixImg* image) = 0;
  virtual int readInfo(BixImg* layout, ImgFileInfo* info) = 0;

 protected:
  ~ImgDevice() = default;
};
#endif

#endif  // BIX_FILE_H
