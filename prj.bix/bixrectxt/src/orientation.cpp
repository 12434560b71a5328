// Orientation detection: text direction on a small smoothed copy, then the
// recogniser's upright / upside-down vote over the ink components of
// character size.
#include "orientation.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "bix_arith.h"
#include "bix_filter.h"
#include "bix_ops.h"
#include "bix_resize.h"
#include "embedded_model.h"
#include "fce_engines.h"
#include "fragment_recognizer.h"

namespace {

// The text-direction stage works at this resolution; a page without one is
// taken to have it (and is therefore not reduced).
constexpr double kWorkingDpi = 150.0;
// The component size limits assume this resolution when the page has none.
constexpr double kLimitsDpi = 300.0;

template <typename T>
T* Row(const BixImg* img, int y) {
  return reinterpret_cast<T*>(static_cast<uint8_t*>(img->pixels) + static_cast<int64_t>(y) * img->stride);
}

// The smaller of round(numerator / dpi) and cap, computed in double so that a
// tiny or infinite resolution cannot overflow the conversion to int.
int SizeLimit(double numerator, double dpi, int cap) {
  return static_cast<int>(std::min(std::floor(numerator / dpi + 0.5), static_cast<double>(cap)));
}

// A side of the 150-dpi copy: never larger than the page, never below 1.
int ReducedSide(int side, double dpi) {
  const double reduced = std::floor(side * kWorkingDpi / dpi + 0.5);
  return static_cast<int>(std::max(1.0, std::min(reduced, static_cast<double>(side))));
}

bool IsGrey8(const BixImg* img) { return ImgTestProperties(img, TYP_UINT8, 1, -1, -1) == 0; }

// Releases the recogniser's objects on every path.
struct RecognizerHandles {
  FragmentRecognizer* recognizer = nullptr;
  RecognizerSession* session = nullptr;
  RecognitionResults results{nullptr, 0};
  ~RecognizerHandles() {
    if (results.items) FreeRecognitionResults(&results);
    if (session) DestroyRecognizerSession(&session);
    if (recognizer) DestroyRecognizer(&recognizer);
  }
};

}  // namespace

int MeasureTextDirection(const BixImg* smoothed, Orient* out) {
  if (!out || !IsGrey8(smoothed)) return IMG_E_ARGUMENT;
  const int w = smoothed->width;
  const int h = smoothed->height;
  // 64-bit sums: a 255 step per pixel stays far below the limit for any page
  // the library can hold.
  uint64_t v = 0, d = 0;
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = Row<const uint8_t>(smoothed, y);
    for (int x = 0; x + 1 < w; ++x) d += static_cast<uint64_t>(std::abs(row[x + 1] - row[x]));
    if (y + 1 < h) {
      const uint8_t* next = Row<const uint8_t>(smoothed, y + 1);
      for (int x = 0; x < w; ++x) v += static_cast<uint64_t>(std::abs(next[x] - row[x]));
    }
  }
  // Text lines running down the page change the image mostly from column to
  // column; such a page needs a quarter turn.
  out->orientation = v < d ? 1 : 0;
  const double diff = v > d ? static_cast<double>(v - d) : static_cast<double>(d - v);
  const double sum = static_cast<double>(v) + static_cast<double>(d) + 1.0;
  return static_cast<int>(std::floor(diff * 100.0 / sum));
}

int EstimateTextDirection(Orient* out, const BixImg* grey150) {
  if (!out || !IsGrey8(grey150)) return IMG_E_ARGUMENT;
  const int tw = grey150->width / 3;
  const int th = grey150->height / 3;
  if (tw < 1 || th < 1) {
    // Nothing to measure on a page under three pixels across.
    out->orientation = 0;
    out->confidence = 0;
    return IMG_OK;
  }
  BixImg third{};
  BixImgGuard thirdGuard(&third);
  int res = ImgCloneLayoutWithSize(&third, grey150, tw, th, 1);
  if (res < 0) return res;
  if ((res = ImgResize(&third, grey150, INTERP_BILINEAR)) < 0) return res;
  // The opening removes the strokes' fine detail, the closing fills the gaps
  // between characters, leaving dark bands along the text lines.
  if ((res = ImgOpening(&third, &third, 3, 3, BORDER_MIRROR, nullptr)) < 0) return res;
  if ((res = ImgClosing(&third, &third, 1, 1, BORDER_MIRROR, nullptr)) < 0) return res;
  Orient measured{0, 0};
  const int confidence = MeasureTextDirection(&third, &measured);
  if (confidence < 0) return confidence;
  out->orientation = measured.orientation;
  out->confidence = confidence;
  return IMG_OK;
}

