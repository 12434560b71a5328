// Symbol classification by correlation of component bitmaps, and the packed
// form of the class templates.
#include "classifier.h"

#include <math.h>

#include <algorithm>
#include <climits>
#include <cstdint>

namespace folio::jbig2 {

namespace {

bool IsByteImage(const BixImg* img) {
  return img && ImgCheck(img) == 0 && img->pixels && img->channels == 1 && ImgTypeOf(img) == TYP_UINT8;
}

struct InkStats {
  int count;
  float cx, cy;
  bool binary;  // every element is 0 or 255
};

// Ink count and centroid; the sums of (x + 1, y + 1) are kept in single
// precision so that the centroids (and with them the alignments) stay the same
// whatever the compiler does with intermediate precision.
InkStats ComputeInkStats(const BixImg& img) {
  int n = 0;
  float sx = 0.f, sy = 0.f;
  bool binary = true;
  for (int y = 0; y < img.height; ++y) {
    const auto* row = RowAddress(img, y);
    for (int x = 0; x < img.width; ++x) {
      if (row[x] == 0) {
        ++n;
        sx = static_cast<float>(sx + static_cast<float>(x + 1));
        sy = static_cast<float>(sy + static_cast<float>(y + 1));
      } else if (row[x] != 255) {
        binary = false;
      }
    }
  }
  if (n == 0) return {0, img.width * 0.5f, img.height * 0.5f, binary};
  return {n, sx / static_cast<float>(n), sy / static_cast<float>(n), binary};
}

uint64_t SizeKey(int width, int height) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(width)) << 32) | static_cast<uint32_t>(height);
}

int RoundHalfAway(float v) { return static_cast<int>(v >= 0 ? v + 0.5 : v - 0.5); }

// Ink (value 0) of the whole bitmap.
int InkCount(const BixImg& img) {
  int n = 0;
  for (int y = 0; y < img.height; ++y) {
    const uint8_t* row = RowAddress(img, y);
    for (int x = 0; x < img.width; ++x) n += row[x] == 0;
  }
  return n;
}

// b placed on a at the rounded centroid offset (dx, dy): where each starts
// in the overlap (w x h, empty when either is below 1) and the box both
// cover together, which a mismatch count is taken relative to.
struct Placement {
  int ax, ay, bx, by, w, h;
  double unionWidth, unionHeight;
  Placement(const BixImg& a, const BixImg& b, float dx, float dy) {
    const int ix = RoundHalfAway(dx), iy = RoundHalfAway(dy);
    ax = std::max(ix, 0), ay = std::max(iy, 0);
    bx = std::max(-ix, 0), by = std::max(-iy, 0);
    w = std::min(a.width - ax, b.width - bx);
    h = std::min(a.height - ay, b.height - by);
    unionWidth = std::max(ax + b.width, bx + a.width);
    unionHeight = std::max(ay + b.height, by + a.height);
  }
  bool Overlaps() const { return w >= 1 && h >= 1; }
  // The correlation for this many positions where exactly one has ink.
  double Score(int mismatch) const { return 1.0 - (mismatch / unionWidth) / unionHeight; }
};

// The correlation of ComponentCorrelation for two bitmaps that hold only 0
// and 255, with their ink counts known. The positions where exactly one of
// them has ink are the ink of each less twice the positions where both
// have (which lie in the overlap), so one count over the overlap gives the
// mismatch, in the same integers.
double BinaryCorrelation(const BixImg& a, int inkA, const BixImg& b, int inkB, const Placement& p) {
  if (!p.Overlaps()) return 0.0;
  int both = 0;
  for (int y = 0; y < p.h; ++y) {
    const uint8_t* ra = RowAddress(a, p.ay + y) + p.ax;
    const uint8_t* rb = RowAddress(b, p.by + y) + p.bx;
    for (int x = 0; x < p.w; ++x) both += (ra[x] | rb[x]) == 0;
  }
  return p.Score(inkA + inkB - 2 * both);
}

}  // namespace

