// The orientation step with the turn it applied, for callers that report it.
#ifndef QUIRE_STEPS_ORIENT_H
#define QUIRE_STEPS_ORIENT_H

#include "imgaccess.h"

namespace Quire {

// OrientImage, which also tells what it did: *quarters receives the clockwise
// quarter turns applied (0 to 3), or -1 when the step did not decide (no
// trusted skew estimate, evidence too weak or contradictory to act on, or a
// failure, whose code is returned: IMG_E_ALLOC when memory ran out).
int OrientImageWithTurn(BixImgAccess& page, int* quarters);

}  // namespace Quire

#endif
