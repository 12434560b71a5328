// The JBIG2 encoder class and its encoding state.
#include "jbig2coder.h"

#include "bix_file.h"
#include "bix_ops.h"

namespace folio::jbig2 {

namespace {
// Handed to Jbig2StateCreate as the classification threshold of every state that AddPage makes.
constexpr float kClassificationThreshold = 0.93f;
constexpr int kErrorDictionaryExists = -7;
}  // namespace

std::unique_ptr<Jbig2EncodingState> Jbig2StateCreate(float threshold, int xResolution, int yResolution,
                                                     bool standAlone) {
  (void)xResolution;  // every page records its own resolution when added
  (void)yResolution;
  auto classifier = ClassifierCreate(0, 9999, 9999, threshold);
  // A classifier that cannot be made yields null, which AddPage turns into IMG_E_FAILURE.
  if (!classifier) return nullptr;
  auto state = std::make_unique<Jbig2EncodingState>();
  state->classifier = std::move(classifier);
  state->standAlone = standAlone;
  state->pageAssociationIsOne = !standAlone;
  return state;
}

int Jbig2StateAddPage(Jbig2EncodingState* state, const BixImg* page, const ImgFileInfo* info) {
  // Everything is checked before anything changes, and a classifier failure returns before the
  // four per-page vectors grow, so they keep one entry per accepted page.
  if (!state || !state->classifier || !page || !page->pixels || !info) return IMG_E_ARGUMENT;
  const int rc = ClassifierAddPage(state->classifier.get(), page);
  if (rc < 0) return rc;
  state->widths.push_back(page->width);
  state->heights.push_back(page->height);
  // The resolutions are stored as int32_t; AddPage passes a zeroed info, so every page it adds
  // records 0.
  state->xResolutions.push_back(static_cast<int32_t>(info->xDpi));
  state->yResolutions.push_back(static_cast<int32_t>(info->yDpi));
  return IMG_OK;
}

void Jbig2StateDestroy(Jbig2EncodingState* state) {
  if (!state) return;
  state->classifier.reset();  // releases the templates
  state->componentsByPage.clear();
  state->singleUseClassesByPage.clear();
  state->xResolutions.clear();
  state->yResolutions.clear();
  state->widths.clear();
  state->heights.clear();
  state->globalSymbolNumbers.clear();
}

jbig2coder::jbig2coder() = default;

jbig2coder::~jbig2coder() {
  pageSizes_.clear();
  pageStreams_.clear();
  globals_ = Jbig2Stream{};
  if (state_) Jbig2StateDestroy(state_.get());
  pageCount_ = 0;
}

int jbig2coder::AddPage(const BixImg* image) {
  if (globals_.bytes) return kErrorDictionaryExists;
  if (!image || image->channels != 1) return IMG_E_ARGUMENT;
  const int type = ImgTypeOf(image);
  if (type != TYP_UINT1 && type != TYP_UINT8) return IMG_E_ARGUMENT;

  // Classification reads a one-byte page and never writes it: a one-byte
  // image is read where it lies, a 1-bit one through an unpacked copy.
  BixImg copy{};
  BixImgGuard copyGuard(&copy);
  const BixImg* bytes = image;
  int rc = IMG_OK;
  // A 1-bit page gets a TYP_UINT8 copy of its layout, filled by unpacking; if either step fails,
  // the call returns before any state is touched.
  if (type == TYP_UINT1) {
    rc = ImgCloneLayoutWithType(&copy, image, TYP_UINT8, 1);
    if (rc >= 0) rc = ImgUnpackBits(&copy, image);
    bytes = &copy;
  }
  if (rc < 0) return rc;

  // The state is made with the first page only and kept in fresh until that page is classified; on
  // failure state_ stays empty and pageCount_ 0, so the next call starts over.
  std::unique_ptr<Jbig2EncodingState> fresh;
  Jbig2EncodingState* state = state_.get();
  if (pageCount_ == 0) {
    // Pages handed over as images carry no resolution: 0 throughout.
    fresh = Jbig2StateCreate(kClassificationThreshold, 0, 0, false);
    if (!fresh) return IMG_E_FAILURE;
    state = fresh.get();
  }
  const ImgFileInfo info{};
  rc = Jbig2StateAddPage(state, bytes, &info);
  if (rc < 0) return rc;
  if (fresh) state_ = std::move(fresh);
  // Sizes come from the page actually classified and are keyed by its index, which is the number
  // of pages accepted before it.
  pageSizes_[pageCount_] = {bytes->width, bytes->height};
  ++pageCount_;
  return IMG_OK;
}

// Finishes classification on the first successful call and caches the result; a failed attempt
// leaves globals_ empty, so a later call tries again.
const uint8_t* jbig2coder::GetGlobals(int* length) {
  if (!globals_.bytes) {
    if (pageCount_ == 0 || !state_) return nullptr;
    globals_ = Jbig2StateFinishPages(state_.get());
    if (!globals_.bytes) return nullptr;
  }
  if (length) *length = globals_.length;
  return globals_.bytes.get();
}

const uint8_t* jbig2coder::GetPage(int index, int* length) {
  // Page streams are produced only once the global stream exists.
  if (index < 0 || index >= pageCount_ || !globals_.bytes) return nullptr;
  auto it = pageStreams_.find(index);
  // Each page is coded once, on its first request, and kept in pageStreams_, so the returned
  // pointer stays valid until the coder is destroyed.
  if (it == pageStreams_.end()) {
    Jbig2Stream s = Jbig2StateProducePage(state_.get(), index, -1, -1);
    if (!s.bytes) return nullptr;
    it = pageStreams_.emplace(index, std::move(s)).first;
  }
  if (length) *length = it->second.length;
  return it->second.bytes.get();
}

// All three queries answer 0 for an index that was never added.
int jbig2coder::HasPage(int index) const { return pageSizes_.count(index) ? 1 : 0; }

int jbig2coder::GetPageWidth(int index) const {
  const auto it = pageSizes_.find(index);
  return it == pageSizes_.end() ? 0 : it->second.first;
}

int jbig2coder::GetPageHeight(int index) const {
  const auto it = pageSizes_.find(index);
  return it == pageSizes_.end() ? 0 : it->second.second;
}

}  // namespace folio::jbig2