int EstimatePageTextDirection(Orient* out, const BixImg* grey, double dpiX, double dpiY) {
  if (!out || !IsGrey8(grey) || grey->width < 1 || grey->height < 1) return IMG_E_ARGUMENT;
  const int w150 = ReducedSide(grey->width, dpiX > 0 ? dpiX : kWorkingDpi);
  const int h150 = ReducedSide(grey->height, dpiY > 0 ? dpiY : kWorkingDpi);
  if (w150 == grey->width && h150 == grey->height) return EstimateTextDirection(out, grey);
  BixImg grey150{};
  BixImgGuard grey150Guard(&grey150);
  int res = ImgCloneLayoutWithSize(&grey150, grey, w150, h150, 1);
  if (res < 0) return res;
  // Shrinking averages areas.
  if ((res = ImgResize(&grey150, grey, INTERP_NEAREST)) < 0) return res;
  return EstimateTextDirection(out, &grey150);
}

namespace {

// turned (empty) becomes a new image: src turned clockwise by quarters (1, 2
// or 3) x 90 degrees.
int TurnedCopy(int quarters, const BixImg* src, BixImg* turned) {
  const int res = (quarters == 2) ? ImgCloneLayout(turned, src, 1) : ImgCloneLayoutTransposed(turned, src, 1);
  return res < 0 ? res : ImgRotateQuarters(turned, src, quarters);
}

}  // namespace

int TurnByOrientation(int quarters, BixImg* image) {
  if (!image) return IMG_E_ARGUMENT;
  if (quarters < 1 || quarters > 3) return IMG_OK;
  BixImg turned{};
  BixImgGuard turnedGuard(&turned);
  const int res = TurnedCopy(quarters, image, &turned);
  if (res < 0) return res;
  // The guard now frees the old pixels.
  std::swap(turned, *image);
  return IMG_OK;
}

int LabelComponents(BixImg* labels, const BixImg* bilevel, int* labelCount) {
  if (!labelCount || !IsGrey8(bilevel)) return IMG_E_ARGUMENT;
  if (ImgTestProperties(labels, TYP_INT32, 1, bilevel->width, bilevel->height) != 0) return IMG_E_ARGUMENT;
  const int w = bilevel->width;
  const int h = bilevel->height;
  const int32_t zero = 0;
  int res = ImgFill(labels, &zero, sizeof zero);
  if (res < 0) return res;
  DisjointSet sets;
  // Label 0 is its own root: background neighbours need no look-up.
  auto root = [&sets](int32_t label) { return label == 0 ? 0 : sets.Find(label); };
  for (int y = 1; y + 1 < h; ++y) {
    const uint8_t* src = Row<const uint8_t>(bilevel, y);
    int32_t* up = Row<int32_t>(labels, y - 1);
    int32_t* cur = Row<int32_t>(labels, y);
    for (int x = 1; x + 1 < w; ++x) {
      if (src[x] > 128) continue;
      const int left = root(cur[x - 1]);
      const int upperLeft = root(up[x - 1]);
      const int upper = root(up[x]);
      const int upperRight = root(up[x + 1]);
      if ((left | upperLeft | upper | upperRight) == 0) {
        cur[x] = sets.MakeSet();
        continue;
      }
      const int a = std::max(left, upperLeft);
      const int b = std::max(upper, upperRight);
      if (a == b)
        cur[x] = a;
      else if (a != 0 && b != 0)
        cur[x] = sets.Unite(a, b);
      else
        cur[x] = a != 0 ? a : b;
    }
  }
  for (int y = 1; y + 1 < h; ++y) {
    int32_t* cur = Row<int32_t>(labels, y);
    for (int x = 1; x + 1 < w; ++x) {
      // A run of one label has one root.
      if (cur[x] == 0) continue;
      const int32_t label = cur[x];
      const int32_t found = sets.Find(label);
      for (; x + 1 < w && cur[x] == label; ++x) cur[x] = found;
      --x;
    }
  }
  *labelCount = sets.Size();
  return IMG_OK;
}

