// The value scaling of background normalisation, open to the tests: every
// value v over a background b becomes v * 255 / (b + 1) in integers, capped
// at 255, computed in single precision so that whole rows vectorise.
#ifndef QUIRE_STEPS_PAPER_SCALE_H
#define QUIRE_STEPS_PAPER_SCALE_H

#include <cstdint>

namespace Quire {
namespace steps {

// 1 / (background + 1) in single precision, background 0..255.
float PaperReciprocal(int background);

// values[i] = min(255, values[i] * 255 / (b + 1)) with the integer quotient,
// where reciprocals[i] = PaperReciprocal(b) for that value's background b.
// Notes:
//   - (255 v + 0.5) / (b + 1) is at least 0.5 / (b + 1) away from the next
//     integers, and the two roundings of the single-precision product move it
//     by under 0.008 / (b + 1), so truncating it gives the integer quotient
//     exactly for every v and b.
void ScaleToPaper(uint8_t* values, const float* reciprocals, int count);

}  // namespace steps
}  // namespace Quire

#endif
