// The JBIG2 encoder the PDF writer uses for bi-level images and masks: pages
// in, one global stream with the shared symbol dictionary and one stream per
// page out, in the embedded form that PDF's JBIG2Decode filter reads.
//
// Use: AddPage for every page, then GetGlobals once, then GetPage for each
// page. Byte 0 of a one-byte page (bit 0 of a 1-bit page) is ink. The coder
// owns every stream it hands out until it is destroyed.
#ifndef FOLIO_JBIG2_JBIG2CODER_H
#define FOLIO_JBIG2_JBIG2CODER_H

#include <stdint.h>

#include <map>
#include <memory>
#include <utility>

#include "bix_image.h"
#include "jbig2_state.h"

namespace folio::jbig2 {

class jbig2coder {
 public:
  jbig2coder();
  virtual ~jbig2coder();
  jbig2coder(const jbig2coder&) = delete;
  jbig2coder& operator=(const jbig2coder&) = delete;

  // Adds the next page (index = pages added so far). 0, -1 for an image that
  // is not one channel of TYP_UINT1 or TYP_UINT8, -7 once the global stream
  // exists, or the failure of copying or classification. A failure adds no page.
  int AddPage(const BixImg* image);
  // The global stream and its length; produced on the first call. Null (length
  // untouched) when no page was added.
  const uint8_t* GetGlobals(int* length);
  // The stream of page index and its length; null (length untouched) for an
  // index not added or before GetGlobals.
  const uint8_t* GetPage(int index, int* length);
  int HasPage(int index) const;
  int GetPageWidth(int index) const;
  int GetPageHeight(int index) const;

 private:
  std::map<int, std::pair<int, int>> pageSizes_;
  std::map<int, Jbig2Stream> pageStreams_;
  std::unique_ptr<Jbig2EncodingState> state_;
  Jbig2Stream globals_;
  int32_t pageCount_ = 0;
};

}  // namespace folio::jbig2

#endif  // FOLIO_JBIG2_JBIG2CODER_H
