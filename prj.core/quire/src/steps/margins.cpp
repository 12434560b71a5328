// Crops the dark or empty margins of a page, and patches the margins left
// by deskewing with the background colour.
// Not built yet: both report IMG_E_UNSUPPORTED, which the page loop logs
// before the page goes on as it is.
#include "steps/preprocess.h"

namespace Quire {

int CropMargins(BixImgAccess&) { return IMG_E_UNSUPPORTED; }
int PatchMargins(BixImgAccess&) { return IMG_E_UNSUPPORTED; }

}  // namespace Quire
