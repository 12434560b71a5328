// Fuzzes the PNG reader from files and from memory paths.
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::DecodeFileAndMemory(data, size, "png", true);
  return 0;
}
