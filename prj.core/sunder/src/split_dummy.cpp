// "splitdummy": the whole page as one layer, painted everywhere.
#include <cstring>
#include <new>

#include "split_scheme.h"

namespace sunder {

namespace {

class SplitDummy : public ISplitScheme {
 public:
  // Every option is refused, so the scheme always runs the same way.
  int SetOption(const char*, const char*) override { return SUNDER_E_UNSUPPORTED; }
  int Split(const BixImg* page, double dpiX, double dpiY) override;
};

// Copies the rows of src into dst, which has src's layout.
int CopyRows(BixImg* dst, const BixImg* src) {
  // Only the line bytes of each row are copied, row by row through ImgRowPointer, since the row
  // stride is a separate field.
  int lineBytes = ImgLineBytes(src);
  if (lineBytes < 0) return SUNDER_E_FAILURE;
  for (int y = 0; y < src->height; ++y) {
    const void* from = ImgRowPointer(src, y, BORDER_NONE, nullptr);
    void* to = ImgRowPointer(dst, y, BORDER_NONE, nullptr);
    if (from == nullptr || to == nullptr) return SUNDER_E_FAILURE;
    std::memcpy(to, from, static_cast<size_t>(lineBytes));
  }
  return SUNDER_OK;
}

// Fills every row with zero; in a mask, below 128 means painted, so the page's layer is painted
// everywhere.
int ZeroRows(BixImg* img) {
  int lineBytes = ImgLineBytes(img);
  if (lineBytes < 0) return SUNDER_E_FAILURE;
  for (int y = 0; y < img->height; ++y) {
    void* row = ImgRowPointer(img, y, BORDER_NONE, nullptr);
    if (row == nullptr) return SUNDER_E_FAILURE;
    std::memset(row, 0, static_cast<size_t>(lineBytes));
  }
  return SUNDER_OK;
}

int SplitDummy::Split(const BixImg* page, double, double) {
  // The list is cleared before the page is checked, so a refused page also leaves it empty.
  ClearLayers();
  if (ImgCheck(page) != 0) return SUNDER_E_FAILURE;
  SplitLayer layer;
  // Any failure below frees what was made; the list stays empty.
  BixImgGuard maskGuard(&layer.mask);
  BixImgGuard imageGuard(&layer.image);
  // Mask is a one-channel image of the page's layout, all zero; image is a full copy of the page.
  if (ImgCloneLayoutWithChannels(&layer.mask, page, 1, 1) != IMG_OK || ZeroRows(&layer.mask) != SUNDER_OK ||
      ImgCloneLayout(&layer.image, page, 1) != IMG_OK || CopyRows(&layer.image, page) != SUNDER_OK) {
    return SUNDER_E_FAILURE;
  }
  layer.x = 0;
  layer.y = 0;
  layer.width = page->width;
  layer.height = page->height;
  layer.kind = SPLIT_LAYER_PAGE;
  // The record, pixel pointers included, is copied into the list; zeroing the local images keeps
  // the guards from freeing them.
  layers.push_back(layer);
  // The list owns the pixels now.
  std::memset(&layer.mask, 0, sizeof layer.mask);
  std::memset(&layer.image, 0, sizeof layer.image);
  return SUNDER_OK;
}

}  // namespace

ISplitScheme* CreateSplitDummy() { return new (std::nothrow) SplitDummy; }

static SplitSchemeRegistrar RegisterSplitDummy("splitdummy", CreateSplitDummy, DestroySplitScheme);

}  // namespace sunder
