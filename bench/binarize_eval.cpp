// binarize_eval METHOD IN OUT.png: binarises the image IN with the method
// text METHOD ("auto", "adaptive;gamma=1.5", "local;wing=30", "global;
// threshold=140", ...) exactly as the split schemes do, and writes the
// bi-level result to OUT.png (black = text, white = paper). Used to measure
// the methods against ground-truth images; the interface stays as it is.
#include <cstdio>
#include <cstring>

#include "bix_file.h"
#include "bix_image.h"
#include "sunder_binarize.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s METHOD IN OUT.png\n", argv[0]);
    return 2;
  }
  const char* method = argv[1];
  const char* in = argv[2];
  const char* out = argv[3];
  BixImg page{};
  BixImgGuard pageGuard(&page);
  int res = ImgFileReadInfo(&page, nullptr, in, 0);
  if (res == IMG_OK) res = ImgAllocate(&page, 16);
  if (res == IMG_OK) res = ImgFileLoad(&page, in, 0);
  if (res != IMG_OK) {
    std::fprintf(stderr, "%s: cannot read the image %s (code %d)\n", argv[0], in, res);
    return 1;
  }
  // Pages reach the schemes as 8-bit samples; bi-level files are widened.
  BixImg eight{};
  BixImgGuard eightGuard(&eight);
  const BixImg* source = &page;
  if (ImgTypeOf(&page) != TYP_UINT8) {
    res = ImgCloneLayoutWithType(&eight, &page, TYP_UINT8, 1);
    if (res == IMG_OK) res = ImgTypeOf(&page) == TYP_UINT1 ? ImgUnpackBits(&eight, &page) : IMG_E_UNSUPPORTED;
    if (res != IMG_OK) {
      std::fprintf(stderr, "%s: %s is neither 8-bit nor bi-level (code %d)\n", argv[0], in, res);
      return 1;
    }
    source = &eight;
  }
  BixImg mask{};
  BixImgGuard maskGuard(&mask);
  res = ImgSetup(&mask, source->width, source->height, 1, TYP_UINT8, 0, 1);
  if (res == IMG_OK) res = BinarizeImage(&mask, source, method);
  if (res != IMG_OK) {
    std::fprintf(stderr, "%s: binarisation \"%s\" failed (code %d)\n", argv[0], method, res);
    return 1;
  }
  ImgFileInfo info{};
  info.format = FILEFMT_PNG;
  res = ImgFileSave(out, &mask, &info, 0);
  if (res != IMG_OK) {
    std::fprintf(stderr, "%s: cannot write %s (code %d)\n", argv[0], out, res);
    return 1;
  }
  return 0;
}