int CollectComponentBoxes(std::vector<ComponentBox>* boxes, const BixImg* labels, int labelCount,
                          const int minSize[2], const int maxSize[2]) {
  if (!boxes || !minSize || !maxSize || labelCount < 1) return IMG_E_ARGUMENT;
  if (ImgTestProperties(labels, TYP_INT32, 1, -1, -1) != 0) return IMG_E_ARGUMENT;
  struct Extent {
    int32_t minX, minY, maxX, maxY, pixels;
  };
  // The minima start beyond any pixel of the page, so that boxes are right on
  // pages of any size.
  std::vector<Extent> extents(static_cast<std::size_t>(labelCount), Extent{INT32_MAX, INT32_MAX, 0, 0, 0});
  const int w = labels->width;
  const int h = labels->height;
  for (int y = 1; y + 1 < h; ++y) {
    const int32_t* row = Row<const int32_t>(labels, y);
    for (int x = 1; x + 1 < w;) {
      const int32_t label = row[x];
      if (label == 0) {
        ++x;
        continue;
      }
      // Labels come from the caller: one outside the table is refused rather
      // than written past it.
      if (label < 0 || label >= labelCount) return IMG_E_ARGUMENT;
      // A run of one label widens its record once.
      const int first = x;
      while (x + 1 < w && row[x] == label) ++x;
      Extent& e = extents[static_cast<std::size_t>(label)];
      e.pixels += x - first;
      e.minX = std::min(e.minX, first);
      e.minY = std::min(e.minY, y);
      e.maxX = std::max(e.maxX, x - 1);
      e.maxY = std::max(e.maxY, y);
    }
  }
  for (const Extent& e : extents) {
    if (e.pixels == 0) continue;
    const int width = e.maxX - e.minX + 1;
    const int height = e.maxY - e.minY + 1;
    if (width < minSize[0] || width > maxSize[0] || height < minSize[1] || height > maxSize[1]) continue;
    boxes->push_back(ComponentBox{e.minX, e.minY, width, height, e.pixels});
  }
  return IMG_OK;
}

