// Connected components of ink: two-pass 8-connected labelling with a
// union-find, and the cut-out bitmap of every component.
#include <algorithm>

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

inline int32_t* LabelRow(const BixImg& labels, int y) {
  return reinterpret_cast<int32_t*>(static_cast<uint8_t*>(labels.pixels) +
                                    static_cast<int64_t>(y) * labels.stride);
}

}  // namespace

int LabelInkComponents(std::vector<ComponentRect>* rects, BixImgList* images, const BixImg* page) {
  if (!rects || !images || !IsByteImage(page)) return IMG_E_ARGUMENT;
  rects->clear();
  images->Clear();
  const int width = page->width, height = page->height;
  if (width == 0 || height == 0) return IMG_OK;

  BixImg labels{};
  BixImgGuard labelsGuard(&labels);
  int rc = ImgSetup(&labels, width, height, 1, TYP_INT32, 0, 1);
  if (rc < 0) return rc;

  // First pass: provisional labels from the four neighbours already
  // visited, touching trees joined. Which provisional label a pixel gets
  // does not change the components, their order or their bitmaps.
  DisjointSet sets;
  for (int y = 0; y < height; ++y) {
    const auto* pix = RowAddress(*page, y);
    int32_t* cur = LabelRow(labels, y);
    const int32_t* up = y > 0 ? LabelRow(labels, y - 1) : nullptr;
    for (int x = 0; x < width; ++x) {
      if (pix[x] != 0) {
        cur[x] = 0;
        continue;
      }
      const int32_t left = x > 0 ? cur[x - 1] : 0;
      const int32_t upper = up ? up[x] : 0;
      const int32_t upLeft = up && x > 0 ? up[x - 1] : 0;
      const int32_t upRight = up && x + 1 < width ? up[x + 1] : 0;
      cur[x] = sets.LabelFromNeighbours(left, upLeft, upper, upRight);
    }
  }
  if (sets.Size() == 1) return IMG_OK;  // no ink

  // Second pass: roots numbered by first appearance, rectangles grown.
  std::vector<int32_t> componentOfRoot(sets.Size(), -1);
  std::vector<int32_t> rootOfComponent;
  for (int y = 0; y < height; ++y) {
    int32_t* cur = LabelRow(labels, y);
    int32_t lastLabel = 0, lastRoot = 0;  // runs of one label look their root up once
    for (int x = 0; x < width; ++x) {
      if (!cur[x]) continue;
      if (cur[x] != lastLabel) {
        lastLabel = cur[x];
        lastRoot = sets.Find(lastLabel);
      }
      const int r = lastRoot;
      cur[x] = r;
      int32_t& c = componentOfRoot[r];
      if (c < 0) {
        c = static_cast<int32_t>(rects->size());
        rects->push_back({x, y, 1, 1});
        rootOfComponent.push_back(r);
        continue;
      }
      ComponentRect& rect = (*rects)[c];
      const int x0 = std::min(rect.x, x), x1 = std::max(rect.x + rect.width, x + 1);
      rect.x = x0;
      rect.width = x1 - x0;
      rect.height = y + 1 - rect.y;  // rows arrive in order
    }
  }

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
    const int32_t r = rootOfComponent[c];
    for (int y = 0; y < rect.height; ++y) {
      const int32_t* lab = LabelRow(labels, rect.y + y) + rect.x;
      auto* out = RowAddress(img, y);
      for (int x = 0; x < rect.width; ++x) out[x] = lab[x] == r ? 0 : 255;
    }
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
