// Symbol classification: correlation, class grouping on a rendered page, and
// the packed template form.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "bix_arith.h"
#include "bix_image.h"
#include "bix_ops.h"
#include "dot_pattern_page.h"
#include "jbig2/classifier.h"

using namespace folio::jbig2;

namespace {

// A one-byte image (0 = ink) from rows of '#' and '.'.
struct Glyph {
  BixImg img{};
  BixImgGuard guard{&img};
  explicit Glyph(const std::vector<std::string>& rows) {
    EXPECT_EQ(
        ImgSetup(&img, static_cast<int>(rows[0].size()), static_cast<int>(rows.size()), 1, TYP_UINT8, 0, 1),
        0);
    for (size_t y = 0; y < rows.size(); ++y)
      for (size_t x = 0; x < rows[0].size(); ++x)
        static_cast<uint8_t*>(img.pixels)[y * img.stride + x] = rows[y][x] == '#' ? 0 : 255;
  }
};

TEST(Jbig2Classifier, CorrelationCases) {
  const Glyph a({"#.#", "###", "#.#"});
  const Glyph dotRight({".#."});
  const Glyph dotLeft({"#.."});
  const Glyph top({"###", "...", "..."});
  const Glyph bottom({"...", "...", "###"});
  struct Case {
    const Glyph* a;
    const Glyph* b;
    float dx, dy;
    double expected;
  } cases[] = {
      {&a, &a, 0.f, 0.f, 1.0},
      {&top, &bottom, 0.f, 0.f, 1.0 - 6.0 / 9.0},  // no common ink
      {&dotRight, &dotLeft, 0.5f, 0.f, 1.0},       // rounds to +1: the dots meet
      {&dotRight, &dotLeft, 0.49f, 0.f, 1.0 - 2.0 / 3.0},
      {&dotRight, &dotLeft, -0.5f, 0.f, 1.0 - 2.0 / 4.0},  // rounds to -1: union 4 wide
      {&a, &a, 5.f, 0.f, 0.0},                             // no overlap
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(ComponentCorrelation(&c.a->img, &c.b->img, c.dx, c.dy), c.expected) << c.dx;

  BixImg bits{};
  BixImgGuard g(&bits);
  ASSERT_EQ(ImgSetup(&bits, 3, 3, 1, TYP_UINT1, 0, 1), 0);
  EXPECT_EQ(ComponentCorrelation(&a.img, &bits, 0.f, 0.f), -1.0);
  EXPECT_EQ(CountWhitePixels(&bits), -1);
  EXPECT_EQ(CountWhitePixels(&a.img), 2);
}

// The share of mismatching pixels as the image operations compute it: ink
// outside the overlap from copies whose overlap is filled with ink, the
// difference inside from the element-wise absolute difference.
double ReferenceCorrelation(const BixImg& a, const BixImg& b, int ix, int iy) {
  const int ax = std::max(ix, 0), ay = std::max(iy, 0), bx = std::max(-ix, 0), by = std::max(-iy, 0);
  const int w = std::min(a.width - ax, b.width - bx), h = std::min(a.height - ay, b.height - by);
  if (w < 1 || h < 1) return 0.0;
  auto inkOutside = [w, h](const BixImg& img, int x, int y) {
    BixImg copy{}, inner{};
    BixImgGuard guard(&copy);
    EXPECT_EQ(ImgCloneLayout(&copy, &img, 1), 0);
    EXPECT_EQ(ImgCopy(&copy, &img), 0);
    EXPECT_EQ(ImgViewRegion(&inner, &copy, x, y, w, h, 1), 0);
    const uint8_t ink = 0;
    EXPECT_EQ(ImgFill(&inner, &ink, 1), 0);
    return img.width * img.height - w * h - CountWhitePixels(&copy);
  };
  BixImg va{}, vb{}, diff{};
  BixImgGuard guard(&diff);
  EXPECT_EQ(ImgViewRegion(&va, &a, ax, ay, w, h, 1), 0);
  EXPECT_EQ(ImgViewRegion(&vb, &b, bx, by, w, h, 1), 0);
  EXPECT_EQ(ImgSetup(&diff, w, h, 1, TYP_UINT8, 0, 1), 0);
  EXPECT_EQ(ImgBinaryOp(&diff, &va, &vb, OP_ABSDIFF), 0);
  const double mismatches = inkOutside(a, ax, ay) + inkOutside(b, bx, by) + CountWhitePixels(&diff);
  return 1.0 - (mismatches / std::max(ax + b.width, bx + a.width)) / std::max(ay + b.height, by + a.height);
}

TEST(Jbig2Classifier, CorrelationMatchesTheImageOperations) {
  std::mt19937 gen(5);
  for (int i = 0; i < 200; ++i) {
    auto randomGlyph = [&gen] {
      std::vector<std::string> rows(1 + gen() % 12, std::string(1 + gen() % 40, '.'));
      for (auto& r : rows)
        for (auto& ch : r) ch = gen() % 3 ? '#' : '.';
      return rows;
    };
    const Glyph a(randomGlyph()), b(randomGlyph());
    const int ix = static_cast<int>(gen() % 9) - 4, iy = static_cast<int>(gen() % 9) - 4;
    ASSERT_DOUBLE_EQ(ComponentCorrelation(&a.img, &b.img, static_cast<float>(ix), static_cast<float>(iy)),
                     ReferenceCorrelation(a.img, b.img, ix, iy))
        << "pair " << i;
  }
}

TEST(Jbig2Classifier, CreateChecksKindAndThreshold) {
  EXPECT_EQ(ClassifierCreate(0, 0, 0, 0.39f), nullptr);
  EXPECT_EQ(ClassifierCreate(0, 0, 0, 0.99f), nullptr);
  EXPECT_EQ(ClassifierCreate(3, 0, 0, 0.9f), nullptr);
  EXPECT_NE(ClassifierCreate(0, 0, 0, 0.98f), nullptr);
  auto c = ClassifierCreate(1, 0, 0, 0.4f);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->maxWidth, 350);
  EXPECT_EQ(c->maxHeight, 120);
  EXPECT_EQ(ClassifierCreate(2, 0, 0, 0.5f)->maxWidth, 1000);

  // Kinds 1 and 2 are refused when a page with ink is classified.
  const Glyph page({"..#.", "...."});
  EXPECT_EQ(ClassifierAddPage(c.get(), &page.img), -3);
  EXPECT_EQ(ClassifierAddPage(nullptr, &page.img), -1);
}

// 5 x 7 letters, drawn 3 times larger on a page.
const std::map<char, std::vector<std::string>> kFont = {
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'F', {"#####", "#....", "#....", "####.", "#....", "#....", "#...."}},
    {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
    {'I', {"###", ".#.", ".#.", ".#.", ".#.", ".#.", "###"}},
    {'W', {"#.....#", "#.....#", "#..#..#", "#..#..#", "#.#.#.#", "##...##", "#.....#"}},
};

TEST(Jbig2Classifier, GroupsIdenticalGlyphsOnARenderedPage) {
  const std::string lines[] = {"ELF OIL", "FILE WOE", "LOW FEW", "OF ELI"};
  constexpr int kScale = 3, kPitch = 27, kLine = 30;
  BixImg page{};
  BixImgGuard pageGuard(&page);
  ASSERT_EQ(ImgSetup(&page, 260, 4 * kLine + 10, 1, TYP_UINT8, 0, 1), 0);
  for (int y = 0; y < page.height; ++y)
    for (int x = 0; x < page.width; ++x) static_cast<uint8_t*>(page.pixels)[y * page.stride + x] = 255;
  std::string order;  // letters in the order their components appear
  for (int l = 0; l < 4; ++l)
    for (size_t i = 0; i < lines[l].size(); ++i) {
      const char ch = lines[l][i];
      if (ch == ' ') continue;
      const auto& rows = kFont.at(ch);
      for (size_t y = 0; y < rows.size() * kScale; ++y)
        for (size_t x = 0; x < rows[0].size() * kScale; ++x)
          if (rows[y / kScale][x / kScale] == '#')
            static_cast<uint8_t*>(page.pixels)[(5 + l * kLine + y) * page.stride + 5 + i * kPitch + x] = 0;
      order += ch;
    }
  // One speck of noise on the last 'E': still the same class.
  static_cast<uint8_t*>(page.pixels)[(5 + 3 * kLine + 4) * page.stride + 5 + 3 * kPitch + 3] = 0;

  auto c = ClassifierCreate(0, 9999, 9999, 0.93f);
  ASSERT_EQ(ClassifierAddPage(c.get(), &page), 0);
  ASSERT_EQ(c->componentClasses.size(), order.size());
  std::map<char, int> classOf;
  for (size_t i = 0; i < order.size(); ++i) {
    auto [it, fresh] = classOf.emplace(order[i], c->componentClasses[i]);
    EXPECT_EQ(it->second, c->componentClasses[i]) << "letter " << order[i] << " #" << i;
  }
  EXPECT_EQ(c->templates.size(), kFont.size());  // E and F kept apart
  EXPECT_EQ(c->pageCount, 1);
  EXPECT_EQ(c->componentCorners[0], (std::pair<int32_t, int32_t>{5, 5}));

  // A page without ink only counts.
  const Glyph blank({"....", "...."});
  ASSERT_EQ(ClassifierAddPage(c.get(), &blank.img), 0);
  EXPECT_EQ(c->pageCount, 2);
  EXPECT_EQ(c->componentClasses.size(), order.size());
}

TEST(Jbig2Classifier, WiderByThreePixelsStartsANewClass) {
  // Two bars, the second three pixels longer: similar, but out of the size window.
  const Glyph page({"##########.............", ".......................", "#############.........."});
  auto c = ClassifierCreate(0, 9999, 9999, 0.4f);
  ASSERT_EQ(ClassifierAddPage(c.get(), &page.img), 0);
  EXPECT_EQ(c->componentClasses, (std::vector<int32_t>{0, 1}));
}

TEST(Jbig2Classifier, PackedTemplateLayout) {
  std::string row(33, '.');
  row[0] = row[31] = row[32] = '#';
  Glyph g({row, std::string(33, '.')});
  ASSERT_EQ(PackSymbolBitmap(&g.img), 0);
  EXPECT_EQ(ImgTypeOf(&g.img), TYP_UINT1);
  EXPECT_EQ(g.img.width, 33);
  ASSERT_EQ(g.img.stride, 8);  // two words per row
  const auto* words = static_cast<const uint32_t*>(g.img.pixels);
  EXPECT_EQ(words[0], 0x80000001u);
  EXPECT_EQ(words[1], 0x80000000u);  // pixel 32 is the top bit of the second word
  EXPECT_EQ(words[2], 0u);
  EXPECT_EQ(words[3], 0u);
  EXPECT_EQ(PackSymbolBitmap(&g.img), -1);  // packed already
}

}  // namespace

