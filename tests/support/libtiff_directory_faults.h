// The allocations of libtiff's directory reading whose failure leaves libtiff
// with pointers that it (or libjpeg, reading a JPEG-coded page's tables)
// then uses or frees: two of the twenty-odd that opening most files makes.
// A test that sees a process die in libtiff after a failed allocation asks
// here whether the allocation was one of them; any other is libtiff's to
// survive. The two:
// - the growth of the directory's list of custom tag values, which libtiff's
//   own tag setter makes itself: it counts the new value before the list
//   has room for it, and the directory then reads and frees a value that is
//   not there;
// - the list of tags that the LZW codec's predictor adds, merged as the
//   directory's compression is set: the codec goes on with its predictor
//   half made.
// libtiff ships no names for its own static functions: they are found
// where the library itself points to them (its tag methods, its table of
// codecs) or by their exported names, and a return address is placed in its
// function by the unwinder's table of functions.
#ifndef LANTERN_TESTS_SUPPORT_LIBTIFF_DIRECTORY_FAULTS_H
#define LANTERN_TESTS_SUPPORT_LIBTIFF_DIRECTORY_FAULTS_H

#include <dlfcn.h>
#include <link.h>
#include <tiffio.h>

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

// The start of the function that holds a return address of libtiff (an
// offset within it), or 0.
inline uintptr_t FunctionOf(uintptr_t base, unsigned long offset) {
  UnwindBases bases = {};
  if (base == 0 || offset == 0 ||
      _Unwind_Find_FDE(reinterpret_cast<void*>(base + offset - 1), &bases) == nullptr)
    return 0;
  return reinterpret_cast<uintptr_t>(bases.function);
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

}  // namespace libtiffdetail

// Whether a failed allocation, its stack given innermost first as frames
// with a module (its file) and an offset (the return address within it),
// was one of the two. Frames of other modules are passed over.
template <typename Frames>
bool LeavesLibtiffDirectoryBroken(const Frames& frames) {
  using namespace libtiffdetail;
  static const uintptr_t base = LibtiffBase(), tagSetter = TagSetter(), lzwSetUp = LzwSetUp();
  std::vector<uintptr_t> functions;  // of libtiff's frames, innermost first
  for (const auto& frame : frames)
    if (IsLibtiff(frame.module)) functions.push_back(FunctionOf(base, frame.offset));
  if (functions.empty() || tagSetter == 0 || lzwSetUp == 0) return false;
  bool readingDirectory = false, inLzwSetUp = false;
  for (uintptr_t function : functions) {
    readingDirectory = readingDirectory || ExportedName(function) == "TIFFReadDirectory";
    inLzwSetUp = inLzwSetUp || function == lzwSetUp;
  }
  if (!readingDirectory) return false;
  return functions.front() == tagSetter ||
         (ExportedName(functions.front()) == "_TIFFCheckRealloc" && inLzwSetUp);
}

}  // namespace lanterntest

#endif  // LANTERN_TESTS_SUPPORT_LIBTIFF_DIRECTORY_FAULTS_H
