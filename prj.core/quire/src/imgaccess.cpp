// The page holder of the conversion job.
#include "imgaccess.h"

#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "bix_arith.h"
#include "bix_file.h"
#include "bix_ops.h"
#include "bix_resize.h"
#include "image_registry.h"
#include "logging.h"
#include "utilities.h"

namespace Quire {

namespace {

const char kBixImgPrefix[] = "biximg://";

// "{2480x3508, TYP_UINT8, 1}"
std::string Describe(const BixImg* image) {
  int type = ImgTypeOf(image);
  std::string typeName = type < 0 ? "UNKNOWN" : ImgElementTypeName(type);
  return "{" + std::to_string(image->width) + "x" + std::to_string(image->height) + ", " + typeName + ", " +
         std::to_string(image->channels) + "}";
}

// True when every pixel is black or white: each sample 0, or each 255. A
// grey or colour page is usually told apart within its first rows.
bool HoldsOnlyBlackAndWhite(const BixImg* image) {
  if (ImgTypeOf(image) != TYP_UINT8 || image->pixels == nullptr) return false;
  const int channels = image->channels;
  for (int y = 0; y < image->height; ++y) {
    const uint8_t* row = static_cast<const uint8_t*>(bix::RowAddress(*image, y));
    for (int x = 0; x < image->width; ++x) {
      const uint8_t* pixel = row + static_cast<size_t>(x) * channels;
      if (pixel[0] != 0 && pixel[0] != 255) return false;
      for (int c = 1; c < channels; ++c)
        if (pixel[c] != pixel[0]) return false;
    }
  }
  return true;
}

}  // namespace

int PageImageFormatOf(const std::string& path) {
  const size_t dot = path.find_last_of('.');
  const size_t slash = path.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return FILEFMT_AUTO;
  std::string extension = path.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == "tif" || extension == "tiff") return FILEFMT_TIFF;
  if (extension == "jpg" || extension == "jpeg") return FILEFMT_JPEG;
  if (extension == "png") return FILEFMT_PNG;
  return FILEFMT_AUTO;
}

bool IsBixImgPath(const std::string& path) {
  return path.compare(0, sizeof(kBixImgPrefix) - 1, kBixImgPrefix) == 0;
}

bool IsAddressPath(const std::string& path) {
  return IsBixImgPath(path) || ImgPathKindOf(path.c_str()) != PATH_FILE;
}

bool ParseBixImgPath(const std::string& path, BixImg** image, ImgFileInfo** info) {
  void* first = nullptr;
  void* second = nullptr;
  int n = std::sscanf(path.c_str(), "biximg://%p.%p.", &first, &second);
  if (n < 1) return false;
  if (n < 2) {
    size_t dot = path.find('.', sizeof(kBixImgPrefix) - 1);
    if (dot == std::string::npos || path.compare(dot + 1, 5, "(nil)") != 0) return false;
    second = nullptr;
  }
  // Only an image the caller registered in this process is touched: the
  // path comes from the job text, and a made-up address must not be read.
  if (!IsRegisteredCallerImage(first, second)) return false;
  *image = static_cast<BixImg*>(first);
  *info = static_cast<ImgFileInfo*>(second);
  return true;
}

void BixImgAccess::ImageDeleter::operator()(BixImg* image) const {
  ImgFree(image);
  delete image;
}

BixImgAccess::ImagePtr BixImgAccess::NewImage() { return ImagePtr(new BixImg{}); }

BixImgAccess::BixImgAccess(const std::string& path, int page) {
  ConfigureLogger(logger_, "quire.imgaccess");
  load(path, page);
}

BixImgAccess::~BixImgAccess() { release(); }

void BixImgAccess::release() {
  current_.reset();
  variants_.clear();
  properties_.clear();
  name_.clear();
  tooLarge_ = false;
  outOfMemory_ = false;
  bilevelSource_ = false;
  packed_.reset();
  unsupported_ = false;
}

void BixImgAccess::load(const std::string& path, int page) {
  release();
  current_ = NewImage();
  bool loaded = IsBixImgPath(path) ? loadFromMemory(path) : loadFromFile(path, page);
  if (loaded)
    normalise();
  else
    current_.reset();
}

bool BixImgAccess::allocated(int rc) const {
  if (rc == IMG_E_ALLOC) outOfMemory_ = true;
  return rc == IMG_OK;
}

