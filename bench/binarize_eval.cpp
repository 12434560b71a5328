// binarize_eval: the binarisation methods measured against ground truth.
//
//   binarize_eval METHOD IN OUT.png [--truth TRUTH.png]
//     binarises the image IN with the method text METHOD ("auto",
//     "adaptive;gamma=1.5", "local;wing=30", "global;threshold=140", ...)
//     exactly as the split schemes do, and writes the bi-level result to
//     OUT.png (black = text, white = paper). With --truth, the result is
//     scored against TRUTH.png (dark = text) and one CSV line is printed:
//       file,method,fmeasure,precision,recall,psnr
//   binarize_eval --make-set DIR
//     writes the generated set: pageNN.png, degraded renders of text at 150
//     to 300 dpi (blurred, noisy, unevenly lit, on textured paper with
//     show-through from the back), and pageNN-truth.png, the clean render
//     thresholded at half coverage.
//   binarize_eval --score-set DIR [METHOD...]
//     scores every method (by default the four methods and, when built with
//     Leptonica, its peers) on every page of the set: one CSV line per page
//     as above, then one line per method with the means over the set:
//       mean,method,fmeasure,precision,recall,psnr
//
// Scores follow the document-binarisation contests: precision, recall and
// F-measure of the text pixels in percent, and PSNR = 10 log10(1 / MSE) in dB
// with MSE the fraction of pixels that differ from the truth.
// Leptonica's peers are the METHODs "leptonica:otsu-background" (Otsu on the
// background-normalised page) and "leptonica:sauvola" (Sauvola, k = 0.34,
// window about a fifteenth of an inch); the eval builds without Leptonica and
// then refuses them.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bix_file.h"
#include "bix_filter.h"
#include "bix_image.h"
#include "bix_ops.h"
#include "bix_resize.h"
#include "eval_csv.h"
#include "sunder_binarize.h"

#ifdef LANTERN_HAVE_LEPTONICA
#include <leptonica/allheaders.h>
#endif

