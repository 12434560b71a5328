// The preprocessing steps applied to each page before it is split,
// recognised and placed. Each returns 0 when it did its work or found nothing
// to do, or a negative image-library code when it failed; a failed step
// leaves the page as it was.
#ifndef QUIRE_STEPS_PREPROCESS_H
#define QUIRE_STEPS_PREPROCESS_H

#include "imgaccess.h"

namespace Quire {

int DownscaleImage(BixImgAccess& page);
int DeskewImage(BixImgAccess& page);
int CropMargins(BixImgAccess& page);
int PatchMargins(BixImgAccess& page);
int NormalizeImage(BixImgAccess& page);
int OrientImage(BixImgAccess& page);
int IsBlankImage(BixImgAccess& page);

}  // namespace Quire

#endif