namespace {

// A 64-bit load of eight bytes, in any alignment.
uint64_t Load8(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

constexpr uint64_t kHighBits = 0x8080808080808080ull;

// Bit 7 of every byte of the result is set where the byte of v is paper,
// above inkMax: for 127 where the byte's top bit is set; for 128 where its
// top bit and some lower bit are set (the low seven bits plus 127 carry into
// bit 7 exactly when they are not all 0, and never past it).
template <int inkMax>
uint64_t PaperBits(uint64_t v) {
  static_assert(inkMax == 127 || inkMax == 128, "ink up to 127 or 128");
  if constexpr (inkMax == 127) {
    return v & kHighBits;
  } else {
    constexpr uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    return (((v & low7) + low7) & v) & kHighBits;
  }
}

// The offset of the first byte in memory order whose bit 7 is set in bits
// (not 0).
int FirstMarkedByte(uint64_t bits) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return __builtin_clzll(bits) >> 3;
#else
  return __builtin_ctzll(bits) >> 3;
#endif
}

// One run of ink within a row (first and last column) and the label of its
// component.
struct InkRun {
  int32_t first;
  int32_t last;
  int32_t label;
};

// The ink runs (bytes up to inkMax) of columns 1 .. w - 2 of a row, eight
// bytes at a time across paper and across ink.
template <int inkMax>
void FindInkRuns(const uint8_t* row, int w, std::vector<InkRun>* runs) {
  runs->clear();
  const int end = w - 1;
  int x = 1;
  for (;;) {
    // The next ink pixel.
    for (;;) {
      if (x + 8 > end) {
        while (x < end && row[x] > inkMax) ++x;
        break;
      }
      const uint64_t ink = ~PaperBits<inkMax>(Load8(row + x)) & kHighBits;
      if (ink != 0) {
        x += FirstMarkedByte(ink);
        break;
      }
      x += 8;
    }
    if (x >= end) return;
    const int first = x;
    // The paper pixel after it.
    for (;;) {
      if (x + 8 > end) {
        while (x < end && row[x] <= inkMax) ++x;
        break;
      }
      const uint64_t paper = PaperBits<inkMax>(Load8(row + x));
      if (paper != 0) {
        x += FirstMarkedByte(paper);
        break;
      }
      x += 8;
    }
    runs->push_back(InkRun{first, x - 1, 0});
  }
}

// The components being gathered: a union-find over their labels (from 1 on)
// whose roots hold the bounding box and pixel count of everything joined to
// them.
class RunComponents {
 public:
  int New() {
    extents_.push_back(Extent{INT32_MAX, INT32_MAX, -1, -1, 0});
    return sets_.MakeSet();
  }
  int Find(int label) { return sets_.Find(label); }
  // Joins the roots a and b; the root kept holds the extent of both.
  int Join(int a, int b) {
    if (a == b) return a;
    const int root = sets_.Unite(a, b);
    Extent& into = extents_[root];
    const Extent& from = extents_[root == a ? b : a];
    into.minX = std::min(into.minX, from.minX);
    into.minY = std::min(into.minY, from.minY);
    into.maxX = std::max(into.maxX, from.maxX);
    into.maxY = std::max(into.maxY, from.maxY);
    into.pixels += from.pixels;
    return root;
  }
  void Add(int root, const InkRun& run, int y) {
    Extent& e = extents_[root];
    e.minX = std::min(e.minX, run.first);
    e.minY = std::min(e.minY, y);
    e.maxX = std::max(e.maxX, run.last);
    e.maxY = std::max(e.maxY, y);
    e.pixels += run.last - run.first + 1;
  }
  // The boxes of the components within the size limits, in the order of
  // their root labels.
  void Boxes(std::vector<ComponentBox>* boxes, const int minSize[2], const int maxSize[2]) {
    for (int label = 1; label < sets_.Size(); ++label) {
      if (sets_.Find(label) != label) continue;
      const Extent& e = extents_[static_cast<std::size_t>(label)];
      const int width = e.maxX - e.minX + 1;
      const int height = e.maxY - e.minY + 1;
      if (width < minSize[0] || width > maxSize[0] || height < minSize[1] || height > maxSize[1]) continue;
      boxes->push_back(ComponentBox{e.minX, e.minY, width, height, e.pixels});
    }
  }

 private:
  struct Extent {
    int32_t minX, minY, maxX, maxY, pixels;
  };
  DisjointSet sets_;
  // Indexed by label; label 0, the background's, is never used.
  std::vector<Extent> extents_{Extent{}};
};

// The components of LabelComponents and CollectComponentBoxes on a page whose
// ink is the bytes up to inkMax, found on runs of ink instead of through a
// label per pixel: a run joins every run of the row above that it touches
// (8-connected: overlapping or meeting at a corner), and each component's box
// grows as its runs are met.
template <int inkMax>
void FindInkComponents(std::vector<ComponentBox>* boxes, const BixImg* page, const int minSize[2],
                       const int maxSize[2]) {
  const int w = page->width;
  const int h = page->height;
  RunComponents components;
  std::vector<InkRun> above, current;
  for (int y = 1; y + 1 < h; ++y) {
    FindInkRuns<inkMax>(Row<const uint8_t>(page, y), w, &current);
    std::size_t j = 0;
    for (InkRun& run : current) {
      while (j < above.size() && above[j].last < run.first - 1) ++j;
      int label = -1;
      // Runs of the row above from j on that start no further right than one
      // past this run's end touch it; the last of them may touch the next run
      // too, so j stays.
      for (std::size_t k = j; k < above.size() && above[k].first <= run.last + 1; ++k) {
        const int root = components.Find(above[k].label);
        label = label < 0 ? root : components.Join(label, root);
      }
      if (label < 0) label = components.New();
      components.Add(label, run, y);
      run.label = label;
    }
    std::swap(above, current);
  }
  components.Boxes(boxes, minSize, maxSize);
}

}  // namespace