namespace {

using evalcsv::CsvField;

// An owned image that frees itself.
struct Owned {
  BixImg img{};
  BixImgGuard guard{&img};
  Owned() = default;
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
};

template <typename T>
T* Row(const BixImg& image, int y) {
  return static_cast<T*>(ImgRowPointer(&image, y, BORDER_NONE, nullptr));
}

int LoadPage(Owned* page, const char* path, ImgFileInfo* info = nullptr) {
  int res = ImgFileReadInfo(&page->img, info, path, 0);
  if (res == IMG_OK) res = ImgAllocate(&page->img, 16);
  if (res == IMG_OK) res = ImgFileLoad(&page->img, path, 0);
  return res;
}

// Pages reach the schemes as 8-bit samples; bi-level files are widened.
int EightBit(Owned* eight, const BixImg& page, const BixImg** source) {
  *source = &page;
  if (ImgTypeOf(&page) == TYP_UINT8) return IMG_OK;
  int res = ImgCloneLayoutWithType(&eight->img, &page, TYP_UINT8, 1);
  if (res == IMG_OK) res = ImgTypeOf(&page) == TYP_UINT1 ? ImgUnpackBits(&eight->img, &page) : IMG_E_UNSUPPORTED;
  *source = &eight->img;
  return res;
}

int SavePng(const char* path, const BixImg& image) {
  ImgFileInfo info{};
  info.format = FILEFMT_PNG;
  return ImgFileSave(path, &image, &info, 0);
}

#ifdef LANTERN_HAVE_LEPTONICA
// A Leptonica peer on the channel mean of the page; mask as BinarizeImage's.
int BinarizeLeptonica(BixImg* mask, const BixImg& page, const std::string& peer, double dpi) {
  const int w = page.width, h = page.height, channels = page.channels;
  PIX* grey = pixCreate(w, h, 8);
  if (grey == nullptr) return IMG_E_ALLOC;
  for (int y = 0; y < h; ++y) {
    const uint8_t* in = Row<uint8_t>(page, y);
    l_uint32* line = pixGetData(grey) + static_cast<size_t>(y) * pixGetWpl(grey);
    for (int x = 0; x < w; ++x) {
      int sum = 0;
      for (int c = 0; c < channels; ++c) sum += in[x * channels + c];
      SET_DATA_BYTE(line, x, sum / channels);
    }
  }
  PIX* bits = nullptr;
  if (peer == "leptonica:otsu-background") {
    bits = pixOtsuThreshOnBackgroundNorm(grey, nullptr, 10, 15, 100, 50, 255, 2, 2, 0.1f, nullptr);
  } else if (peer == "leptonica:sauvola") {
    const int half = std::max(7, static_cast<int>(dpi / 30 + 0.5));
    if (pixSauvolaBinarize(grey, half, 0.34f, 1, nullptr, nullptr, nullptr, &bits) != 0) bits = nullptr;
  } else {
    pixDestroy(&grey);
    return IMG_E_ARGUMENT;
  }
  pixDestroy(&grey);
  if (bits == nullptr) return IMG_E_FAILURE;
  for (int y = 0; y < h; ++y) {
    const l_uint32* line = pixGetData(bits) + static_cast<size_t>(y) * pixGetWpl(bits);
    uint8_t* out = Row<uint8_t>(*mask, y);
    for (int x = 0; x < w; ++x) out[x] = GET_DATA_BIT(line, x) ? 0 : 255;
  }
  pixDestroy(&bits);
  return IMG_OK;
}
#endif

// The method's mask of the 8-bit page; dpi only sizes the peers' windows.
int Binarize(BixImg* mask, const BixImg& page, const std::string& method, double dpi) {
  if (method.compare(0, 10, "leptonica:") == 0) {
#ifdef LANTERN_HAVE_LEPTONICA
    return BinarizeLeptonica(mask, page, method, dpi);
#else
    (void)dpi;
    std::fprintf(stderr, "this binarize_eval was built without Leptonica\n");
    return IMG_E_UNSUPPORTED;
#endif
  }
  return BinarizeImage(mask, &page, method.c_str());
}

struct Score {
  double fmeasure = 0, precision = 0, recall = 0, psnr = 0;
};

// Contest scores of mask against truth (both one-channel, dark = text).
Score ScoreMask(const BixImg& mask, const BixImg& truth) {
  double tp = 0, fp = 0, fn = 0;
  for (int y = 0; y < mask.height; ++y) {
    const uint8_t* got = Row<uint8_t>(mask, y);
    const uint8_t* want = Row<uint8_t>(truth, y);
    for (int x = 0; x < mask.width; ++x) {
      const bool g = got[x * mask.channels] < 128, w = want[x * truth.channels] < 128;
      tp += g && w;
      fp += g && !w;
      fn += !g && w;
    }
  }
  Score s;
  s.precision = tp + fp > 0 ? 100 * tp / (tp + fp) : 0;
  s.recall = tp + fn > 0 ? 100 * tp / (tp + fn) : 0;
  s.fmeasure = s.precision + s.recall > 0 ? 2 * s.precision * s.recall / (s.precision + s.recall) : 0;
  const double mse = (fp + fn) / (static_cast<double>(mask.width) * mask.height);
  s.psnr = mse > 0 ? 10 * std::log10(1 / mse) : 99.0;
  return s;
}

void PrintScore(const std::string& first, const std::string& method, const Score& s) {
  std::printf("%s,%s,%.2f,%.2f,%.2f,%.2f\n", CsvField(first).c_str(), CsvField(method).c_str(), s.fmeasure,
              s.precision, s.recall, s.psnr);
}

// Binarises page with method and scores it; false (with a message) on failure.
bool ScorePage(const BixImg& page, const BixImg& truth, const std::string& method, double dpi, Score* score,
               const char* out = nullptr) {
  if (truth.width != page.width || truth.height != page.height) {
    std::fprintf(stderr, "the truth image is not of the page's size\n");
    return false;
  }
  Owned mask;
  int res = ImgSetup(&mask.img, page.width, page.height, 1, TYP_UINT8, 0, 1);
  if (res == IMG_OK) res = Binarize(&mask.img, page, method, dpi);
  if (res != IMG_OK) {
    std::fprintf(stderr, "binarisation \"%s\" failed (code %d)\n", method.c_str(), res);
    return false;
  }
  if (out != nullptr && SavePng(out, mask.img) != IMG_OK) {
    std::fprintf(stderr, "cannot write %s\n", out);
    return false;
  }
  *score = ScoreMask(mask.img, truth);
  return true;
}

// ---- the generated set -------------------------------------------------------

const char* const kFonts[] = {"/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf",
                              "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf"};
const int kSetPages = 16;

// A one-channel float image of text coverage (0 paper .. 1 ink), lines of
// pseudo-words at size pt.
bool RenderText(std::vector<float>* coverage, int w, int h, int dpi, double pt, const char* font,
                std::mt19937* random) {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  if (FT_Init_FreeType(&library) != 0) return false;
  if (FT_New_Face(library, font, 0, &face) != 0) {
    FT_Done_FreeType(library);
    std::fprintf(stderr, "cannot open the font %s\n", font);
    return false;
  }
  FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(pt * 64), dpi, dpi);
  coverage->assign(static_cast<size_t>(w) * h, 0.0f);
  const int lineHeight = static_cast<int>(pt * 1.45 * dpi / 72);
  const int margin = dpi / 5;
  const char* letters = "etaoinshrdlucmfwypvbgkqjxzETAOINSHRDLUCMFW0123456789,.;";
  for (int base = margin + lineHeight; base < h - margin; base += lineHeight) {
    int pen = margin;
    while (pen < w - margin) {
      int length = 1 + static_cast<int>((*random)() % 9);
      for (int i = 0; i < length && pen < w - margin; ++i) {
        // Mostly lower case, now and then a capital or a digit.
        int pick = (*random)() % 10 < 8 ? static_cast<int>((*random)() % 26)
                                        : static_cast<int>((*random)() % std::strlen(letters));
        if (FT_Load_Char(face, static_cast<FT_ULong>(letters[pick]), FT_LOAD_RENDER) != 0) continue;
        const FT_GlyphSlot g = face->glyph;
        for (unsigned row = 0; row < g->bitmap.rows; ++row)
          for (unsigned col = 0; col < g->bitmap.width; ++col) {
            int x = pen + g->bitmap_left + static_cast<int>(col), y = base - g->bitmap_top + static_cast<int>(row);
            if (x < 0 || y < 0 || x >= w || y >= h) continue;
            float v = g->bitmap.buffer[row * g->bitmap.pitch + static_cast<int>(col)] / 255.0f;
            float& c = (*coverage)[static_cast<size_t>(y) * w + x];
            c = std::min(1.0f, c + v);
          }
        pen += static_cast<int>(g->advance.x >> 6);
      }
      pen += static_cast<int>(pt * 0.3 * dpi / 72);
    }
  }
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  return true;
}

