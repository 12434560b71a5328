// The streams of the JBIG2 encoder: the global symbol dictionary, and per page
// its page information, an optional local dictionary and the text region that
// places a symbol at every component.
#include <string.h>

#include <algorithm>
#include <numeric>

#include "jbig2_state.h"
#include "mq_coder.h"
#include "segments.h"

namespace folio::jbig2 {

namespace {

// Sizes of the fixed segment data: the symbol dictionary header is two flag bytes, eight
// adaptive-pixel bytes and the exported and new counts (2 + 8 + 4 + 4); page information is width,
// height and two resolutions followed by three zero bytes; the text region header ends with the
// four-byte instance count at offset 19; the file header is the 8-byte signature, one flag byte
// and the page count.
constexpr int kSymbolDictionaryHeaderSize = 18;
constexpr int kPageInformationSize = 19;
constexpr int kTextRegionHeaderSize = 23;
constexpr int kFileHeaderSize = 13;

// The adaptive pixels of template 0 at their nominal places.
constexpr uint8_t kNominalAt[8] = {0x03, 0xFF, 0xFD, 0xFF, 0x02, 0xFE, 0xFE, 0xFE};

// Coded bytes of one finished MQ stream.
std::vector<uint8_t> TakeCoded(MqEncoder* mq) {
  // Flushing comes first so that the final bytes are included in MqDataSize; the encoder is
  // released after the copy and cannot be used again.
  MqFlush(mq);
  std::vector<uint8_t> out(MqDataSize(mq));
  // An empty stream has nothing to copy, so the copy is skipped.
  if (!out.empty()) MqCopyData(mq, out.data());
  MqRelease(mq);
  return out;
}

// A buffer filled front to back; the final size is computed first, and any
// mismatch means the bookkeeping is wrong.
class StreamWriter {
 public:
  // At least one byte is allocated, so even a size of 0 gives a buffer that Finish can hand out.
  explicit StreamWriter(int64_t size)
      : size_(size), bytes_(std::make_unique<uint8_t[]>(size > 0 ? size : 1)) {}
  // The position advances only when the header fits and WriteSegmentHeader reports exactly the
  // computed size; any other count fails the stream.
  bool Header(const Jbig2SegmentHeader& h) {
    const int n = SegmentHeaderSize(&h);
    if (!Fits(n)) return false;
    return WriteSegmentHeader(&h, &bytes_[at_]) == n && (at_ += n, true);
  }
  bool Bytes(const uint8_t* data, size_t n) {
    if (!Fits(static_cast<int64_t>(n))) return false;
    if (n) memcpy(&bytes_[at_], data, n);
    at_ += static_cast<int64_t>(n);
    return true;
  }
  bool Bytes(const std::vector<uint8_t>& v) { return Bytes(v.data(), v.size()); }
  // An empty stream (null bytes) signals failure: either fewer bytes were written than were
  // computed, or the total does not fit the 32-bit length.
  Jbig2Stream Finish() {
    if (at_ != size_ || size_ > INT32_MAX) return {};
    return {std::move(bytes_), static_cast<int32_t>(size_)};
  }

