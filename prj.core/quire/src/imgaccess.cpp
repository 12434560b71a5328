// The page holder of the conversion job.
#include "imgaccess.h"

#include <log4cplus/loggingmacros.h>

#include <cstdio>
#include <cstring>

#include "bix_file.h"
#include "bix_ops.h"
#include "bix_resize.h"
#include "image_registry.h"
#include "logging.h"
#include "utilities.h"

namespace Quire {

namespace {

const char kBixImgPrefix[] = "biximg://";

// Reads the two addresses of a "biximg://%p.%p." path. The record address
// may be written as 0 or, as the C library prints a null pointer, "(nil)".
// False also when the image, with that record, is not registered.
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

// "{2480x3508, TYP_UINT8, 1}"
std::string Describe(const BixImg* image) {
  int type = ImgTypeOf(image);
  std::string typeName = type < 0 ? "UNKNOWN" : ImgElementTypeName(type);
  return "{" + std::to_string(image->width) + "x" + std::to_string(image->height) + ", " + typeName + ", " +
         std::to_string(image->channels) + "}";
}

}  // namespace

bool IsBixImgPath(const std::string& path) {
  return path.compare(0, sizeof(kBixImgPrefix) - 1, kBixImgPrefix) == 0;
}

bool IsAddressPath(const std::string& path) {
  return IsBixImgPath(path) || ImgPathKindOf(path.c_str()) != PATH_FILE;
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
  if (ImgCloneLayout(current_.get(), source, 1) != IMG_OK) return false;
  return ImgCopy(current_.get(), source) == IMG_OK;
}

bool BixImgAccess::loadFromFile(const std::string& path, int page) {
  // "mem://" and "dev://" carry raw addresses that nothing in this process
  // vouches for: refused before the image library would follow them.
  if (IsAddressPath(path)) {
    name_ = path;
    return false;
  }
  std::string file = GetFileName(path);
  int pages = ImgFileCountPages(path.c_str());
  if (pages == 1) {
    name_ = file;
  } else {
    char buffer[256];
    std::snprintf(buffer, sizeof(buffer), "%s (page %d)", file.c_str(), page + 1);
    name_ = buffer;
  }
  ImgFileInfo info = {};
  const int rc = ImgFileReadInfo(current_.get(), &info, path.c_str(), page);
  if (rc == IMG_E_ALLOC) tooLarge_ = true;
  if (rc == IMG_E_UNSUPPORTED) unsupported_ = true;
  if (rc != IMG_OK) return false;
  if (info.xDpi > 0) setProperty("xDpi", info.xDpi, "");
  if (info.yDpi > 0) setProperty("yDpi", info.yDpi, "");
  // A page that failed to decode would otherwise go on as uninitialised
  // pixels; it is reported as unreadable instead.
  if (ImgAllocate(current_.get(), 16) != IMG_OK) return false;
  const int loaded = ImgFileLoad(current_.get(), path.c_str(), page);
  if (loaded == IMG_E_UNSUPPORTED) unsupported_ = true;
  return loaded == IMG_OK;
}

void BixImgAccess::normalise() {
  BixImg* image = current_.get();
  int type = ImgTypeOf(image);
  if (type == TYP_UINT1 && image->channels == 1) {
    ImagePtr grey = NewImage();
    if (ImgSetup(grey.get(), image->width, image->height, 1, TYP_UINT8, 0, 1) == IMG_OK &&
        ImgUnpackBits(grey.get(), image) == IMG_OK)
      current_ = std::move(grey);
    else
      current_.reset();
  } else if (type == TYP_UINT8 && image->channels == 4) {
    ImagePtr colour = NewImage();
    static const int kChannels[] = {0, 1, 2};
    if (ImgCloneLayoutWithChannels(colour.get(), image, 3, 1) == IMG_OK &&
        ImgCopyChannels(colour.get(), image, kChannels, kChannels, 3) == IMG_OK)
      current_ = std::move(colour);
    else
      current_.reset();
  } else if (!(type == TYP_UINT8 && (image->channels == 1 || image->channels == 3))) {
    current_.reset();
  }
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
    // resize makes the mean of each pixel's three values.
    channelled = NewImage();
    BixImg view = *source;
    view.width = source->width * source->channels / channels;
    view.channels = channels;
    if (ImgCloneLayoutWithChannels(channelled.get(), source, channels, 1) == IMG_OK)
      ImgResize(channelled.get(), &view, INTERP_NEAREST);
    if (ImgTypeOf(channelled.get()) == type) return channelled;
    source = channelled.get();
  }
  ImagePtr converted = NewImage();
  if (ImgCloneLayoutWithType(converted.get(), source, type, 1) == IMG_OK) ImgConvert(converted.get(), source);
  return converted;
}

void BixImgAccess::setImage(const BixImg* image, const std::string& reason) {
  ImagePtr copy = NewImage();
  if (image && ImgCloneLayout(copy.get(), image, 1) == IMG_OK) ImgCopy(copy.get(), image);
  variants_.clear();
  current_ = std::move(copy);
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

int BixImgAccess::save(const std::string& path) const {
  ImgFileInfo info = {FILEFMT_AUTO, COMPRESS_NONE, 0.0f, 0.0f, 0};
  info.xDpi = static_cast<float>(getProperty("xDpi", 0.0));
  info.yDpi = static_cast<float>(getProperty("yDpi", 0.0));
  if (!IsBixImgPath(path)) return ImgFileSave(path.c_str(), current_.get(), &info, 0);
  BixImg* target = nullptr;
  ImgFileInfo* record = nullptr;
  // A target the caller did not register is not written.
  if (!ParseBixImgPath(path, &target, &record)) return IMG_E_FILE;
  if (target && target->pixels && current_) ImgCopy(target, current_.get());
  if (record) *record = info;
  return 0;
}

}  // namespace Quire
