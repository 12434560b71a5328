// The refinement stage, not available yet: the quad passes unrefined.
#include "refinement.h"

int32_t Refinement::Run() {
  outputQuad = inputQuad;
  return ReturnNotSupported();
}

void Refinement::SetQuad(const Quad& quad) { inputQuad = quad; }
