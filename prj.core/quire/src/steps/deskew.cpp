// Turns the page by its estimated skew angle.
// Not built yet: reports IMG_E_UNSUPPORTED, which the page loop logs before
// the page goes on as it is.
#include "steps/preprocess.h"

namespace Quire {

int DeskewImage(BixImgAccess&) { return IMG_E_UNSUPPORTED; }

}  // namespace Quire