namespace {

// A one-byte bitmap of the rows in the given layout (0 plain, 1 rows wider
// than the image, 2 bottom-up), paper of the given value.
BixImg LaidOut(const std::vector<std::string>& rows, int layout, uint8_t paper) {
  BixImg img{};
  const int w = static_cast<int>(rows[0].size()), h = static_cast<int>(rows.size());
  EXPECT_EQ(ImgSetup(&img, w, h, 1, TYP_UINT8, 0, 0), 0);
  const int padded = (w + 16 + 15) / 16 * 16;
  if (layout == 1) img.stride = padded;
  if (layout == 2) img.stride = -padded;
  EXPECT_EQ(ImgAllocate(&img, 16), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      static_cast<uint8_t*>(ImgRowPointer(&img, y, BORDER_NONE, nullptr))[x] =
          rows[static_cast<size_t>(y)][static_cast<size_t>(x)] == '#' ? 0 : paper;
  return img;
}

// The centroid as the classifier defines it: sums of (x + 1, y + 1) over the
// ink, each addition rounded to single precision.
std::pair<float, float> Centroid(const BixImg& img) {
  int n = 0;
  float sx = 0.f, sy = 0.f;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x)
      if (static_cast<const uint8_t*>(ImgRowPointer(&img, y, BORDER_NONE, nullptr))[x] == 0) {
        ++n;
        sx = static_cast<float>(sx + static_cast<float>(x + 1));
        sy = static_cast<float>(sy + static_cast<float>(y + 1));
      }
  if (n == 0) return {img.width * 0.5f, img.height * 0.5f};
  return {sx / static_cast<float>(n), sy / static_cast<float>(n)};
}

// On a page whose marks do not repeat nearly every component becomes a
// template. The comparisons each component needs must not grow with the
// number of marks: a page four times larger takes about four times the
// comparisons, not sixteen.
TEST(Jbig2Classifier, WorkOnMarksThatDoNotRepeatGrowsWithTheMarks) {
  double perComponent[2] = {};
  const int sides[2] = {350, 700};
  for (int i = 0; i < 2; ++i) {
    const jbig2test::Bitmap dots = jbig2test::DotPatternPage(sides[i], sides[i], 7);
    BixImg page{};
    BixImgGuard guard(&page);
    ASSERT_EQ(jbig2test::SetUpInkPage(&page, dots), 0);
    auto c = ClassifierCreate(0, 9999, 9999, 0.93f);
    ASSERT_EQ(ClassifierAddPage(c.get(), &page), 0);
    const size_t components = c->componentClasses.size();
    ASSERT_GT(components, static_cast<size_t>(sides[i] * sides[i] / 49));
    EXPECT_GT(c->templates.size(), components / 3) << "most marks should not repeat";
    for (const int32_t cls : c->componentClasses) ASSERT_LT(static_cast<size_t>(cls), c->templates.size());
    perComponent[i] = static_cast<double>(c->candidatesExamined) / static_cast<double>(components);
  }
  EXPECT_LT(perComponent[1], 1.5 * perComponent[0]) << perComponent[0] << " then " << perComponent[1];
}

}  // namespace

