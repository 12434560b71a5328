// Scales a page above 300 dpi down to 300 dpi.
// Not built yet: reports IMG_E_UNSUPPORTED, which the page loop logs before
// the page goes on as it is.
#include "steps/preprocess.h"

namespace Quire {

int DownscaleImage(BixImgAccess&) { return IMG_E_UNSUPPORTED; }

}  // namespace Quire
