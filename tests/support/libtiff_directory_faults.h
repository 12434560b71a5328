// The allocations of libtiff's directory reading whose failure leaves libtiff
// with pointers that it (or libjpeg, reading a JPEG-coded page's tables)
// then uses or frees: two of the twenty-odd that opening most files makes.
// A test that sees a process die in libtiff after a failed allocation asks
// here whether the allocation was one of them; any other is libtiff's to
// survive. The two:
// - the growth of the directory's list of custom tag values, which libtiff's
//   own tag setter makes itself: it counts the new value before the list
//   has room for it, and the directory then reads and frees a value that is
//   not there (the setter's other allocations, its arrays of per-sample
//   values, are not among the two);
// - the list of tags that the LZW codec's predictor adds, merged as the
//   directory's compression is set: the codec goes on with its predictor
//   half made.
// libtiff ships no names for its own static functions: they are found
// where the library itself points to them (its tag methods, its table of
// codecs) or by their exported names, and a return address is placed in its
// function by the unwinder's table of functions. The list's growth is the
// one place in the tag setter that calls libtiff's reallocation, which is
// found among the functions that its exported checked reallocation calls:
// both are read from their code's direct calls.
#ifndef LANTERN_TESTS_SUPPORT_LIBTIFF_DIRECTORY_FAULTS_H
#define LANTERN_TESTS_SUPPORT_LIBTIFF_DIRECTORY_FAULTS_H

#include <dlfcn.h>
#include <link.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace lanterntest {

namespace libtiffdetail {

// The unwinder's lookup of the function that holds an address (libgcc's).
struct UnwindBases {
  void* text;
  void* data;
  void* function;
};
extern "C" const void* _Unwind_Find_FDE(void* pc, UnwindBases* bases);

inline bool IsLibtiff(const std::string& module) { return module.find("libtiff.so") != std::string::npos; }

// Where libtiff is loaded in this process, or 0.
inline uintptr_t LibtiffBase() {
  uintptr_t base = 0;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        if (info->dlpi_name == nullptr || !IsLibtiff(info->dlpi_name)) return 0;
        *static_cast<uintptr_t*>(data) = info->dlpi_addr;
        return 1;
      },
      &base);
  return base;
}

// The start of the function that holds an address of code, or 0.
inline uintptr_t FunctionHolding(uintptr_t address) {
  UnwindBases bases = {};
  if (_Unwind_Find_FDE(reinterpret_cast<void*>(address), &bases) == nullptr) return 0;
  return reinterpret_cast<uintptr_t>(bases.function);
}

// The start of the function that holds a return address of libtiff (an
// offset within it), or 0.
inline uintptr_t FunctionOf(uintptr_t base, unsigned long offset) {
  return base == 0 || offset == 0 ? 0 : FunctionHolding(base + offset - 1);
}

// The function that the direct call (x86-64 `call rel32`, five bytes) just
// before a return address called.
inline uintptr_t CallTarget(uintptr_t returnAddress) {
  int32_t displacement = 0;
  std::memcpy(&displacement, reinterpret_cast<const void*>(returnAddress - 4), sizeof displacement);
  return returnAddress + uintptr_t(intptr_t(displacement));
}

// The return addresses of a function's direct calls of other functions:
// its code read byte by byte, each call opcode whose target starts a
// function kept.
inline std::vector<uintptr_t> DirectCalls(uintptr_t function) {
  std::vector<uintptr_t> calls;
  for (uintptr_t at = function; function != 0 && FunctionHolding(at + 4) == function; ++at) {
    if (*reinterpret_cast<const uint8_t*>(at) != 0xe8) continue;
    const uintptr_t target = CallTarget(at + 5);
    if (target != function && FunctionHolding(target) == target) calls.push_back(at + 5);
  }
  return calls;
}

// The exported name of the function that starts at the address, or empty.
inline std::string ExportedName(uintptr_t start) {
  Dl_info info = {};
  if (start == 0 || dladdr(reinterpret_cast<void*>(start), &info) == 0 || info.dli_sname == nullptr ||
      reinterpret_cast<uintptr_t>(info.dli_saddr) != start)
    return std::string();
  return info.dli_sname;
}

// libtiff's own tag setter: the one a new file's directory has before a
// codec puts its own in front of it.
inline uintptr_t TagSetter() {
  TIFF* tif = TIFFOpen("/dev/null", "w");
  if (tif == nullptr) return 0;
  const uintptr_t setter = reinterpret_cast<uintptr_t>(TIFFAccessTagMethods(tif)->vsetfield);
  TIFFCleanup(tif);
  return setter;
}

// The LZW codec's set-up, as libtiff's table of codecs holds it.
inline uintptr_t LzwSetUp() {
  const TIFFCodec* codec = TIFFFindCODEC(COMPRESSION_LZW);
  return codec != nullptr ? reinterpret_cast<uintptr_t>(codec->init) : 0;
}

// The return address of the tag setter's call that grows the list of
// custom tag values: its one call of a function that _TIFFCheckRealloc
// calls (libtiff's reallocation, besides its size check). 0 when the
// setter makes no such call or several.
inline uintptr_t CustomValuesGrowth() {
  std::vector<uintptr_t> reallocation;
  for (uintptr_t call : DirectCalls(reinterpret_cast<uintptr_t>(dlsym(RTLD_DEFAULT, "_TIFFCheckRealloc"))))
    reallocation.push_back(CallTarget(call));
  uintptr_t growth = 0;
  for (uintptr_t call : DirectCalls(TagSetter())) {
    if (std::find(reallocation.begin(), reallocation.end(), CallTarget(call)) == reallocation.end()) continue;
    if (growth != 0) return 0;
    growth = call;
  }
  return growth;
}

}  // namespace libtiffdetail

// Whether a failed allocation, its stack given innermost first as frames
// with a module (its file) and an offset (the return address within it),
// was one of the two. Frames of other modules are passed over.
template <typename Frames>
bool LeavesLibtiffDirectoryBroken(const Frames& frames) {
  using namespace libtiffdetail;
  static const uintptr_t base = LibtiffBase(), lzwSetUp = LzwSetUp(), growth = CustomValuesGrowth();
  std::vector<uintptr_t> functions;  // of libtiff's frames, innermost first
  uintptr_t innermost = 0;           // the innermost frame's return address
  for (const auto& frame : frames) {
    if (!IsLibtiff(frame.module)) continue;
    if (functions.empty()) innermost = base + frame.offset;
    functions.push_back(FunctionOf(base, frame.offset));
  }
  if (functions.empty() || growth == 0 || lzwSetUp == 0) return false;
  bool readingDirectory = false, inLzwSetUp = false;
  for (uintptr_t function : functions) {
    readingDirectory = readingDirectory || ExportedName(function) == "TIFFReadDirectory";
    inLzwSetUp = inLzwSetUp || function == lzwSetUp;
  }
  if (!readingDirectory) return false;
  return innermost == growth || (ExportedName(functions.front()) == "_TIFFCheckRealloc" && inLzwSetUp);
}

}  // namespace lanterntest

#endif  // LANTERN_TESTS_SUPPORT_LIBTIFF_DIRECTORY_FAULTS_H