int FindComponentBoxes(std::vector<ComponentBox>* boxes, const BixImg* bilevel, const int minSize[2],
                       const int maxSize[2]) {
  if (!boxes || !minSize || !maxSize || !IsGrey8(bilevel)) return IMG_E_ARGUMENT;
  FindInkComponents<128>(boxes, bilevel, minSize, maxSize);
  return IMG_OK;
}

int ToRecognizerInput(BixImg* dst, const BixImg* bilevel) {
  if (!IsGrey8(bilevel)) return IMG_E_ARGUMENT;
  if (ImgTestProperties(dst, TYP_REAL32, 1, bilevel->width, bilevel->height) != 0) return IMG_E_ARGUMENT;
  // 1 / (255 * 255): the model was trained on paper at 1/255, not 1.
  return ImgScaleConvert(dst, bilevel, 1.0 / 65025.0, 0.0);
}

int VoteClass(double s0, double s1, double s2) {
  if (s0 > s1 && s0 > s2) return 0;
  return s1 > s2 ? 1 : 2;
}

void ApplyUpsideDownVotes(Orient* inout, const int votes[3]) {
  // No vote for either class leaves the text direction: adding the half turn
  // there would flip every page on which the recogniser abstains.
  if (votes[2] >= votes[1] && votes[1] + votes[2] > 0) inout->orientation = (inout->orientation + 2) & 3;
}