// Blurs a float plane in place with the image library's Gaussian.
bool Blur(std::vector<float>* plane, int w, int h, double sigma) {
  BixImg view{};
  if (ImgSetup(&view, w, h, 1, TYP_REAL32, 0, 1) != IMG_OK) return false;
  for (int y = 0; y < h; ++y) std::memcpy(Row<float>(view, y), plane->data() + static_cast<size_t>(y) * w, w * 4u);
  int res = ImgGaussianBlur(&view, &view, sigma, sigma, BORDER_EDGE, nullptr);
  for (int y = 0; res == IMG_OK && y < h; ++y)
    std::memcpy(plane->data() + static_cast<size_t>(y) * w, Row<float>(view, y), w * 4u);
  ImgFree(&view);
  return res == IMG_OK;
}

// One page of the set: the degraded page and its truth.
bool MakePage(int index, Owned* page, Owned* truth, int* dpiOut) {
  static const int kDpi[] = {150, 200, 240, 300};
  const int dpi = kDpi[index % 4];
  *dpiOut = dpi;
  std::mt19937 random(1000u + static_cast<unsigned>(index));
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const int w = static_cast<int>(4.0 * dpi), h = static_cast<int>(2.6 * dpi);
  const double pt = 8 + 4 * unit(random);
  std::vector<float> ink, back;
  if (!RenderText(&ink, w, h, dpi, pt, kFonts[index % 2], &random)) return false;
  if (!RenderText(&back, w, h, dpi, pt, kFonts[(index + 1) % 2], &random)) return false;
  if (ImgSetup(&truth->img, w, h, 1, TYP_UINT8, 0, 1) != IMG_OK ||
      ImgSetup(&page->img, w, h, 1, TYP_UINT8, 0, 1) != IMG_OK)
    return false;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) Row<uint8_t>(truth->img, y)[x] = ink[static_cast<size_t>(y) * w + x] >= 0.5f ? 0 : 255;

  // Show-through: the back's text, mirrored and diffused through the paper.
  const double through = 0.1 + 0.2 * unit(random);
  if (!Blur(&back, w, h, dpi / 100.0)) return false;
  // Paper texture: a coarse random field, enlarged smoothly.
  const int cw = std::max(2, w / 12), ch = std::max(2, h / 12);
  Owned coarse, fibre;
  if (ImgSetup(&coarse.img, cw, ch, 1, TYP_REAL32, 0, 1) != IMG_OK ||
      ImgSetup(&fibre.img, w, h, 1, TYP_REAL32, 0, 1) != IMG_OK)
    return false;
  std::normal_distribution<double> gauss(0.0, 1.0);
  for (int y = 0; y < ch; ++y)
    for (int x = 0; x < cw; ++x) Row<float>(coarse.img, y)[x] = static_cast<float>(gauss(random));
  if (ImgResize(&fibre.img, &coarse.img, INTERP_BILINEAR) != IMG_OK) return false;
  const double texture = 2 + 6 * unit(random);

  const double paper = 200 + 40 * unit(random), inkLevel = 20 + 50 * unit(random);
  std::vector<float> grey(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      const float shadow = back[static_cast<size_t>(y) * w + (w - 1 - x)];
      double v = paper - (paper - inkLevel) * (ink[i] + (1 - ink[i]) * through * shadow);
      grey[i] = static_cast<float>(v + texture * Row<float>(fibre.img, y)[x]);
    }
  // The optics: a blur of 0.6 to 1.2 pixels.
  if (!Blur(&grey, w, h, 0.6 + 0.6 * unit(random))) return false;
  // Uneven light (a falling side and a vignette) and sensor noise.
  const double fall = 0.35 * unit(random), vignette = 0.25 * unit(random), noise = 3 + 5 * unit(random);
  const bool fromRight = unit(random) < 0.5;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double u = fromRight ? 1.0 - double(x) / w : double(x) / w;
      const double dx = 2.0 * x / w - 1, dy = 2.0 * y / h - 1;
      const double light = (1 - fall * u) * (1 - vignette * (dx * dx + dy * dy) / 2);
      double v = grey[static_cast<size_t>(y) * w + x] * light + noise * gauss(random);
      Row<uint8_t>(page->img, y)[x] = static_cast<uint8_t>(std::min(255.0, std::max(0.0, v + 0.5)));
    }
  return true;
}