bool BixImgAccess::loadFromMemory(const std::string& path) {
  name_ = path;
  BixImg* source = nullptr;
  ImgFileInfo* info = nullptr;
  if (!ParseBixImgPath(path, &source, &info) || !source) return false;
  if (info) {
    if (info->xDpi > 0) setProperty("xDpi", info->xDpi, "");
    if (info->yDpi > 0) setProperty("yDpi", info->yDpi, "");
  }
  if (ImgCheck(source) != IMG_OK || !ImgIsNonEmpty(source)) return false;
  if (!allocated(ImgCloneLayout(current_.get(), source, 1))) return false;
  return ImgCopy(current_.get(), source) == IMG_OK;
}

std::string PageFileName(const std::string& path, int page) {
  std::string file = GetFileName(path);
  if (ImgFileCountPages(path.c_str()) == 1) return file;
  return file + " (page " + std::to_string(page + 1) + ")";
}

bool BixImgAccess::loadFromFile(const std::string& path, int page) {
  // "mem://" and "dev://" carry raw addresses that nothing in this process
  // vouches for: refused before the image library would follow them.
  if (IsAddressPath(path)) {
    name_ = path;
    return false;
  }
  name_ = PageFileName(path, page);
  ImgFileInfo info = {};
  const int rc = ImgFileReadInfo(current_.get(), &info, path.c_str(), page);
  // The pixel limit refuses a page by its size; any other allocation
  // failure is memory running out.
  if (rc == IMG_E_ALLOC) {
    if (int64_t(current_->width) * int64_t(current_->height) > IMG_FILE_MAX_PIXELS)
      tooLarge_ = true;
    else
      outOfMemory_ = true;
  }
  if (rc == IMG_E_UNSUPPORTED) unsupported_ = true;
  if (rc != IMG_OK) return false;
  if (info.xDpi > 0) setProperty("xDpi", info.xDpi, "");
  if (info.yDpi > 0) setProperty("yDpi", info.yDpi, "");
  // A page that failed to decode would otherwise go on as uninitialised
  // pixels; it is reported as unreadable instead.
  if (!allocated(ImgAllocate(current_.get(), 16))) return false;
  const int loaded = ImgFileLoad(current_.get(), path.c_str(), page);
  if (loaded == IMG_E_UNSUPPORTED) unsupported_ = true;
  return allocated(loaded);
}

void BixImgAccess::normalise() {
  BixImg* image = current_.get();
  int type = ImgTypeOf(image);
  // A 1-bit page is widened for the preprocessing steps, and remembered as
  // bi-level so that it goes into the document as 1 bit again.
  const bool oneBit = type == TYP_UINT1 && image->channels == 1;
  if (oneBit) {
    ImagePtr grey = NewImage();
    if (allocated(ImgSetup(grey.get(), image->width, image->height, 1, TYP_UINT8, 0, 1)) &&
        ImgUnpackBits(grey.get(), image) == IMG_OK)
      current_ = std::move(grey);
    else
      current_.reset();
  } else if (type == TYP_UINT8 && image->channels == 4) {
    ImagePtr colour = NewImage();
    static const int kChannels[] = {0, 1, 2};
    if (allocated(ImgCloneLayoutWithChannels(colour.get(), image, 3, 1)) &&
        ImgCopyChannels(colour.get(), image, kChannels, kChannels, 3) == IMG_OK)
      current_ = std::move(colour);
    else
      current_.reset();
  } else if (!(type == TYP_UINT8 && (image->channels == 1 || image->channels == 3))) {
    // A page of another sample type (16 bits) is refused for its format.
    unsupported_ = true;
    current_.reset();
  }
  bilevelSource_ = current_ && (oneBit || HoldsOnlyBlackAndWhite(current_.get()));
}

BixImg* BixImgAccess::getImage(ImgElementType type, int channels) {
  if (!current_ || channels < 1) return nullptr;
  if (ImgTypeOf(current_.get()) == type && current_->channels == channels) return current_.get();
  auto key = std::make_pair(static_cast<int>(type), channels);
  auto it = variants_.find(key);
  if (it != variants_.end()) return it->second.get();
  ImagePtr variant = makeVariant(type, channels);
  BixImg* result = variant.get();
  variants_.emplace(key, std::move(variant));
  return result;
}

