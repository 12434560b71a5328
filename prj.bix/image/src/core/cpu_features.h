// Which packed instruction sets the library may use on this processor.
//
// Loops for wider instruction sets than the build's baseline (SSE2 on x86-64)
// live in translation units of their own, compiled for that set; callers ask
// here before calling into them, so the library still runs on processors
// without the wider set.
#ifndef BIX_CORE_CPU_FEATURES_H
#define BIX_CORE_CPU_FEATURES_H

// Set where the build compiles the AVX2 translation units (GCC or Clang on
// x86-64; CMake adds -mavx2 to those files under the same condition).
#if defined(__GNUC__) && defined(__x86_64__)
#define BIX_HAVE_AVX2_UNITS 1
#else
#define BIX_HAVE_AVX2_UNITS 0
#endif

namespace bix {

// True when the AVX2 units are compiled in and the processor and operating
// system both support AVX2. The answer is computed once and cached; it is
// right also when the first call comes from another library's static
// constructor.
bool HasAvx2();

}  // namespace bix

#endif  // BIX_CORE_CPU_FEATURES_H
