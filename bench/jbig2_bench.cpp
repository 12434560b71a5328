// JBIG2 page images beside CCITT G4 ones of the same page, both through the
// writer's in-memory encoder (FolioEncodeImage), as a mask or a bi-level page
// is encoded for a document. The pages:
//   dots/SIDE      a SIDE x SIDE page of 7 x 7 cells, each holding a random
//                  5 x 5 dot pattern, so that hardly a mark repeats;
//   noise/WxH      grey noise binarised as the "Black & White" split does with
//                  local binarisation (method "local", its defaults);
//   scan/NAME      the bi-level pages of the shared test scans, where the
//                  marks are letters that repeat.
// Each case reports the stream's bytes (globals included) as a counter; the
// summary gives the ratio of the JBIG2 time to the G4 time.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "bix_file.h"
#include "bix_image.h"
#include "folio.h"
#include "image_encoding.h"
#include "sunder_binarize.h"

namespace {

struct OwnedImage {
  BixImg img = {};
  OwnedImage() = default;
  OwnedImage(const OwnedImage&) = delete;
  OwnedImage& operator=(const OwnedImage&) = delete;
  ~OwnedImage() { ImgFree(&img); }
};

uint8_t* Row(BixImg* img, int y) {
  return static_cast<uint8_t*>(img->pixels) + static_cast<ptrdiff_t>(y) * img->stride;
}

// White paper with a random 5 x 5 pattern (each pixel ink at even odds) in
// every 7 x 7 cell; 0 = ink.
bool MakeDotsPage(OwnedImage* page, int side) {
  if (ImgSetup(&page->img, side, side, 1, TYP_UINT8, 0, 1) != 0) return false;
  std::mt19937 random(2024);
  for (int y = 0; y < side; ++y) {
    uint8_t* row = Row(&page->img, y);
    for (int x = 0; x < side; ++x) row[x] = 255;
  }
  for (int top = 1; top + 5 <= side; top += 7)
    for (int left = 1; left + 5 <= side; left += 7)
      for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
          if (random() & 1) Row(&page->img, top + y)[left + x] = 0;
  return true;
}

// Grey noise (the memory tests' generator) binarised with the local method.
bool MakeNoisePage(OwnedImage* page, int width, int height) {
  OwnedImage grey;
  if (ImgSetup(&grey.img, width, height, 1, TYP_UINT8, 0, 1) != 0) return false;
  uint32_t state = 12345;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = Row(&grey.img, y);
    for (int x = 0; x < width; ++x) {
      state = state * 1103515245u + 12345u;
      row[x] = static_cast<uint8_t>(state >> 16);
    }
  }
  if (ImgSetup(&page->img, width, height, 1, TYP_UINT8, 0, 1) != 0) return false;
  return BinarizeImage(&page->img, &grey.img, "local") == 0;
}

bool LoadPage(OwnedImage* page, const std::string& path, int index) {
  return ImgFileReadInfo(&page->img, nullptr, path.c_str(), index) == 0 && ImgAllocate(&page->img, 16) == 0 &&
         ImgFileLoad(&page->img, path.c_str(), index) == 0;
}

void Encode(benchmark::State& state, const BixImg* page, int32_t kind) {
  size_t bytes = 0;
  for (auto _ : state) {
    FolioEncodedImage* encoded = nullptr;
    if (FolioEncodeImage(&encoded, page, FolioImageParams{kind, 0}) != 0 || !encoded->hasData()) {
      FolioDestroyEncodedImage(&encoded);
      state.SkipWithError("the page was not encoded");
      return;
    }
    bytes = encoded->data.size() + encoded->globals.size();
    FolioDestroyEncodedImage(&encoded);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

std::vector<std::unique_ptr<OwnedImage>>& Pages() {
  static std::vector<std::unique_ptr<OwnedImage>> pages;
  return pages;
}

// "NAME/ours" codes the page as JBIG2, "NAME/g4" as CCITT G4.
void Register(const std::string& name, std::unique_ptr<OwnedImage> page) {
  const BixImg* img = &page->img;
  Pages().push_back(std::move(page));
  benchmark::RegisterBenchmark((name + "/ours").c_str(), Encode, img, int32_t{FolioImageKind::Jbig2})
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark((name + "/g4").c_str(), Encode, img, int32_t{FolioImageKind::CcittG4})
      ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  if (FolioInitialize(nullptr, 0) != 0) return 1;
  for (int side : {700, 1000, 1400, 2000}) {
    auto page = std::make_unique<OwnedImage>();
    if (MakeDotsPage(page.get(), side)) Register("dots/" + std::to_string(side), std::move(page));
  }
  {
    auto page = std::make_unique<OwnedImage>();
    if (MakeNoisePage(page.get(), 2550, 3300)) Register("noise/2550x3300", std::move(page));
  }
  const std::string scans = std::string(LANTERN_TESTDATA) + "/scans/";
  for (const char* name : {"feyn.tif", "shearer.148.tif", "scots-frag-rot180.tif", "8071_093.3B.tif",
                           "Imaging247.tif", "deskew-1.png", "pageseg-4pages-g4.tif"}) {
    const std::string path = scans + name;
    const int pages = ImgFileCountPages(path.c_str());
    for (int p = 0; p < pages; ++p) {
      auto page = std::make_unique<OwnedImage>();
      if (LoadPage(page.get(), path, p))
        Register("scan/" + std::string(name) + (pages > 1 ? "#" + std::to_string(p + 1) : ""),
                 std::move(page));
    }
  }
  const int result = benchratio::Main(argc, argv, "g4");
  Pages().clear();
  FolioTerminate();
  return result;
}