BixImgAccess::ImagePtr BixImgAccess::makeVariant(ImgElementType type, int channels) const {
  const BixImg* source = current_.get();
  ImagePtr channelled;
  if (source->channels != channels) {
    // The rows seen as rows of width × C0 / C pixels of C channels, resized
    // back to the width: from 3 channels to 1 the area averaging of the
    // resize makes the mean of each pixel's three values. To one channel
    // the channel reduction gives that mean, with the same rounding, in one
    // pass.
    channelled = NewImage();
    BixImg view = *source;
    view.width = source->width * source->channels / channels;
    view.channels = channels;
    if (allocated(ImgCloneLayoutWithChannels(channelled.get(), source, channels, 1))) {
      if (channels == 1)
        ImgReduceChannels(channelled.get(), source, OP_MEAN);
      else
        ImgResize(channelled.get(), &view, INTERP_NEAREST);
    }
    if (ImgTypeOf(channelled.get()) == type) return channelled;
    source = channelled.get();
  }
  ImagePtr converted = NewImage();
  if (allocated(ImgCloneLayoutWithType(converted.get(), source, type, 1)))
    ImgConvert(converted.get(), source);
  return converted;
}

void BixImgAccess::setImage(const BixImg* image, const std::string& reason) {
  ImagePtr copy = NewImage();
  if (image && allocated(ImgCloneLayout(copy.get(), image, 1))) ImgCopy(copy.get(), image);
  current_ = std::move(copy);
  imageChanged(reason);
}

void BixImgAccess::adoptImage(BixImg* image, const std::string& reason) {
  ImagePtr taken = NewImage();
  if (image) {
    *taken = *image;
    *image = BixImg{};
  }
  current_ = std::move(taken);
  imageChanged(reason);
}

BixImg* BixImgAccess::changeImage(const std::string& reason) {
  if (!current_) return nullptr;
  imageChanged(reason);
  return current_.get();
}

namespace {

// Keeps the region of an owning top-down image of whole bytes per value: its
// rows move towards the start of the block, each to a place at or before its
// own and after every row moved before it. False, with the image unchanged,
// for a region outside it or a bottom-up or 1-bit image.
bool KeepRegionInPlace(BixImg* image, int x, int y, int width, int height) {
  BixImg region = {};
  if (image->stride <= 0 || image->depth == 0 ||
      ImgViewRegion(&region, image, x, y, width, height, 1) != IMG_OK)
    return false;
  const int line = ImgLineBytes(&region);
  if (line < 0) return false;
  const int stride = std::min((line + 15) / 16 * 16, image->stride);
  auto* block = static_cast<uint8_t*>(image->pixels);
  for (int row = 0; row < height; ++row)
    std::memmove(block + static_cast<size_t>(row) * stride, bix::RowAddress(region, row), line);
  image->width = width;
  image->height = height;
  image->stride = stride;
  return true;
}

}  // namespace

void BixImgAccess::cropImage(int x, int y, int width, int height, const std::string& reason) {
  BixImg* image = current_.get();
  BixImg region = {};
  if (!image || ImgViewRegion(&region, image, x, y, width, height, 1) != IMG_OK) return;
  if (!KeepRegionInPlace(image, x, y, width, height)) {
    setImage(&region, reason);
    return;
  }
  // A copy of another type, or the one-channel mean, is a pixel-by-pixel
  // function of the page, so the same region of it is the copy of the
  // cropped page: it is kept too. Other channel counts mix neighbouring
  // pixels and go.
  for (auto it = variants_.begin(); it != variants_.end();) {
    const int channels = it->second->channels;
    if ((channels == 1 || channels == image->channels) &&
        KeepRegionInPlace(it->second.get(), x, y, width, height))
      ++it;
    else
      it = variants_.erase(it);
  }
  imageChanged(reason, true);
}

void BixImgAccess::imageChanged(const std::string& reason, bool variantsKept) {
  if (!variantsKept) variants_.clear();
  packed_.reset();
  LOG4CPLUS_DEBUG(logger_, "The image is updated to " << Describe(current_.get())
                                                      << (reason.empty() ? "" : " (" + reason + ")"));
}

std::vector<std::string> BixImgAccess::getPropertyValues(const std::string& key) const {
  auto it = properties_.find(key);
  return it == properties_.end() ? std::vector<std::string>() : it->second;
}

void BixImgAccess::setPropertyText(const std::string& key, const std::string& text,
                                   const std::string& reason) {
  properties_[key].push_back(text);
  LOG4CPLUS_DEBUG(logger_, "The option " << key << " is updated to " << text
                                         << (reason.empty() ? "" : " (" + reason + ")"));
}

bool BixImgAccess::isBilevel() const {
  if (!current_ || current_->pixels == nullptr) return false;
  return bilevelSource_ || HoldsOnlyBlackAndWhite(current_.get());
}

const BixImg* BixImgAccess::placedImage() {
  if (!isBilevel()) return current_.get();
  return packedImage();
}

