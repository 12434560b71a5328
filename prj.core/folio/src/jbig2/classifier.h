// Connected components of ink and their grouping into symbol classes.
//
// Pages come in as one-channel, one-byte images where 0 is ink and any other
// value paper. Component bitmaps and templates keep 0 = ink, 255 = paper until
// they are packed into 1-bit words where 1 = ink.
#ifndef FOLIO_JBIG2_CLASSIFIER_H
#define FOLIO_JBIG2_CLASSIFIER_H

#include <stdint.h>

#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bix_image.h"

namespace folio::jbig2 {

// Rows are reached through bix::RowAddress: the callers validate an image
// once, so the inner loops need no checks.
using bix::RowAddress;

struct ComponentRect {
  int32_t x, y, width, height;
};

// A list of images that owns their pixels.
class BixImgList {
 public:
  BixImgList() = default;
  ~BixImgList() { Clear(); }
  BixImgList(BixImgList&& other) noexcept : items(std::move(other.items)) { other.items.clear(); }
  BixImgList& operator=(BixImgList&& other) noexcept {
    if (this != &other) {
      Clear();
      items = std::move(other.items);
      other.items.clear();
    }
    return *this;
  }
  BixImgList(const BixImgList&) = delete;
  BixImgList& operator=(const BixImgList&) = delete;

  void Clear() {
    for (BixImg& img : items) ImgFree(&img);
    items.clear();
  }
  size_t size() const { return items.size(); }
  BixImg& operator[](size_t i) { return items[i]; }
  const BixImg& operator[](size_t i) const { return items[i]; }

  std::vector<BixImg> items;
};

// The bound on classification's work on a page. Every component is held
// against all its candidates until the comparisons with the page's own
// templates exceed both kPageCandidatesPerComponent for each component so far
// and kPageCandidatesPerPixel for each pixel of the box the page's components
// span. A page past both holds marks that do not repeat (noise, dither): each
// further component is held against the first kCandidatesPastTheBound of its
// candidates only (by size as they are looked up, each size oldest first), so
// that the page's time grows with its marks and not with their square. Text
// pages stay inside the bound (the shared scans make at most 0.66
// comparisons a pixel, a phone photo of a text page between 2 and 3), so
// their classes are those of the full search.
constexpr uint64_t kPageCandidatesPerComponent = 128;
constexpr uint64_t kPageCandidatesPerPixel = 3;
constexpr int kCandidatesPastTheBound = 8;

struct SymbolClassifier {
  int32_t kind = 0;  // 0 = connected components, the only kind classified
  int32_t maxWidth = 0, maxHeight = 0;
  float threshold = 0.f;
  int32_t pageCount = 0;
  std::vector<int32_t> componentClasses;
  std::vector<int32_t> componentPages;
  std::vector<std::pair<int32_t, int32_t>> componentCorners;
  std::vector<std::pair<int32_t, int32_t>> componentLowerLeft;  // filled when the dictionary is built
  BixImgList templates;                                         // one per class, in creation order
  std::vector<std::pair<float, float>> templateCentroids;
  // One per class: the template's ink count when its bitmap holds only 0 and
  // 255, else -1.
  std::vector<int32_t> templateInk;
  // The templates by size (width in the high, height in the low 32 bits),
  // each list in creation order; templates before indexedTemplates are in it.
  std::unordered_map<uint64_t, std::vector<int32_t>> templatesBySize;
  size_t indexedTemplates = 0;
  // Templates before this index are packed already (1 bit per pixel).
  size_t packedTemplates = 0;
  // Templates that components were held against so far, each counted once
  // per component: the work classification did.
  uint64_t candidatesExamined = 0;
};

// A classifier, or null when kind is not 0..2 or threshold lies outside
// 0.4..0.98. maxWidth 0 means 350 (1000 for kind 2), maxHeight 0 means 120.
std::unique_ptr<SymbolClassifier> ClassifierCreate(int kind, int maxWidth, int maxHeight, float threshold);

// Extracts and classifies the components of one page. -1 for a null
// classifier or a page that is not a one-channel one-byte image with pixels;
// otherwise 0 or the first failure of extraction or classification.
int ClassifierAddPage(SymbolClassifier* classifier, const BixImg* page);

// The page's 8-connected components of ink in order of first appearance, each
// as its rectangle and a bitmap of that size (0 on the component's own ink,
// 255 elsewhere). 0 or a negative image-library code.
int LabelInkComponents(std::vector<ComponentRect>* rects, BixImgList* images, const BixImg* page);

// The components strictly narrower than maxWidth and lower than maxHeight, in
// labelling order. -3 for a kind other than 0.
int ExtractComponents(std::vector<ComponentRect>* rects, BixImgList* images, const BixImg* page, int kind,
                      int maxWidth, int maxHeight);

// Classifies a page's components and records their corners; takes over the
// bitmaps (new classes keep theirs as template, the others are released).
int ClassifierClassifyPage(SymbolClassifier* classifier, BixImgList* images,
                           const std::vector<ComponentRect>& rects);
int ClassifyComponents(SymbolClassifier* classifier, BixImgList* images,
                       const std::vector<ComponentRect>& rects);

// 1 minus the share of mismatching pixels in the union of the two bitmaps
// when b is moved by (dx, dy) rounded to whole pixels against a; -1.0 unless
// both are one-byte images with pixels, a negative code on a failure inside.
double ComponentCorrelation(const BixImg* a, const BixImg* b, float dx, float dy);

// Number of elements of 255 (sum / 255, rounded) of a one-byte image; -1
// unless it is TYP_UINT8 with pixels.
int CountWhitePixels(const BixImg* image);

// Replaces a one-byte template by its packed form: rows of ceil(W / 32) native
// 32-bit words, pixel x in bit 31 - x % 32 of word x / 32, 1 = ink.
int PackSymbolBitmap(BixImg* symbol);

// Packs every template not packed yet.
int ClassifierPackTemplates(SymbolClassifier* classifier);

}  // namespace folio::jbig2

#endif  // FOLIO_JBIG2_CLASSIFIER_H
