// The page holder of the conversion job: one page image normalised to 8-bit
// grey or colour, its converted variants, its named properties, its display
// name, and whether the page is bi-level.
#ifndef QUIRE_IMGACCESS_H
#define QUIRE_IMGACCESS_H

#include <log4cplus/logger.h>

#include <locale>
#include <map>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bix_file.h"
#include "bix_image.h"

namespace Quire {

// True when the path names a caller's image in memory: "biximg://%p.%p.",
// the addresses of a BixImg and of an ImgFileInfo record (which may be null).
bool IsBixImgPath(const std::string& path);
// True when the path names an object by its address: a "biximg://" path, or
// one of the image library's "mem://" and "dev://" pseudo-paths. Such a path
// from a job is never handed to the image library: only registered
// "biximg://" images are read, anything else is refused before any read.
bool IsAddressPath(const std::string& path);
// Reads the two addresses of a "biximg://%p.%p." path. The record address
// may be written as 0 or, as the C library prints a null pointer, "(nil)".
// False also when the image, with that record, is not registered.
bool ParseBixImgPath(const std::string& path, BixImg** image, ImgFileInfo** info);
// The format in which a page image is written to a file path: TIFF for the
// endings .tif and .tiff, JPEG for .jpg and .jpeg, PNG for .png, in any case;
// FILEFMT_AUTO (none) for any other ending or none.
int PageImageFormatOf(const std::string& path);
// The name of a page of an image file, as messages give it: the file name,
// followed by " (page N)" unless the file holds exactly one page.
std::string PageFileName(const std::string& path, int page);

class BixImgAccess {
 public:
  // Loads the page of the source (a file path or a "biximg://" path); check
  // image() afterwards.
  BixImgAccess(const std::string& path, int page);
  virtual ~BixImgAccess();
  BixImgAccess(const BixImgAccess&) = delete;
  BixImgAccess& operator=(const BixImgAccess&) = delete;

  // Replaces everything by the page read from the source. A page that cannot
  // be read, or whose pixel format is not 1-bit grey, 8-bit grey, 8-bit
  // colour or 8-bit colour with a fourth channel, leaves no image.
  void load(const std::string& path, int page);
  // The page image (TYP_UINT8 with 1 or 3 channels), or null.
  BixImg* image() const { return current_.get(); }
  // The page image in the given element type and channel count: the image
  // itself when it already is, else a converted copy kept until the image is
  // replaced. Null without an image or for a channel count below 1.
  BixImg* getImage(ImgElementType type, int channels);
  // Takes a pixel copy of the image as the new page image; the old one and
  // every converted copy are freed. The reason goes to the debug log.
  void setImage(const BixImg* image, const std::string& reason);
  // Takes over the pixels of an image the caller allocated as the new page
  // image, without copying them; the caller's descriptor is left empty.
  void adoptImage(BixImg* image, const std::string& reason);
  // The page image for changing its pixels in place: the converted copies
  // are freed first. Null without an image.
  BixImg* changeImage(const std::string& reason);
  // Keeps the region of the page image (which must lie inside it) as the
  // page image, its rows moved to the start of the pixel block instead of
  // copied into a new one; the converted copies are cut to the same region.
  void cropImage(int x, int y, int width, int height, const std::string& reason);

  // True when the page is black and white only: its source was a 1-bit page
  // or held only black and white samples, or the page image holds only
  // black and white now. The preprocessing steps work on the 8-bit form and
  // may leave grey along edges (downscaling, normalising); such a page is
  // still bi-level.
  bool isBilevel() const;
  // The image that goes into the document: for a bi-level page its 1-bit
  // form (grey 128 and above is white), made once per page image; else the
  // page image itself. Null without an image or when packing fails.
  const BixImg* placedImage();

  // The newest value of a property converted to T, or the default when the
  // key has no value or its text does not read as T.
  template <typename T>
  T getProperty(const std::string& key, const T& defaultValue) const;
  // Every value of a property, oldest first.
  std::vector<std::string> getPropertyValues(const std::string& key) const;
  // Appends a value, written with a text stream's default formatting in the
  // C locale (300.0 becomes "300").
  template <typename T>
  void setProperty(const std::string& key, const T& value, const std::string& reason);