const BixImg* BixImgAccess::packedImage() const {
  if (packed_) return packed_.get();
  if (!current_ || current_->pixels == nullptr) return nullptr;
  // A colour page that holds only black and white is packed from its grey
  // form, which has the same values.
  ImagePtr grey;
  const BixImg* source = current_.get();
  if (source->channels != 1) {
    grey = makeVariant(TYP_UINT8, 1);
    source = grey.get();
  }
  ImagePtr bits = NewImage();
  if (!allocated(ImgSetup(bits.get(), source->width, source->height, 1, TYP_UINT1, 0, 1)) ||
      ImgPackBits(bits.get(), source, 128) != IMG_OK)
    return nullptr;
  packed_ = std::move(bits);
  return packed_.get();
}

// A bi-level page goes to a TIFF file as 1 bit in CCITT G4, and to a file of
// another format as its black and white 8-bit form.
int BixImgAccess::saveBilevel(const std::string& path, const ImgFileInfo& info) const {
  const BixImg* bits = packedImage();
  if (bits == nullptr) return IMG_E_ALLOC;
  if (info.format == FILEFMT_TIFF) {
    ImgFileInfo g4 = info;
    g4.compression = COMPRESS_CCITT_G4;
    return ImgFileSave(path.c_str(), bits, &g4, 0);
  }
  ImagePtr grey = NewImage();
  int res = ImgSetup(grey.get(), bits->width, bits->height, 1, TYP_UINT8, 0, 1);
  if (res == IMG_OK) res = ImgUnpackBits(grey.get(), bits);
  return res == IMG_OK ? ImgFileSave(path.c_str(), grey.get(), &info, 0) : res;
}

int BixImgAccess::save(const std::string& path) const {
  ImgFileInfo info = {FILEFMT_AUTO, COMPRESS_NONE, 0.0f, 0.0f, 0};
  info.xDpi = static_cast<float>(getProperty("xDpi", 0.0));
  info.yDpi = static_cast<float>(getProperty("yDpi", 0.0));
  if (!IsBixImgPath(path)) {
    // A "mem://" or "dev://" spelling would have the image library follow
    // an address that nothing in this process vouches for.
    if (ImgPathKindOf(path.c_str()) != PATH_FILE) return IMG_E_FILE;
    // The format is the one the name's ending gives in any case, not only
    // in the lower case the image library reads from a name.
    info.format = PageImageFormatOf(path);
    if (info.format == FILEFMT_AUTO) return IMG_E_FILE;
    if (isBilevel()) return saveBilevel(path, info);
    return ImgFileSave(path.c_str(), current_.get(), &info, 0);
  }
  BixImg* target = nullptr;
  ImgFileInfo* record = nullptr;
  // A target the caller did not register is not written.
  if (!ParseBixImgPath(path, &target, &record)) return IMG_E_FILE;
  if (target && target->pixels && current_) {
    const BixImg* page = imageFor(target);
    if (page == nullptr) return IMG_E_ALLOC;
    // The steps may have changed the page's size (deskewing, cropping, a
    // quarter turn): an image of another layout cannot take it.
    if (ImgCompareLayouts(target, page) != 0) return IMG_E_LAYOUT;
    const int rc = ImgCopy(target, page);
    if (rc != IMG_OK) return rc;
  }
  if (record) *record = info;
  return 0;
}

namespace {

std::string LayoutText(const BixImg& image) {
  return std::to_string(image.width) + " x " + std::to_string(image.height) + " pixels of " +
         std::to_string(image.channels) + (image.channels == 1 ? " channel, " : " channels, ") +
         ImgElementTypeName(ImgTypeOf(&image));
}

}  // namespace

bool BixImgAccess::describeTarget(const std::string& path, std::string* page, std::string* target) const {
  BixImg* image = nullptr;
  ImgFileInfo* record = nullptr;
  if (!IsBixImgPath(path) || !ParseBixImgPath(path, &image, &record) || image == nullptr || !current_)
    return false;
  const BixImg* placed = imageFor(image);
  if (placed == nullptr) return false;
  *page = LayoutText(*placed);
  *target = LayoutText(*image);
  // Layouts alike in size and type differ in where their memory lies: that
  // is said, or the two would read the same.
  if (placed->memorySpace != image->memorySpace) {
    *page += " in memory space " + std::to_string(placed->memorySpace);
    *target += " in memory space " + std::to_string(image->memorySpace);
  }
  return true;
}

const BixImg* BixImgAccess::imageFor(const BixImg* target) const {
  // A caller's 1-bit image takes a bi-level page as its bits.
  return ImgTypeOf(target) == TYP_UINT1 && isBilevel() ? packedImage() : current_.get();
}

}  // namespace Quire
