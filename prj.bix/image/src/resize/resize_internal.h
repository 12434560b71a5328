// Internal pieces of the resize shared between the reduction and the
// enlargement sources.
#ifndef BIX_RESIZE_INTERNAL_H
#define BIX_RESIZE_INTERNAL_H

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bix_image.h"

namespace bix {

// A zeroed scratch array owned for one call; p is null when it could not be had.
template <typename T>
struct Scratch {
  T* p;
  explicit Scratch(int64_t n) : p(static_cast<T*>(std::calloc(size_t(n > 0 ? n : 1), sizeof(T)))) {}
  ~Scratch() { std::free(p); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
};

template <typename T>
inline T LoadAt(const uint8_t* row, int64_t i) {
  T v;
  std::memcpy(&v, row + i * int64_t(sizeof(T)), sizeof v);
  return v;
}
template <typename T>
inline void StoreAt(uint8_t* row, int64_t i, T v) {
  std::memcpy(row + i * int64_t(sizeof(T)), &v, sizeof v);
}

// The checks every resize kernel starts with, in this order: both images
// valid, the same pixel format, an empty destination (done, nothing written),
// an empty source (refused). Returns kGoOn when the kernel should continue.
constexpr int kGoOn = 1;
int ResizeCheckHead(const BixImg* dst, const BixImg* src);
// The remaining checks, given whether the kernel's size rule holds: a broken
// rule is refused, equal sizes are a copy, then the memory spaces must match
// and be ordinary memory.
int ResizeCheckTail(BixImg* dst, const BixImg* src, bool sizeRuleHolds);

// The enlargement of a destination at least as large as the source in both
// dimensions, by method; IMG_E_UNSUPPORTED for another method.
int ResizeEnlarge(BixImg* dst, const BixImg* src, int method);

}  // namespace bix

#endif
