// The preprocessing steps. This build has none of them yet: each reports
// IMG_E_UNSUPPORTED, which the page loop logs before the page goes on as it is.
#include "preprocess.h"

namespace Quire {

int DeskewImage(BixImgAccess&) { return IMG_E_UNSUPPORTED; }
int OrientImage(BixImgAccess&) { return IMG_E_UNSUPPORTED; }

}  // namespace Quire