std::unique_ptr<SymbolClassifier> ClassifierCreate(int kind, int maxWidth, int maxHeight, float threshold) {
  if (kind < 0 || kind > 2) return nullptr;
  if (!(threshold >= 0.4f && threshold <= 0.98f)) return nullptr;
  auto c = std::make_unique<SymbolClassifier>();
  c->kind = kind;
  c->maxWidth = maxWidth != 0 ? maxWidth : (kind == 2 ? 1000 : 350);
  c->maxHeight = maxHeight != 0 ? maxHeight : 120;
  c->threshold = threshold;
  return c;
}

int CountWhitePixels(const BixImg* image) {
  if (!image || ImgCheck(image) != 0 || !image->pixels || ImgTypeOf(image) != TYP_UINT8)
    return IMG_E_ARGUMENT;
  uint64_t sum = 0;
  const int values = image->width * image->channels;
  for (int y = 0; y < image->height; ++y) {
    const auto* row = RowAddress(*image, y);
    for (int x = 0; x < values; ++x) sum += row[x];
  }
  return static_cast<int>(static_cast<double>(sum) / 255.0 + 0.5);
}

double ComponentCorrelation(const BixImg* a, const BixImg* b, float dx, float dy) {
  if (!IsByteImage(a) || !IsByteImage(b)) return -1.0;
  const Placement p(*a, *b, dx, dy);
  if (!p.Overlaps()) return 0.0;

  // One pass over the overlap counts each bitmap's ink there and the
  // positions where the two differ; the ink outside the overlap is each
  // bitmap's total minus its ink inside. Component bitmaps hold only 0 and
  // 255, so these are the counts the element-wise difference would give,
  // without the copies, fills and difference image for every candidate pair.
  int inkA = 0, inkB = 0, differing = 0;
  for (int y = 0; y < p.h; ++y) {
    const uint8_t* ra = RowAddress(*a, p.ay + y) + p.ax;
    const uint8_t* rb = RowAddress(*b, p.by + y) + p.bx;
    for (int x = 0; x < p.w; ++x) {
      inkA += ra[x] == 0;
      inkB += rb[x] == 0;
      differing += ra[x] != rb[x];
    }
  }
  const int outA = InkCount(*a) - inkA;
  const int outB = InkCount(*b) - inkB;
  return p.Score(outA + outB + differing);
}