namespace {

// The recogniser input of every byte value: ToRecognizerInput of the values
// 0 .. 255, first thresholded at 128 when threshold is set. Every step reads
// each pixel alone, so looking a page's bytes up in it gives ToRecognizerInput
// of the page (thresholded).
struct InputTable {
  float value[256];
  // When not 0: every byte below split has value[0] and every other one
  // value[255] (a thresholded table), which a comparison selects.
  int split = 0;
};

int MakeInputTable(InputTable* table, bool threshold) {
  BixImg ramp{}, thresholded{}, input{};
  BixImgGuard rampGuard(&ramp), thresholdedGuard(&thresholded), inputGuard(&input);
  int res = ImgSetup(&ramp, 256, 1, 1, TYP_UINT8, 0, 1);
  if (res < 0) return res;
  for (int v = 0; v < 256; ++v) Row<uint8_t>(&ramp, 0)[v] = static_cast<uint8_t>(v);
  const BixImg* bytes = &ramp;
  if (threshold) {
    if ((res = ImgCloneLayout(&thresholded, &ramp, 1)) < 0) return res;
    const uint8_t level = 128;
    if ((res = ImgThreshold(&thresholded, &ramp, &level, false)) < 0) return res;
    bytes = &thresholded;
  }
  if ((res = ImgCloneLayoutWithType(&input, &ramp, TYP_REAL32, 1)) < 0) return res;
  if ((res = ToRecognizerInput(&input, bytes)) < 0) return res;
  std::memcpy(table->value, Row<const float>(&input, 0), sizeof table->value);
  const float* v = table->value;
  // Compared bit for bit, so that a table is two-level only when every
  // value, zeros' signs included, is one of the two.
  auto same = [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  int split = 1;
  while (split < 256 && same(v[split], v[0])) ++split;
  table->split = split < 256 && std::all_of(v + split, v + 256, [&](float f) { return same(f, v[255]); }) ? split : 0;
  return IMG_OK;
}

// dst (TYP_REAL32, src's size) = the table's value of every byte of src.
void LookUpInput(BixImg* dst, const BixImg* src, const InputTable& table) {
  const int split = table.split;
  const float low = table.value[0], high = table.value[255];
  for (int y = 0; y < src->height; ++y) {
    const uint8_t* __restrict in = Row<const uint8_t>(src, y);
    float* __restrict out = Row<float>(dst, y);
    if (split != 0) {
      for (int x = 0; x < src->width; ++x) out[x] = in[x] < split ? low : high;
    } else {
      for (int x = 0; x < src->width; ++x) out[x] = table.value[in[x]];
    }
  }
}

// Boxes whose tops lie within this many rows of a strip's first top share the
// strip.
constexpr int kStripRows = 128;

// How many pixels on each side of a rectangle the prepared image of the
// recogniser's engine depends on, when the whole-page work of that engine is
// its presmoothing alone (the grey-value kinds, whose Compute reads nothing
// but the rectangle); -1 for the other kinds.
int PresmoothingReach(const FragmentRecognizer* recognizer) {
  const FeatureComputingEngineInterface* engine = recognizer->engine.get();
  if (!dynamic_cast<const FeatureComputingEngine_GV*>(engine) &&
      !dynamic_cast<const FeatureComputingEngine_GVB*>(engine))
    return -1;
  const FeatureRect none{0, 0, 0, 0};
  FeatureRect grown{};
  engine->GetInputRect(&grown, &none);
  // The blur's radii are those margins, and at least 1; one pixel more is
  // spare.
  return std::max({-grown.x, -grown.y, 1}) + 1;
}

// Adds the vote of the box, shifted left by left columns and up by top rows,
// on the prepared session.
int VoteBox(RecognizerHandles* h, const ComponentBox& box, int left, int top, int counts[3]) {
  const int res = RecognizeRect(&h->results, box.x - left, box.y - top, box.width, box.height, h->session);
  if (res < 0) return res;
  const RecognitionResult* s = h->results.items;
  ++counts[VoteClass(s[0].score, s[1].score, s[2].score)];
  return IMG_OK;
}

// True when every box lies within the page.
bool BoxesInPage(const std::vector<ComponentBox>& boxes, const BixImg* page) {
  return std::all_of(boxes.begin(), boxes.end(), [page](const ComponentBox& b) {
    return b.x >= 0 && b.width >= 1 && b.x <= page->width - b.width && b.y >= 0 && b.height >= 1 &&
           b.y <= page->height - b.height;
  });
}

// The votes of the boxes, with the recogniser input made and prepared strip by
// strip: the rectangle around a group of boxes grown by reach pixels on every
// side (less at the page's edges, where the strip's edge is the page's).
// Every prepared value a box reads depends only on pixels within reach of it,
// so the votes are those of the whole page, without its page-sized input and
// prepared images.
int ClassifyBoxesInStrips(RecognizerHandles* h, const std::vector<ComponentBox>& boxes, const BixImg* page,
                          const InputTable& table, int reach, int counts[3]) {
  std::vector<std::size_t> order(boxes.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&boxes](std::size_t a, std::size_t b) { return boxes[a].y < boxes[b].y; });
  struct Strip {
    std::size_t begin, end;  // in order
    int left, top;           // the first page column and row
    int right, bottom;       // the page column and row after the last
  };
  std::vector<Strip> strips;
  int widest = 0, tallest = 0;
  for (std::size_t i = 0; i < order.size();) {
    const ComponentBox& first = boxes[order[i]];
    Strip strip{i, i, first.x, first.y, first.x + first.width, first.y + first.height};
    for (; i < order.size() && boxes[order[i]].y - first.y < kStripRows; ++i) {
      const ComponentBox& box = boxes[order[i]];
      strip.left = std::min(strip.left, box.x);
      strip.right = std::max(strip.right, box.x + box.width);
      strip.bottom = std::max(strip.bottom, box.y + box.height);
    }
    strip.end = i;
    strip.left = std::max(0, strip.left - reach);
    strip.top = std::max(0, strip.top - reach);
    strip.right = std::min(page->width, strip.right + reach);
    strip.bottom = std::min(page->height, strip.bottom + reach);
    widest = std::max(widest, strip.right - strip.left);
    tallest = std::max(tallest, strip.bottom - strip.top);
    strips.push_back(strip);
  }
  BixImg input{};
  BixImgGuard inputGuard(&input);
  int res = ImgSetup(&input, widest, tallest, 1, TYP_REAL32, 0, 1);
  if (res < 0) return res;
  for (const Strip& strip : strips) {
    BixImg area{}, stripInput{};
    const int width = strip.right - strip.left, height = strip.bottom - strip.top;
    if ((res = ImgViewRegion(&area, page, strip.left, strip.top, width, height, 1)) < 0) return res;
    if ((res = ImgViewRegion(&stripInput, &input, 0, 0, width, height, 1)) < 0) return res;
    LookUpInput(&stripInput, &area, table);
    if ((res = SetSessionImage(h->session, &stripInput)) < 0) return res;
    for (std::size_t i = strip.begin; i < strip.end; ++i) {
      if ((res = VoteBox(h, boxes[order[i]], strip.left, strip.top, counts)) < 0) return res;
    }
  }
  return IMG_OK;
}

// The vote of VoteUpsideDownWithModel on the recogniser input that the
// table gives for the bytes of page.
int VoteWithTable(Orient* inout, const std::vector<ComponentBox>& boxes, const BixImg* page,
                  const InputTable& table, const std::vector<char>& model, int votes[3]) {
  if (model.size() > static_cast<std::size_t>(INT_MAX)) return IMG_E_ARGUMENT;
  RecognizerHandles h;
  int res = CreateRecognizer(&h.recognizer, model.data(), static_cast<int>(model.size()));
  if (res < 0) return res;
  if ((res = CreateRecognizerSession(h.recognizer, &h.session)) < 0) return res;
  // Strips need every box within the page and an engine whose prepared
  // images depend on nearby pixels only; otherwise the session is prepared
  // with the whole page.
  const int reach = PresmoothingReach(h.recognizer);
  const int classes = GetRecognizerClassCount(h.session);
  // The vote reads exactly the classes neither, upright and upside down.
  if (classes != 3) return IMG_E_ARGUMENT;
  const bool inStrips = reach >= 0 && !boxes.empty() && BoxesInPage(boxes, page);
  BixImg input{};
  BixImgGuard inputGuard(&input);
  if (!inStrips) {
    if ((res = ImgCloneLayoutWithType(&input, page, TYP_REAL32, 1)) < 0) return res;
    LookUpInput(&input, page, table);
    if ((res = SetSessionImage(h.session, &input)) < 0) return res;
  }
  if ((res = AllocRecognitionResults(&h.results, classes)) < 0) return res;

  int counts[3] = {0, 0, 0};
  if (inStrips) {
    if ((res = ClassifyBoxesInStrips(&h, boxes, page, table, reach, counts)) < 0) return res;
  } else {
    for (const ComponentBox& box : boxes) {
      if ((res = VoteBox(&h, box, 0, 0, counts)) < 0) return res;
    }
  }
  if (votes) std::copy(counts, counts + 3, votes);
  ApplyUpsideDownVotes(inout, counts);
  return IMG_OK;
}

// VoteUpsideDown with the vote counts told (left 0 without a trained model),
// on the recogniser input the table gives for page.
int VoteUpsideDownCounting(Orient* inout, const std::vector<ComponentBox>& boxes, const BixImg* page,
                           const InputTable& table, int votes[3]) {
  // Untrained weights would turn upright pages upside down at random: the
  // page keeps the text direction's answer, as when no component votes.
  if (!bixrectxt::EmbeddedModelIsTrained()) return IMG_OK;
  std::vector<char> model;
  bixrectxt::LoadEmbeddedModel(&model);
  return VoteWithTable(inout, boxes, page, table, model, votes);
}

}  // namespace

