// Connected components of ink: labelling against a reference flood fill, and
// extraction limits.
#include <gtest/gtest.h>

#include <deque>
#include <random>

#include "bix_image.h"
#include "jbig2/classifier.h"

using namespace folio::jbig2;

namespace {

// A one-byte page, 0 = ink, from rows of '#' (ink) and '.' (paper).
// Layout 0: rows padded to 16 bytes; 1: rows wider than that (a gap after
// each); 2: bottom-up.
struct Page {
  BixImg img{};
  BixImgGuard guard{&img};
  Page(int w, int h, int layout = 0) {
    EXPECT_EQ(ImgSetup(&img, w, h, 1, TYP_UINT8, 0, layout == 0 ? 1 : 0), 0);
    if (layout == 0) return;
    const int stride = (w + 16 + 15) / 16 * 16;
    img.stride = layout == 1 ? stride : -stride;
    EXPECT_EQ(ImgAllocate(&img, 16), 0);
  }
  uint8_t& at(int x, int y) {
    return static_cast<uint8_t*>(img.pixels)[static_cast<ptrdiff_t>(y) * img.stride + x];
  }
};

struct Reference {
  std::vector<ComponentRect> rects;
  std::vector<std::vector<uint8_t>> bitmaps;  // row-major, 0 = own ink
};

// Breadth-first 8-connected flood fill from each unvisited ink pixel in raster
// order, which is also the order of first appearance.
Reference FloodFill(Page& p) {
  const int w = p.img.width, h = p.img.height;
  std::vector<int> comp(static_cast<size_t>(w) * h, -1);
  Reference ref;
  for (int y0 = 0; y0 < h; ++y0)
    for (int x0 = 0; x0 < w; ++x0) {
      if (p.at(x0, y0) != 0 || comp[y0 * w + x0] >= 0) continue;
      const int id = static_cast<int>(ref.rects.size());
      int minX = x0, maxX = x0, minY = y0, maxY = y0;
      std::deque<std::pair<int, int>> queue{{x0, y0}};
      comp[y0 * w + x0] = id;
      while (!queue.empty()) {
        auto [x, y] = queue.front();
        queue.pop_front();
        minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y),
        maxY = std::max(maxY, y);
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int nx = x + dx, ny = y + dy;
            if (nx < 0 || ny < 0 || nx >= w || ny >= h || p.at(nx, ny) != 0 || comp[ny * w + nx] >= 0)
              continue;
            comp[ny * w + nx] = id;
            queue.emplace_back(nx, ny);
          }
      }
      ComponentRect r{minX, minY, maxX - minX + 1, maxY - minY + 1};
      std::vector<uint8_t> bm(static_cast<size_t>(r.width) * r.height);
      for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x) bm[y * r.width + x] = comp[(r.y + y) * w + r.x + x] == id ? 0 : 255;
      ref.rects.push_back(r);
      ref.bitmaps.push_back(bm);
    }
  return ref;
}

std::vector<uint8_t> Pixels(const BixImg& img) {
  std::vector<uint8_t> out;
  for (int y = 0; y < img.height; ++y) {
    const auto* row = static_cast<const uint8_t*>(img.pixels) + static_cast<size_t>(y) * img.stride;
    out.insert(out.end(), row, row + img.width);
  }
  return out;
}

TEST(Jbig2Components, LabellingMatchesFloodFill) {
  struct Case {
    int w, h, inkPercent;
    unsigned seed;
  };
  // Sparse pages give many small components, dense ones long merges across
  // rows (the upper-right neighbour joining two trees); the pages are laid
  // out padded, gapped and bottom-up.
  const Case cases[] = {{1, 1, 100, 1}, {37, 23, 20, 2}, {64, 64, 45, 3}, {200, 150, 55, 4}, {5, 300, 30, 5}};
  for (const Case& c : cases)
    for (const int layout : {0, 1, 2}) {
      SCOPED_TRACE(layout);
      Page p(c.w, c.h, layout);
      std::mt19937 gen(c.seed);
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) p.at(x, y) = static_cast<int>(gen() % 100) < c.inkPercent ? 0 : 200;
      const Reference ref = FloodFill(p);
      std::vector<ComponentRect> rects;
      BixImgList images;
      ASSERT_EQ(LabelInkComponents(&rects, &images, &p.img), 0);
      ASSERT_EQ(rects.size(), ref.rects.size()) << c.w << "x" << c.h;
      ASSERT_EQ(images.size(), ref.rects.size());
      for (size_t i = 0; i < rects.size(); ++i) {
        EXPECT_EQ(rects[i].x, ref.rects[i].x);
        EXPECT_EQ(rects[i].y, ref.rects[i].y);
        EXPECT_EQ(rects[i].width, ref.rects[i].width);
        EXPECT_EQ(rects[i].height, ref.rects[i].height);
        EXPECT_EQ(Pixels(images[i]), ref.bitmaps[i]) << "component " << i;
      }
    }
}

TEST(Jbig2Components, ExtractionLimitsAndKinds) {
  Page blank(20, 10);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) blank.at(x, y) = 255;
  std::vector<ComponentRect> rects;
  BixImgList images;
  EXPECT_EQ(ExtractComponents(&rects, &images, &blank.img, 1, 0, 0), 0);  // no ink: no kind check
  EXPECT_TRUE(rects.empty());

  Page p(20, 10);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) p.at(x, y) = 255;
  for (int x = 0; x < 12; ++x) p.at(x, 1) = 0;  // 12 x 1 bar
  for (int y = 3; y < 8; ++y) p.at(15, y) = 0;  // 1 x 5 bar
  p.at(18, 9) = 0;                              // dot
  EXPECT_EQ(ExtractComponents(&rects, &images, &p.img, 1, 9999, 9999), -3);
  ASSERT_EQ(ExtractComponents(&rects, &images, &p.img, 0, 12, 5), 0);  // strictly smaller only
  ASSERT_EQ(rects.size(), 1u);
  EXPECT_EQ(rects[0].x, 18);
  ASSERT_EQ(ExtractComponents(&rects, &images, &p.img, 0, 9999, 9999), 0);
  EXPECT_EQ(rects.size(), 3u);

  Page ink(7, 4);  // all ink: one component over the whole page
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 7; ++x) ink.at(x, y) = 0;
  ASSERT_EQ(ExtractComponents(&rects, &images, &ink.img, 0, 9999, 9999), 0);
  ASSERT_EQ(rects.size(), 1u);
  EXPECT_EQ(rects[0].width, 7);
  EXPECT_EQ(rects[0].height, 4);

  BixImg wrong{};
  BixImgGuard g(&wrong);
  ASSERT_EQ(ImgSetup(&wrong, 4, 4, 3, TYP_UINT8, 0, 1), 0);
  EXPECT_EQ(ExtractComponents(&rects, &images, &wrong, 0, 9999, 9999), -1);
  EXPECT_EQ(LabelInkComponents(&rects, &images, nullptr), -1);
}

}  // namespace