int ClassifyComponents(SymbolClassifier* classifier, BixImgList* images,
                       const std::vector<ComponentRect>& rects) {
  if (!classifier || !images || images->size() != rects.size()) return IMG_E_ARGUMENT;
  std::vector<InkStats> stats;
  stats.reserve(images->size());
  for (const BixImg& img : images->items) stats.push_back(ComputeInkStats(img));

  // The candidates of a component are the templates within two pixels of
  // its size, looked up by size. The class is the candidate with the highest
  // score above the threshold, of equal ones the earliest: the same whatever
  // order the candidates are scored in.
  auto index = [classifier](size_t t) {
    const BixImg& tmpl = classifier->templates[t];
    classifier->templatesBySize[SizeKey(tmpl.width, tmpl.height)].push_back(static_cast<int32_t>(t));
  };
  for (; classifier->indexedTemplates < classifier->templates.size(); ++classifier->indexedTemplates)
    index(classifier->indexedTemplates);

  // On a page whose marks do not repeat nearly every component becomes a
  // template, and holding each against all before it takes time that grows
  // with the square of the marks. The comparisons with the page's own
  // templates are counted against the bound that classifier.h describes.
  const size_t firstPageTemplate = classifier->templates.size();
  int64_t left = INT64_MAX, top = INT64_MAX, right = 0, bottom = 0;
  for (const ComponentRect& r : rects) {
    left = std::min<int64_t>(left, r.x), top = std::min<int64_t>(top, r.y);
    right = std::max<int64_t>(right, int64_t{r.x} + r.width);
    bottom = std::max<int64_t>(bottom, int64_t{r.y} + r.height);
  }
  const uint64_t spanned = rects.empty() ? 0 : static_cast<uint64_t>((right - left) * (bottom - top));
  const uint64_t areaBound = spanned * kPageCandidatesPerPixel;
  uint64_t pageExamined = 0;
  bool pastTheBound = false;
  const double threshold = classifier->threshold;
  for (size_t c = 0; c < images->size(); ++c) {
    BixImg& component = (*images)[c];
    int best = -1;
    double bestScore = 0.0;
    pastTheBound =
        pastTheBound || (pageExamined > areaBound && pageExamined > kPageCandidatesPerComponent * c);
    int candidatesLeft = pastTheBound ? kCandidatesPastTheBound : INT_MAX;
    for (int w = component.width - 2; w <= component.width + 2 && candidatesLeft > 0; ++w)
      for (int h = component.height - 2; h <= component.height + 2 && candidatesLeft > 0; ++h) {
        const auto found = classifier->templatesBySize.find(SizeKey(w, h));
        if (found == classifier->templatesBySize.end()) continue;
        for (const int32_t candidate : found->second) {
          if (candidatesLeft-- == 0) break;
          ++classifier->candidatesExamined;
          const size_t t = static_cast<size_t>(candidate);
          pageExamined += t >= firstPageTemplate;
          const BixImg& tmpl = classifier->templates[t];
          const auto& centroid = classifier->templateCentroids[t];
          const float dx = static_cast<float>(static_cast<double>(stats[c].cx) - centroid.first);
          const float dy = static_cast<float>(static_cast<double>(stats[c].cy) - centroid.second);
          // Bitmaps of 0 and 255 (what the labelling cuts out) take the short
          // road, which gives the same score; a candidate whose best possible
          // score could not be chosen is passed over.
          const int32_t tmplInk = t < classifier->templateInk.size() ? classifier->templateInk[t] : -1;
          double s;
          if (stats[c].binary && tmplInk >= 0) {
            // The most the correlation can give for these ink counts: the
            // mismatch is at least the difference of the counts, and the
            // score falls as the mismatch grows, also in floating point.
            const Placement placed(component, tmpl, dx, dy);
            const double most = placed.Score(std::abs(stats[c].count - tmplInk));
            if (!(most > threshold) ||
                (best >= 0 && (most < bestScore || (most == bestScore && candidate > best))))
              continue;
            s = BinaryCorrelation(component, stats[c].count, tmpl, tmplInk, placed);
          } else {
            s = ComponentCorrelation(&component, &tmpl, dx, dy);
          }
          if (s < -0.0001) return static_cast<int>(s);
          if (s > threshold && (best < 0 || s > bestScore || (s == bestScore && candidate < best))) {
            best = static_cast<int>(t);
            bestScore = s;
          }
        }
      }
    if (best >= 0) {
      ImgFree(&component);
    } else {
      best = static_cast<int>(classifier->templates.size());
      classifier->templates.items.push_back(component);
      component = BixImg{};  // the classifier owns it now
      classifier->templateCentroids.emplace_back(stats[c].cx, stats[c].cy);
      classifier->templateInk.push_back(stats[c].binary ? stats[c].count : -1);
      index(classifier->indexedTemplates++);
    }
    classifier->componentClasses.push_back(best);
    classifier->componentPages.push_back(classifier->pageCount);
  }
  return IMG_OK;
}

int ClassifierClassifyPage(SymbolClassifier* classifier, BixImgList* images,
                           const std::vector<ComponentRect>& rects) {
  if (!classifier || !images) return IMG_E_ARGUMENT;
  if (rects.empty()) {
    ++classifier->pageCount;
    return IMG_OK;
  }
  const int rc = ClassifyComponents(classifier, images, rects);
  if (rc < 0) return rc;
  for (const ComponentRect& r : rects) classifier->componentCorners.emplace_back(r.x, r.y);
  ++classifier->pageCount;
  return IMG_OK;
}

int ClassifierAddPage(SymbolClassifier* classifier, const BixImg* page) {
  if (!classifier || !IsByteImage(page)) return IMG_E_ARGUMENT;
  std::vector<ComponentRect> rects;
  BixImgList images;
  int rc =
      ExtractComponents(&rects, &images, page, classifier->kind, classifier->maxWidth, classifier->maxHeight);
  if (rc < 0) return rc;
  return ClassifierClassifyPage(classifier, &images, rects);
}

}  // namespace folio::jbig2
