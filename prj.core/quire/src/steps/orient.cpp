// The orientation step: turns the page upright by the quarter turns the
// orientation detector finds on its grey variant.
#include "steps/orient.h"

#include "bix_ops.h"
#include "bixrectxt.h"
#include "preprocess.h"

namespace Quire {

int OrientImageWithTurn(BixImgAccess& page, int* quarters) {
  *quarters = -1;
  // Only pages whose skew the deskew step trusted are oriented: on the others
  // the text lines are too unclear for the detector.
  if (page.getPropertyValues("angle").empty()) return IMG_OK;
  BixImg* grey = page.getImage(TYP_UINT8, 1);
  BixImg* current = page.image();
  if (!grey || !grey->pixels || !current || !current->pixels) return IMG_E_ARGUMENT;
  const double dx = page.getProperty("xDpi", 150.0);
  const double dy = page.getProperty("yDpi", 150.0);

  Orient orient{0, 0};
  int res = DetectOrientationImage(&orient, grey, dx, dy);
  if (res < 0) return res;
  const int turn = orient.orientation;
  if (turn < 1 || turn > 3) {
    *quarters = 0;
    return IMG_OK;
  }

  BixImg turned{};
  BixImgGuard turnedGuard(&turned);
  res = (turn == 2) ? ImgCloneLayout(&turned, current, 1) : ImgCloneLayoutTransposed(&turned, current, 1);
  if (res < 0) return res;
  if ((res = ImgRotateQuarters(&turned, current, turn)) < 0) return res;
  page.setImage(&turned, "orientation");
  *quarters = turn;
  return IMG_OK;
}

int OrientImage(BixImgAccess& page) {
  int quarters = 0;
  return OrientImageWithTurn(page, &quarters);
}

}  // namespace Quire
