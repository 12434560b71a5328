// The multi-page state of the JBIG2 encoder and the producers of its streams:
// the global stream with the shared symbol dictionary and one stream per page.
#ifndef FOLIO_JBIG2_STATE_H
#define FOLIO_JBIG2_STATE_H

#include <stdint.h>

#include <map>
#include <memory>
#include <vector>

#include "bix_image.h"
#include "classifier.h"

// The image library's file properties, a C structure at global scope.
struct ImgFileInfo;

namespace folio::jbig2 {

struct MqEncoder;

struct Jbig2EncodingState {
  std::unique_ptr<SymbolClassifier> classifier;
  bool standAlone = false;           // true: the stand-alone sequential file form
  bool pageAssociationIsOne = true;  // embedded form: every page's segments belong to page 1
  int32_t nextSegmentNumber = 0;
  int32_t globalDictionarySegment = -1;  // -1 until the global stream exists
  std::map<int, std::vector<int32_t>> componentsByPage;
  std::map<int, std::vector<int32_t>> singleUseClassesByPage;
  int32_t globalSymbolCount = 0;
  std::vector<int32_t> xResolutions, yResolutions;
  std::vector<int32_t> widths, heights;
  std::map<int, int> globalSymbolNumbers;  // class -> symbol number in the global dictionary
};

// A stream handed out by the producers; the holder owns the bytes.
struct Jbig2Stream {
  std::unique_ptr<uint8_t[]> bytes;
  int32_t length = 0;
};

// A state with its classifier (kind 0, limits 9999 x 9999, the threshold);
// null when the classifier refuses the threshold.
std::unique_ptr<Jbig2EncodingState> Jbig2StateCreate(float threshold, int xResolution, int yResolution,
                                                     bool standAlone);
// Classifies one page (0 = ink) and records its size and resolution.
// -1 for a null page or info; the classifier's failure as is.
int Jbig2StateAddPage(Jbig2EncodingState* state, const BixImg* page, const ImgFileInfo* info);
// Releases the classifier's templates and every list.
void Jbig2StateDestroy(Jbig2EncodingState* state);

// Produces the global stream (once, after the last page). Empty on failure.
Jbig2Stream Jbig2StateFinishPages(Jbig2EncodingState* state);
// Produces the stream of one page after the global stream; a resolution of -1
// means the one recorded for the page. Empty on failure.
Jbig2Stream Jbig2StateProducePage(Jbig2EncodingState* state, int pageIndex, int xResolution, int yResolution);

// Codes the packed templates of the given classes as symbol dictionary data
// and numbers the symbols in coding order.
void EncodeSymbolDictionary(MqEncoder* mq, const BixImgList& templates, const std::vector<int32_t>& classes,
                            std::map<int, int>* symbolNumbers);
// Codes a page's symbol instances (strips of one row, bottom-left corner).
void EncodeTextRegion(MqEncoder* mq, const std::map<int, int>& globalNumbers,
                      const std::map<int, int>& localNumbers, const std::vector<int32_t>& components,
                      const std::vector<std::pair<int32_t, int32_t>>& lowerLeft, const BixImgList& templates,
                      const std::vector<int32_t>& componentClasses, int codeLength);

}  // namespace folio::jbig2

#endif  // FOLIO_JBIG2_STATE_H