int VoteUpsideDownWithModel(Orient* inout, const std::vector<ComponentBox>& boxes, const BixImg* bilevel,
                            const std::vector<char>& model, int votes[3]) {
  if (!inout || !IsGrey8(bilevel)) return IMG_E_ARGUMENT;
  InputTable table;
  const int res = MakeInputTable(&table, false);
  return res < 0 ? res : VoteWithTable(inout, boxes, bilevel, table, model, votes);
}

int VoteUpsideDown(Orient* inout, std::vector<ComponentBox> boxes, const BixImg* bilevel) {
  if (!inout || !IsGrey8(bilevel)) return IMG_E_ARGUMENT;
  InputTable table;
  const int res = MakeInputTable(&table, false);
  return res < 0 ? res : VoteUpsideDownCounting(inout, boxes, bilevel, table, nullptr);
}

int DetectOrientationImage(Orient* result, const BixImg* page, double dpiX, double dpiY) {
  int res = ImgTestProperties(page, -1, -1, -1, -1);
  if (res < 0) return res;
  if (ImgTypeOf(page) != TYP_UINT8) return IMG_E_UNSUPPORTED;
  if (!result) return IMG_E_ARGUMENT;
  OrientEvidence evidence{};
  if ((res = DetectOrientationEvidence(&evidence, page, dpiX, dpiY, -1)) < 0) return res;
  *result = evidence.result;
  return IMG_OK;
}