std::string PagePath(const std::string& dir, int index, bool truth) {
  char name[32];
  std::snprintf(name, sizeof(name), "/page%02d%s.png", index + 1, truth ? "-truth" : "");
  return dir + name;
}

int MakeSet(const std::string& dir) {
  for (int i = 0; i < kSetPages; ++i) {
    Owned page, truth;
    int dpi = 0;
    if (!MakePage(i, &page, &truth, &dpi)) {
      std::fprintf(stderr, "cannot make page %d of the set\n", i + 1);
      return 1;
    }
    ImgFileInfo info{};
    info.format = FILEFMT_PNG;
    info.xDpi = info.yDpi = static_cast<float>(dpi);
    if (ImgFileSave(PagePath(dir, i, false).c_str(), &page.img, &info, 0) != IMG_OK ||
        ImgFileSave(PagePath(dir, i, true).c_str(), &truth.img, &info, 0) != IMG_OK) {
      std::fprintf(stderr, "cannot write page %d of the set into %s\n", i + 1, dir.c_str());
      return 1;
    }
  }
  return 0;
}

int ScoreSet(const std::string& dir, std::vector<std::string> methods) {
  if (methods.empty()) {
    methods = {"auto", "adaptive", "local", "global"};
#ifdef LANTERN_HAVE_LEPTONICA
    methods.push_back("leptonica:otsu-background");
    methods.push_back("leptonica:sauvola");
#endif
  }
  std::vector<Score> sums(methods.size());
  int status = 0, pages = 0;
  for (int i = 0; i < kSetPages; ++i) {
    const std::string path = PagePath(dir, i, false);
    Owned page, truth, eight, eightTruth;
    ImgFileInfo info{};
    const BixImg *source = nullptr, *truthSource = nullptr;
    int res = LoadPage(&page, path.c_str(), &info);
    if (res == IMG_OK) res = EightBit(&eight, page.img, &source);
    if (res == IMG_OK) res = LoadPage(&truth, PagePath(dir, i, true).c_str());
    if (res == IMG_OK) res = EightBit(&eightTruth, truth.img, &truthSource);
    if (res != IMG_OK) {
      std::fprintf(stderr, "%s: cannot read the page or its truth (code %d)\n", path.c_str(), res);
      return 1;
    }
    ++pages;
    for (size_t m = 0; m < methods.size(); ++m) {
      Score s;
      if (!ScorePage(*source, *truthSource, methods[m], info.xDpi > 0 ? info.xDpi : 300.0, &s)) {
        status = 1;
        continue;
      }
      PrintScore(path, methods[m], s);
      sums[m].fmeasure += s.fmeasure;
      sums[m].precision += s.precision;
      sums[m].recall += s.recall;
      sums[m].psnr += s.psnr;
    }
  }
  for (size_t m = 0; m < methods.size(); ++m) {
    Score mean = sums[m];
    mean.fmeasure /= pages;
    mean.precision /= pages;
    mean.recall /= pages;
    mean.psnr /= pages;
    PrintScore("mean", methods[m], mean);
  }
  return status;
}