 private:
  // The comparison is done in 64 bits, so a large n cannot wrap around.
  bool Fits(int64_t n) const { return at_ + n <= size_; }
  int64_t size_;
  int64_t at_ = 0;
  std::unique_ptr<uint8_t[]> bytes_;
};

// The exported and new counts are equal because EncodeSymbolDictionary marks every symbol it codes
// as exported.
std::vector<uint8_t> SymbolDictionaryHeader(int symbols) {
  std::vector<uint8_t> h(kSymbolDictionaryHeaderSize, 0);  // flags 0: arithmetic, template 0, no refinement
  memcpy(&h[2], kNominalAt, sizeof kNominalAt);
  PutBigEndian32(&h[10], static_cast<uint32_t>(symbols));  // exported
  PutBigEndian32(&h[14], static_cast<uint32_t>(symbols));  // new
  return h;
}

// Symbol dictionary data for the given classes: data header and coded bytes.
std::vector<uint8_t> SymbolDictionaryData(const BixImgList& templates, const std::vector<int32_t>& classes,
                                          std::map<int, int>* numbers) {
  auto mq = std::make_unique<MqEncoder>();
  MqInit(mq.get());
  EncodeSymbolDictionary(mq.get(), templates, classes, numbers);
  // The header is built after coding but placed in front of the coded bytes; its count is
  // classes.size(), which is the number of symbols coded.
  std::vector<uint8_t> data = SymbolDictionaryHeader(static_cast<int>(classes.size()));
  const std::vector<uint8_t> coded = TakeCoded(mq.get());
  data.insert(data.end(), coded.begin(), coded.end());
  return data;
}

// In the embedded form every segment belongs to page 1; otherwise pages are numbered from 1 by
// index.
uint32_t PageNumber(const Jbig2EncodingState& s, int pageIndex) {
  return s.pageAssociationIsOne ? 1u : static_cast<uint32_t>(pageIndex + 1);
}

// Returns the fewest bits whose range covers the symbols: 0 or 1 symbol gives 0 bits, 5 gives 3 (4
// < 5 <= 8). The shift is done in 64 bits so it cannot overflow.
int CodeLength(int symbols) {
  int bits = 0;
  while ((int64_t(1) << bits) < symbols) ++bits;
  return bits;
}

}  // namespace

// Expects packed templates, since the pixels are read as 32-bit words. Classes are sorted by
// height, stably, so equal heights keep the given order; within each height class they are sorted
// by width. Numbers are added to symbolNumbers in coding order, and the map is not cleared first.
void EncodeSymbolDictionary(MqEncoder* mq, const BixImgList& templates, const std::vector<int32_t>& classes,
                            std::map<int, int>* symbolNumbers) {
  std::vector<int32_t> order(classes);
  std::stable_sort(order.begin(), order.end(),
                   [&](int32_t a, int32_t b) { return templates[a].height < templates[b].height; });
  int nextSymbol = 0;
  int previousHeight = 0;
  // Each pass codes one height class, which runs from first up to, but not including, last.
  for (size_t first = 0; first < order.size();) {
    const int height = templates[order[first]].height;
    size_t last = first;
    while (last < order.size() && templates[order[last]].height == height) ++last;
    std::stable_sort(order.begin() + first, order.begin() + last,
                     [&](int32_t a, int32_t b) { return templates[a].width < templates[b].width; });
    // The height is coded relative to the previous class: heights 10, 10, 12 give one class coded
    // as 10, then one coded as 2.
    MqEncodeInteger(mq, IADH, height - previousHeight);
    previousHeight = height;
    int previousWidth = 0;
    for (size_t i = first; i < last; ++i) {
      const BixImg& t = templates[order[i]];
      // Widths are relative within the height class, starting from 0 again for each class.
      MqEncodeInteger(mq, IADW, t.width - previousWidth);
      previousWidth = t.width;
      MqEncodeGenericBitmap(mq, static_cast<const uint32_t*>(t.pixels), t.width, t.height);
      (*symbolNumbers)[order[i]] = nextSymbol++;
    }
    MqEncodeOob(mq, IADW);
    first = last;
  }
  // Export flags as run lengths: none left out, then all exported.
  MqEncodeInteger(mq, IAEX, 0);
  MqEncodeInteger(mq, IAEX, nextSymbol);
}

// Instances are grouped into strips of equal lower-left y, stably sorted by y and then by x within
// each strip. Symbol ids are the global number, or the local number plus the global count, so
// local symbols follow the global ones. A class found in neither map makes at() throw.
void EncodeTextRegion(MqEncoder* mq, const std::map<int, int>& globalNumbers,
                      const std::map<int, int>& localNumbers, const std::vector<int32_t>& components,
                      const std::vector<std::pair<int32_t, int32_t>>& lowerLeft, const BixImgList& templates,
                      const std::vector<int32_t>& componentClasses, int codeLength) {
  std::vector<int32_t> order(components);
  std::stable_sort(order.begin(), order.end(),
                   [&](int32_t a, int32_t b) { return lowerLeft[a].second < lowerLeft[b].second; });
  const int globalCount = static_cast<int>(globalNumbers.size());
  // The first strip's delta below is taken from this initial position of 0.
  MqEncodeInteger(mq, IADT, 0);  // initial strip position
  int previousStripY = 0;
  int previousFirstX = 0;
  for (size_t first = 0; first < order.size();) {
    const int y = lowerLeft[order[first]].second;
    size_t last = first;
    while (last < order.size() && lowerLeft[order[last]].second == y) ++last;
    std::stable_sort(order.begin() + first, order.begin() + last,
                     [&](int32_t a, int32_t b) { return lowerLeft[a].first < lowerLeft[b].first; });
    // Each strip's y is coded relative to the previous strip's y.
    MqEncodeInteger(mq, IADT, y - previousStripY);
    previousStripY = y;
    int currentS = 0;
    for (size_t i = first; i < last; ++i) {
      const int c = order[i];
      const int x = lowerLeft[c].first;
      if (i == first) {
        // The first instance of a strip is coded relative to the previous strip's first x: 100
        // after 40 is coded as 60.
        MqEncodeInteger(mq, IAFS, x - previousFirstX);
        previousFirstX = x;
      } else {
        // Later instances are coded relative to the previous instance's right edge: a symbol at 50
        // with width 10 ends at 59, so a next x of 62 is coded as 3.
        MqEncodeInteger(mq, IADS, x - currentS);
      }
      const int cls = componentClasses[c];
      currentS = x + templates[cls].width - 1;
      const auto g = globalNumbers.find(cls);
      const int id = g != globalNumbers.end() ? g->second : localNumbers.at(cls) + globalCount;
      MqEncodeSymbolId(mq, codeLength, id);
    }
    // OOB closes the strip.
    MqEncodeOob(mq, IADS);
    first = last;
  }
}

// Runs once: a second call is refused after the global segment exists. Classes used more than
// once, or every class when there is only one page, go into the global dictionary; a class used
// once goes into the local dictionary of its page. The per-page lists and the lower-left corners
// that ProducePage reads are rebuilt here.
Jbig2Stream Jbig2StateFinishPages(Jbig2EncodingState* state) {
  if (!state || !state->classifier || state->globalDictionarySegment >= 0) return {};
  SymbolClassifier& cl = *state->classifier;
  if (ClassifierPackTemplates(&cl) < 0) return {};
  const int pages = cl.pageCount;
  const size_t classCount = cl.templates.size();

  std::vector<int> usage(classCount, 0);
  // Each class index in componentClasses is below templates.size(), so it indexes usage directly.
  for (int32_t c : cl.componentClasses) ++usage[c];
  std::vector<int32_t> globalClasses;
  for (size_t c = 0; c < classCount; ++c)
    if (usage[c] > 1 || pages == 1) globalClasses.push_back(static_cast<int32_t>(c));
  state->globalSymbolCount = static_cast<int32_t>(globalClasses.size());

  state->componentsByPage.clear();
  state->singleUseClassesByPage.clear();
  // operator[] creates an empty list, so a page with no components still has one.
  for (int p = 0; p < pages; ++p) state->componentsByPage[p];
  cl.componentLowerLeft.clear();
  for (size_t i = 0; i < cl.componentClasses.size(); ++i) {
    const int page = cl.componentPages[i], cls = cl.componentClasses[i];
    state->componentsByPage[page].push_back(static_cast<int32_t>(i));
    // A class with usage 1 appears exactly once, so no page lists it twice.
    if (usage[cls] == 1 && pages > 1) state->singleUseClassesByPage[page].push_back(cls);
    // The template's height, not the component's, sets the baseline.
    cl.componentLowerLeft.emplace_back(cl.componentCorners[i].first,
                                       cl.componentCorners[i].second + cl.templates[cls].height - 1);
  }

  state->globalSymbolNumbers.clear();
  const std::vector<uint8_t> data =
      SymbolDictionaryData(cl.templates, globalClasses, &state->globalSymbolNumbers);
  // Page association 0: the global dictionary belongs to no page.
  Jbig2SegmentHeader header{static_cast<uint32_t>(state->nextSegmentNumber),
                            SEG_SYMBOL_DICTIONARY,
                            false,
                            1,
                            {},
                            0,
                            static_cast<int32_t>(data.size())};

  // The size is known before writing: the file header in the stand-alone form, then the segment
  // header and the data.
  StreamWriter out((state->standAlone ? kFileHeaderSize : 0) + SegmentHeaderSize(&header) +
                   static_cast<int64_t>(data.size()));
  if (state->standAlone) {
    uint8_t file[kFileHeaderSize];
    memcpy(file, kJbig2FileSignature, 8);
    file[8] = 0x01;  // sequential organisation, page count known
    PutBigEndian32(&file[9], static_cast<uint32_t>(pages));
    // This write always fits because the size above includes the file header.
    out.Bytes(file, sizeof file);
  }
  if (!out.Header(header) || !out.Bytes(data)) return {};
  Jbig2Stream stream = out.Finish();
  // The segment number is used up only on success; on failure globalDictionarySegment stays -1, so
  // ProducePage refuses every page.
  if (stream.bytes) state->globalDictionarySegment = state->nextSegmentNumber++;
  return stream;
}

// Needs the global stream and a recorded page. Segment numbers are drawn in order: page
// information, the local dictionary if any, the text region, and in the stand-alone form the end
// of page, plus the end of file after the last index. They are committed only when the stream is
// complete.
Jbig2Stream Jbig2StateProducePage(Jbig2EncodingState* state, int pageIndex, int xResolution,
                                  int yResolution) {
  if (!state || !state->classifier || state->globalDictionarySegment < 0) return {};
  if (pageIndex < 0 || pageIndex >= static_cast<int>(state->widths.size())) return {};
  SymbolClassifier& cl = *state->classifier;
  const uint32_t page = PageNumber(*state, pageIndex);
  // A local counter, stored back into the state only on success.
  uint32_t number = static_cast<uint32_t>(state->nextSegmentNumber);

  // Page information.
  std::vector<uint8_t> info(kPageInformationSize, 0);  // flags 0, no striping
  PutBigEndian32(&info[0], static_cast<uint32_t>(state->widths[pageIndex]));
  PutBigEndian32(&info[4], static_cast<uint32_t>(state->heights[pageIndex]));
  // A resolution of -1 takes the one recorded for the page; any other value is written as given.
  PutBigEndian32(&info[8],
                 static_cast<uint32_t>(xResolution == -1 ? state->xResolutions[pageIndex] : xResolution));
  PutBigEndian32(&info[12],
                 static_cast<uint32_t>(yResolution == -1 ? state->yResolutions[pageIndex] : yResolution));
  const Jbig2SegmentHeader infoHeader{number++, SEG_PAGE_INFORMATION, false, 0, {},
                                      page,     kPageInformationSize};

  // Optional local dictionary with the classes only this page uses.
  std::map<int, int> localNumbers;
  std::vector<uint8_t> localData;
  Jbig2SegmentHeader localHeader{};
  // find adds no entry; a page without single-use classes gets no local dictionary.
  const auto single = state->singleUseClassesByPage.find(pageIndex);
  const bool hasLocal = single != state->singleUseClassesByPage.end() && !single->second.empty();
  if (hasLocal) {
    localData = SymbolDictionaryData(cl.templates, single->second, &localNumbers);
    localHeader = {
        number++, SEG_SYMBOL_DICTIONARY, false, 0, {}, page, static_cast<int32_t>(localData.size())};
  }

  // Text region.
  const std::vector<int32_t>& components = state->componentsByPage[pageIndex];
  // The code range covers the global symbols plus this page's local ones: 5 + 3 = 8 symbols need 3
  // bits.
  const int codeLength = CodeLength(state->globalSymbolCount + static_cast<int>(localNumbers.size()));
  auto mq = std::make_unique<MqEncoder>();
  MqInit(mq.get());
  EncodeTextRegion(mq.get(), state->globalSymbolNumbers, localNumbers, components, cl.componentLowerLeft,
                   cl.templates, cl.componentClasses, codeLength);
  const std::vector<uint8_t> coded = TakeCoded(mq.get());
  std::vector<uint8_t> region(kTextRegionHeaderSize, 0);  // combination OR; text flags 0
  PutBigEndian32(&region[0], static_cast<uint32_t>(state->widths[pageIndex]));
  PutBigEndian32(&region[4], static_cast<uint32_t>(state->heights[pageIndex]));
  // The instance count is the number of the page's components, since each one is placed once.
  PutBigEndian32(&region[19], static_cast<uint32_t>(components.size()));
  region.insert(region.end(), coded.begin(), coded.end());
  // The region refers to the global dictionary first and then, if present, the local one, which
  // matches the order of the symbol ids.
  Jbig2SegmentHeader regionHeader{number++,
                                  SEG_IMMEDIATE_TEXT_REGION,
                                  false,
                                  2,
                                  {static_cast<uint32_t>(state->globalDictionarySegment)},
                                  page,
                                  static_cast<int32_t>(region.size())};
  if (hasLocal) regionHeader.referredTo.push_back(localHeader.number);

  Jbig2SegmentHeader endOfPage{}, endOfFile{};
  // The end of file follows the highest page index, whenever that page is produced.
  const bool lastPage = pageIndex == static_cast<int>(state->widths.size()) - 1;
  if (state->standAlone) {
    endOfPage = {number++, SEG_END_OF_PAGE, false, 0, {}, page, 0};
    if (lastPage) endOfFile = {number++, SEG_END_OF_FILE, false, 0, {}, 0, 0};
  }

  // The sum must equal exactly what is written below, or Finish returns an empty stream.
  int64_t size = SegmentHeaderSize(&infoHeader) + kPageInformationSize + SegmentHeaderSize(&regionHeader) +
                 static_cast<int64_t>(region.size());
  if (hasLocal) size += SegmentHeaderSize(&localHeader) + static_cast<int64_t>(localData.size());
  if (state->standAlone)
    size += SegmentHeaderSize(&endOfPage) + (lastPage ? SegmentHeaderSize(&endOfFile) : 0);

  StreamWriter out(size);
  bool ok = out.Header(infoHeader) && out.Bytes(info);
  if (ok && hasLocal) ok = out.Header(localHeader) && out.Bytes(localData);
  ok = ok && out.Header(regionHeader) && out.Bytes(region);
  if (ok && state->standAlone) ok = out.Header(endOfPage) && (!lastPage || out.Header(endOfFile));
  if (!ok) return {};
  Jbig2Stream stream = out.Finish();
  // Numbers are advanced only on success, so a failed page does not use any up.
  if (stream.bytes) state->nextSegmentNumber = static_cast<int32_t>(number);
  return stream;
}

}  // namespace folio::jbig2