// Classification gives the classes of the plain rule (every template in
// creation order, the first with the highest correlation above the
// threshold) on noisy variants of a few letters: bitmaps of 0 and 255 and
// bitmaps with other paper values, in plain, gapped and bottom-up layouts,
// at a strict and a loose threshold.
TEST(Jbig2Classifier, ClassesMatchThePlainRule) {
  for (const float threshold : {0.93f, 0.6f}) {
    std::mt19937 gen(11);
    std::vector<std::vector<std::string>> shapes;
    std::vector<int> layouts;
    std::vector<uint8_t> papers;
    for (int i = 0; i < 400; ++i) {
      auto letter = kFont.begin();
      std::advance(letter, gen() % kFont.size());
      const int scale = 2 + static_cast<int>(gen() % 2);
      std::vector<std::string> rows;
      for (const std::string& row : letter->second)
        for (int sy = 0; sy < scale; ++sy) {
          std::string wide;
          for (char ch : row) wide += std::string(static_cast<size_t>(scale), ch);
          rows.push_back(wide);
        }
      if (gen() % 2) rows.push_back(std::string(rows[0].size(), '.'));  // a row taller
      if (gen() % 3 == 0)
        for (auto& r : rows) r += '.';  // a column wider
      for (int flips = static_cast<int>(gen() % 6); flips > 0; --flips) {
        char& ch = rows[gen() % rows.size()][gen() % rows[0].size()];
        ch = ch == '#' ? '.' : '#';
      }
      shapes.push_back(rows);
      layouts.push_back(static_cast<int>(gen() % 3));
      papers.push_back(gen() % 8 == 0 ? 128 : 255);
    }
    SCOPED_TRACE(threshold);

    // The plain rule on copies of the same bitmaps.
    std::vector<BixImg> refTemplates;
    std::vector<std::pair<float, float>> refCentroids;
    std::vector<int32_t> refClasses;
    for (size_t i = 0; i < shapes.size(); ++i) {
      BixImg component = LaidOut(shapes[i], layouts[i], papers[i]);
      const auto centroid = Centroid(component);
      int best = -1;
      double bestScore = 0.0;
      for (size_t t = 0; t < refTemplates.size(); ++t) {
        const BixImg& tmpl = refTemplates[t];
        if (std::abs(tmpl.width - component.width) > 2 || std::abs(tmpl.height - component.height) > 2) continue;
        const float dx = static_cast<float>(static_cast<double>(centroid.first) - refCentroids[t].first);
        const float dy = static_cast<float>(static_cast<double>(centroid.second) - refCentroids[t].second);
        const double s = ComponentCorrelation(&component, &tmpl, dx, dy);
        if (s > static_cast<double>(threshold) && (best < 0 || s > bestScore)) {
          best = static_cast<int>(t);
          bestScore = s;
        }
      }
      if (best < 0) {
        refClasses.push_back(static_cast<int32_t>(refTemplates.size()));
        refTemplates.push_back(component);
        refCentroids.push_back(centroid);
      } else {
        refClasses.push_back(best);
        ImgFree(&component);
      }
    }
    for (BixImg& tmpl : refTemplates) ImgFree(&tmpl);

    // The classifier, the components coming in two pages.
    auto c = ClassifierCreate(0, 9999, 9999, threshold);
    for (size_t from : {size_t(0), shapes.size() / 2}) {
      const size_t to = from == 0 ? shapes.size() / 2 : shapes.size();
      BixImgList images;
      std::vector<ComponentRect> rects;
      for (size_t i = from; i < to; ++i) {
        images.items.push_back(LaidOut(shapes[i], layouts[i], papers[i]));
        rects.push_back({0, 0, images.items.back().width, images.items.back().height});
      }
      ASSERT_EQ(ClassifyComponents(c.get(), &images, rects), 0);
    }
    EXPECT_EQ(refClasses, c->componentClasses);
    EXPECT_GT(c->templates.size(), kFont.size());
    EXPECT_LT(c->templates.size(), shapes.size() / 2);
  }
}

// Of two templates that match equally, the earlier one is the class, also
// when the later one is of a size looked at first.
TEST(Jbig2Classifier, TiesKeepTheEarlierTemplate) {
  const std::string square(10, '#');
  std::vector<std::string> wider(10, square + "."), taller(10, square), plain(10, square);
  taller.push_back(std::string(10, '.'));
  auto c = ClassifierCreate(0, 9999, 9999, 0.93f);
  for (const auto* rows : {&wider, &taller}) {
    c->templates.items.push_back(LaidOut(*rows, 0, 255));
    c->templateCentroids.push_back(Centroid(c->templates.items.back()));
  }
  BixImgList images;
  images.items.push_back(LaidOut(plain, 0, 255));
  ASSERT_EQ(ClassifyComponents(c.get(), &images, {{0, 0, 10, 10}}), 0);
  EXPECT_EQ(c->componentClasses, (std::vector<int32_t>{0}));
}
