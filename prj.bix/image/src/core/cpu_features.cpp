// The run-time processor test behind the choice of packed loops.
#include "core/cpu_features.h"

namespace bix {

bool HasAvx2() {
#if BIX_HAVE_AVX2_UNITS
  // __builtin_cpu_supports also checks that the operating system saves the
  // wide registers; the explicit initialisation makes it safe before main.
  static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") != 0);
  return has;
#else
  return false;
#endif
}

}  // namespace bix