int Usage(const char* self) {
  std::fprintf(stderr,
               "usage: %s METHOD IN OUT.png [--truth TRUTH.png]\n"
               "       %s --make-set DIR\n"
               "       %s --score-set DIR [METHOD...]\n",
               self, self, self);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--make-set") == 0) return argc == 3 ? MakeSet(argv[2]) : Usage(argv[0]);
  if (argc >= 3 && std::strcmp(argv[1], "--score-set") == 0)
    return ScoreSet(argv[2], std::vector<std::string>(argv + 3, argv + argc));
  if (argc != 4 && !(argc == 6 && std::strcmp(argv[4], "--truth") == 0)) return Usage(argv[0]);
  const char* method = argv[1];
  const char* in = argv[2];
  const char* out = argv[3];
  Owned page, eight;
  ImgFileInfo info{};
  const BixImg* source = nullptr;
  int res = LoadPage(&page, in, &info);
  if (res != IMG_OK) {
    std::fprintf(stderr, "%s: cannot read the image %s (code %d)\n", argv[0], in, res);
    return 1;
  }
  if ((res = EightBit(&eight, page.img, &source)) != IMG_OK) {
    std::fprintf(stderr, "%s: %s is neither 8-bit nor bi-level (code %d)\n", argv[0], in, res);
    return 1;
  }
  const double dpi = info.xDpi > 0 ? info.xDpi : 300.0;
  if (argc == 6) {
    Owned truth, eightTruth;
    const BixImg* truthSource = nullptr;
    res = LoadPage(&truth, argv[5]);
    if (res == IMG_OK) res = EightBit(&eightTruth, truth.img, &truthSource);
    if (res != IMG_OK) {
      std::fprintf(stderr, "%s: cannot read the truth image %s (code %d)\n", argv[0], argv[5], res);
      return 1;
    }
    Score s;
    if (!ScorePage(*source, *truthSource, method, dpi, &s, out)) return 1;
    PrintScore(in, method, s);
    return 0;
  }
  Owned mask;
  res = ImgSetup(&mask.img, source->width, source->height, 1, TYP_UINT8, 0, 1);
  if (res == IMG_OK) res = Binarize(&mask.img, *source, method, dpi);
  if (res != IMG_OK) {
    std::fprintf(stderr, "%s: binarisation \"%s\" failed (code %d)\n", argv[0], method, res);
    return 1;
  }
  if ((res = SavePng(out, mask.img)) != IMG_OK) {
    std::fprintf(stderr, "%s: cannot write %s (code %d)\n", argv[0], out, res);
    return 1;
  }
  return 0;
}
