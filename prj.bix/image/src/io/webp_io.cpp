// WEBP files are recognised by the dispatcher but neither decoded nor
// encoded: every operation ends in IMG_E_UNSUPPORTED once its arguments and
// its source have been checked.
#include "core/descriptor_internal.h"
#include "io/file_internal.h"

namespace bix {

namespace {

// The read's error code, or -3 for a file that could be read.
int WebpProbeFile(const char* path) {
  std::vector<uint8_t> bytes;
  const int rc = ReadWholeFile(bytes, path);
  return rc < 0 ? rc : IMG_E_UNSUPPORTED;
}

int WebpProbePath(const char* path) {
  switch (ImgPathKindOf(path)) {
    case PATH_MEMORY: {
      void* data = nullptr;
      int size = 0;
      return ImgParseMemoryPath(path, &data, &size) != IMG_OK ? IMG_E_ARGUMENT : IMG_E_UNSUPPORTED;
    }
    case PATH_DEVICE:
      return IMG_E_UNSUPPORTED;
    default:
      return WebpProbeFile(path);
  }
}

}  // namespace

int WebpReadInfo(BixImg* layout, ImgFileInfo*, const char* path) {
  if (!layout || layout->pixels || !path) return IMG_E_ARGUMENT;
  return WebpProbePath(path);
}

int WebpLoad(BixImg* image, const char* path) {
  if (!image || !image->pixels || !path) return IMG_E_ARGUMENT;
  if (ImgTypeOf(image) != TYP_UINT8 || image->channels != 3) return IMG_E_UNSUPPORTED;
  return WebpProbePath(path);
}

int WebpSave(const char*, const BixImg*, const ImgFileInfo*) { return IMG_E_UNSUPPORTED; }

}  // namespace bix