// The component lists, the model's copy and the recogniser's tables grow on
// the heap: memory running out there is IMG_E_ALLOC, as it is for an image.
int DetectOrientationEvidence(OrientEvidence* out, const BixImg* page, double dpiX, double dpiY,
                              int direction) try {
  int res = ImgTestProperties(page, -1, -1, -1, -1);
  if (res < 0) return res;
  if (ImgTypeOf(page) != TYP_UINT8) return IMG_E_UNSUPPORTED;
  if (!out || direction < -1 || direction > 1 || page->width < 1 || page->height < 1 || page->channels < 1)
    return IMG_E_ARGUMENT;

  // The channel mean; a page of one channel is its own mean and is read as
  // it is.
  BixImg grey{};
  BixImgGuard greyGuard(&grey);
  const BixImg* greyPage = page;
  if (page->channels != 1) {
    if ((res = ImgCloneLayoutWithChannels(&grey, page, 1, 1)) < 0) return res;
    if ((res = ImgReduceChannels(&grey, page, OP_MEAN)) < 0) return res;
    greyPage = &grey;
  }

  OrientEvidence found{};
  if (direction < 0) {
    if ((res = EstimatePageTextDirection(&found.result, greyPage, dpiX, dpiY)) < 0) return res;
    found.confidence = found.result.confidence;
  } else {
    found.result.orientation = direction;
  }
  found.direction = found.result.orientation;

  // Upside-down stage on the full-resolution page turned by that result and
  // thresholded at 128. The grey page is turned (a new image, only when it
  // turns) but not thresholded: the bilevel page's ink, its values up to
  // 128, is the grey values below 128, and the recogniser input is looked up
  // for the grey values through the threshold.
  BixImg turned{};
  BixImgGuard turnedGuard(&turned);
  const BixImg* upright = greyPage;
  const int quarters = found.result.orientation;
  if (quarters >= 1 && quarters <= 3) {
    if ((res = TurnedCopy(quarters, greyPage, &turned)) < 0) return res;
    ImgFree(&grey);
    upright = &turned;
  }

  // Character-sized components. The x resolution bounds widths and the y
  // resolution heights, also on a page the first stage turned.
  const double rx = dpiX > 0 ? dpiX : kLimitsDpi;
  const double ry = dpiY > 0 ? dpiY : kLimitsDpi;
  const int minSize[2] = {SizeLimit(3300, rx, 11), SizeLimit(3900, ry, 13)};
  const int maxSize[2] = {SizeLimit(15000, rx, 50), SizeLimit(15000, ry, 50)};
  std::vector<ComponentBox> boxes;
  FindInkComponents<127>(&boxes, upright, minSize, maxSize);
  found.components = static_cast<int32_t>(std::min<std::size_t>(boxes.size(), INT32_MAX));
  if (boxes.size() >= 3) {
    InputTable table;
    if ((res = MakeInputTable(&table, true)) < 0) return res;
    if ((res = VoteUpsideDownCounting(&found.result, boxes, upright, table, found.votes)) < 0) return res;
  }
  *out = found;
  return IMG_OK;
} catch (const std::bad_alloc&) {
  return IMG_E_ALLOC;
}