  // Writes the page image to a file (in the format PageImageFormatOf gives)
  // or into a "biximg://" target with its resolution record; returns the
  // image library's result code: 0 for a registered "biximg://" target,
  // IMG_E_LAYOUT for one whose image has another layout than the page (its
  // pixels and record untouched), IMG_E_FILE for one that is not registered,
  // for a file path without a format and for a "mem://" or "dev://" path.
  int save(const std::string& path) const;
  // The layout in which save() writes the page into the caller's image at a
  // "biximg://" path, and that image's layout, as messages name them
  // ("2480 x 3508 pixels of 1 channel, TYP_UINT8"); false when the path
  // names no registered image.
  bool describeTarget(const std::string& path, std::string* page, std::string* target) const;
  std::string name() const { return name_; }
  // True when the last load found a page larger than the image library's
  // pixel limit and refused it before asking for its memory.
  bool tooLarge() const { return tooLarge_; }
  // True when memory ran out for the page: its load, a converted copy, a
  // replacement of its image or its 1-bit form could not be allocated. The
  // page is then not what the steps made of it.
  bool outOfMemory() const { return outOfMemory_; }
  // True when the last load found a layout or colour space the image
  // library does not read (IMG_E_UNSUPPORTED).
  bool unsupported() const { return unsupported_; }
  // Frees the image and its variants and forgets properties and name.
  void release();

 private:
  struct ImageDeleter {
    void operator()(BixImg* image) const;
  };
  using ImagePtr = std::unique_ptr<BixImg, ImageDeleter>;

  static ImagePtr NewImage();
  void setPropertyText(const std::string& key, const std::string& text, const std::string& reason);
  // True when rc is IMG_OK; notes a failed allocation as memory running out.
  bool allocated(int rc) const;
  bool loadFromMemory(const std::string& path);
  bool loadFromFile(const std::string& path, int page);
  void normalise();
  ImagePtr makeVariant(ImgElementType type, int channels) const;
  const BixImg* packedImage() const;
  // Drops the 1-bit form and, unless the caller brought them up to date, the
  // converted copies of the page image, and logs its change.
  void imageChanged(const std::string& reason, bool variantsKept = false);
  int saveBilevel(const std::string& path, const ImgFileInfo& info) const;
  // The form of the page that save() copies into a caller's image: the
  // page's bits for a 1-bit image when the page is bi-level (null when
  // memory for them ran out), else the page image.
  const BixImg* imageFor(const BixImg* target) const;

  ImagePtr current_;
  log4cplus::Logger logger_;
  std::map<std::pair<int, int>, ImagePtr> variants_;
  std::map<std::string, std::vector<std::string>> properties_;
  std::string name_;
  bool tooLarge_ = false;
  mutable bool outOfMemory_ = false;
  bool bilevelSource_ = false;  // the loaded page was black and white only
  mutable ImagePtr packed_;     // the 1-bit form of the page image, made on demand
  bool unsupported_ = false;
};

template <typename T>
T BixImgAccess::getProperty(const std::string& key, const T& defaultValue) const {
  auto it = properties_.find(key);
  if (it == properties_.end() || it->second.empty()) return defaultValue;
  std::istringstream in(it->second.back());
  in.imbue(std::locale::classic());
  T value{};
  if (!(in >> value)) {
    // A stream that could not allocate says so only in its state: that is
    // no reason to read the default.
    if (in.bad()) throw std::bad_alloc();
    return defaultValue;
  }
  return value;
}

template <>
inline std::string BixImgAccess::getProperty<std::string>(const std::string& key,
                                                          const std::string& defaultValue) const {
  auto it = properties_.find(key);
  if (it == properties_.end() || it->second.empty()) return defaultValue;
  return it->second.back();
}

template <typename T>
void BixImgAccess::setProperty(const std::string& key, const T& value, const std::string& reason) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << value;
  // A stream that could not allocate holds a text cut short.
  if (!out) throw std::bad_alloc();
  setPropertyText(key, out.str(), reason);
}

}  // namespace Quire

#endif
