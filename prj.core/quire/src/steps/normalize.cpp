// Evens out the page's brightness and contrast.
// Not built yet: reports IMG_E_UNSUPPORTED, which the page loop logs before
// the page goes on as it is.
#include "steps/preprocess.h"

namespace Quire {

int NormalizeImage(BixImgAccess&) { return IMG_E_UNSUPPORTED; }

}  // namespace Quire
