// The preprocessing steps. This build has none of them yet: each reports
// IMG_E_UNSUPPORTED, which the page loop logs before the page goes on as it is.
#include "preprocess.h"

namespace Quire {

int DownscaleImage(BixImgAccess&) { return IMG_E_UNSUPPORTED; }
int DeskewImage(BixImgAccess&) { return IMG_E_UNSUPPORTED; }
int CropMargins(BixImgAccess&) { return IMG_E_UNSUPPORTED; }
int PatchMargins(BixImgAccess&) { return IMG_E_UNSUPPORTED; }
int NormalizeImage(BixImgAccess&) { return IMG_E_UNSUPPORTED; }
int IsBlankImage(BixImgAccess&) { return IMG_E_UNSUPPORTED; }

}  // namespace Quire
