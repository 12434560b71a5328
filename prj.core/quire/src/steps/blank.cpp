// Tells whether the page is blank, so that the page loop can leave it out.
// Not built yet: reports IMG_E_UNSUPPORTED, which the page loop logs before
// the page goes on as it is.
#include "steps/preprocess.h"

namespace Quire {

int IsBlankImage(BixImgAccess&) { return IMG_E_UNSUPPORTED; }

}  // namespace Quire
