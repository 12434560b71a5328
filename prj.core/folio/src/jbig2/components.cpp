// Connected components of ink: 8-connected labelling of the runs of ink,
// and the cut-out bitmap of every component.
#include <algorithm>
#include <cstring>

#include "classifier.h"

namespace folio::jbig2 {

namespace {

bool IsByteImage(const BixImg* img) {
  return img && ImgCheck(img) == 0 && img->pixels && img->channels == 1 && ImgTypeOf(img) == TYP_UINT8;
}

bool HasInk(const BixImg* page) {
  for (int y = 0; y < page->height; ++y) {
    const auto* row = RowAddress(*page, y);
    if (std::find(row, row + page->width, 0) != row + page->width) return true;
  }
  return false;
}

}  // namespace

int LabelInkComponents(std::vector<ComponentRect>* rects, BixImgList* images, const BixImg* page) {
  if (!rects || !images || !IsByteImage(page)) return IMG_E_ARGUMENT;
  rects->clear();
  images->Clear();
  const int width = page->width, height = page->height;
  if (width == 0 || height == 0) return IMG_OK;

  // The components as runs of ink (0) per row, in order of first appearance.
  InkRuns labelling;
  int rc = labelling.Label(page, 1);
  if (rc < 0) return rc;
  const std::vector<InkRuns::Region>& regions = labelling.Regions();
  rects->reserve(regions.size());
  for (const InkRuns::Region& r : regions)
    rects->push_back({r.left, r.top, r.right - r.left + 1, r.bottom - r.top + 1});

  // The bitmaps: the component's own ink 0, everything else 255 (ink of other
  // components inside the rectangle included).
  images->items.reserve(rects->size());
  for (size_t c = 0; c < rects->size(); ++c) {
    const ComponentRect& rect = (*rects)[c];
    BixImg img{};
    rc = ImgCloneLayoutWithSize(&img, page, rect.width, rect.height, 1);
    if (rc < 0) {
      ImgFree(&img);
      images->Clear();
      rects->clear();
      return rc;
    }
    images->items.push_back(img);
    for (int y = 0; y < rect.height; ++y) std::memset(RowAddress(img, y), 255, static_cast<size_t>(rect.width));
    labelling.ForEachRun(c, [&](int y, int start, int end) {
      std::memset(RowAddress(img, y - rect.y) + (start - rect.x), 0, static_cast<size_t>(end - start + 1));
    });
  }
  return IMG_OK;
}

int ExtractComponents(std::vector<ComponentRect>* rects, BixImgList* images, const BixImg* page, int kind,
                      int maxWidth, int maxHeight) {
  if (!rects || !images || !IsByteImage(page)) return IMG_E_ARGUMENT;
  rects->clear();
  images->Clear();
  if (page->width == 0 || page->height == 0 || !HasInk(page)) return IMG_OK;
  if (kind != 0) return IMG_E_UNSUPPORTED;
  std::vector<ComponentRect> allRects;
  BixImgList allImages;
  const int rc = LabelInkComponents(&allRects, &allImages, page);
  if (rc < 0) return rc;
  for (size_t i = 0; i < allRects.size(); ++i) {
    if (allRects[i].width < maxWidth && allRects[i].height < maxHeight) {
      rects->push_back(allRects[i]);
      images->items.push_back(allImages.items[i]);
      allImages.items[i] = BixImg{};  // handed over; the list frees the rest
    }
  }
  return IMG_OK;
}

}  // namespace folio::jbig2
