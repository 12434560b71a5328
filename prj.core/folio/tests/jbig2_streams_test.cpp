// The encoder's streams: segment layout, the global/local split, and pages
// decoded by jbig2dec in the embedded and the stand-alone form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "jbig2_test_support.h"
#include "jbig2/jbig2_state.h"

using namespace folio::jbig2;

using namespace jbig2test;

namespace {

// A one-byte template (0 = ink) from a bitmap (1 = ink).
BixImg TemplateOf(const Bitmap& b) {
  BixImg img{};
  EXPECT_EQ(ImgSetup(&img, b.width, b.height, 1, TYP_UINT8, 0, 1), 0);
  for (int y = 0; y < b.height; ++y)
    for (int x = 0; x < b.width; ++x)
      static_cast<uint8_t*>(img.pixels)[y * img.stride + x] = b.at(x, y) ? 0 : 255;
  return img;
}

struct Placement {
  int page, cls, x, y;  // top-left corner
};

// A state as classification leaves it, built directly: the templates and the
// components of each page with their classes and corners.
std::unique_ptr<Jbig2EncodingState> MakeState(const std::vector<Bitmap>& glyphs,
                                              const std::vector<Placement>& at, int pages, int width,
                                              int height, bool standAlone) {
  auto s = std::make_unique<Jbig2EncodingState>();
  s->classifier = std::make_unique<SymbolClassifier>();
  s->standAlone = standAlone;
  // The page-association flag is always the opposite of standAlone, so only the embedded form sets
  // it.
  s->pageAssociationIsOne = !standAlone;
  SymbolClassifier& c = *s->classifier;
  c.threshold = 0.93f;
  for (const Bitmap& g : glyphs) {
    c.templates.items.push_back(TemplateOf(g));
    // One centroid per template keeps templateCentroids the same length as templates; the zero
    // values are placeholders.
    c.templateCentroids.emplace_back(0.f, 0.f);
  }
  for (const Placement& p : at) {
    // Classes, pages and corners are parallel vectors indexed by component, so they must be pushed
    // together.
    c.componentClasses.push_back(p.cls);
    c.componentPages.push_back(p.page);
    c.componentCorners.emplace_back(p.x, p.y);
  }
  c.pageCount = pages;
  for (int p = 0; p < pages; ++p) {
    s->widths.push_back(width);
    s->heights.push_back(height);
    s->xResolutions.push_back(0);
    s->yResolutions.push_back(0);
  }
  return s;
}

Bitmap Render(const std::vector<Bitmap>& glyphs, const std::vector<Placement>& at, int page, int width,
              int height) {
  Bitmap out{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height)};
  for (const Placement& p : at) {
    if (p.page != page) continue;
    const Bitmap& g = glyphs[p.cls];
    for (int y = 0; y < g.height; ++y)
      for (int x = 0; x < g.width; ++x)
        if (g.at(x, y) && p.x + x < width && p.y + y < height) out.bits[(p.y + y) * width + p.x + x] = 1;
  }
  return out;
}

std::vector<uint8_t> Bytes(const Jbig2Stream& s) { return {s.bytes.get(), s.bytes.get() + s.length}; }

bool Clean(const std::string& messages) {
  std::string lower(messages);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char ch) { return std::tolower(ch); });
  // Success needs the jbig2dec exit prefix and none of the words warning, error or fatal anywhere
  // in the output.
  return lower.rfind("exit 0:", 0) == 0 && lower.find("warning") == std::string::npos &&
         lower.find("error") == std::string::npos && lower.find("fatal") == std::string::npos;
}

// Glyphs of different heights and widths, two of them sharing a height.
std::vector<Bitmap> SomeGlyphs() {
  // The first two arguments are width and height: the "one" case below uses a 33x14 page so that
  // glyph 2 at (0, 0) fills it exactly.
  std::vector<Bitmap> g = {RandomBitmap(7, 9, 1, 60), RandomBitmap(12, 9, 2, 60), RandomBitmap(33, 14, 3, 50),
                           RandomBitmap(3, 3, 4, 100), RandomBitmap(5, 20, 5, 70)};
  return g;
}

TEST(Jbig2Streams, OnePageLayoutAndNumbering) {
  const auto glyphs = SomeGlyphs();
  const std::vector<Placement> at = {{0, 0, 3, 4},   {0, 1, 20, 4}, {0, 0, 40, 6}, {0, 2, 5, 30},
                                     {0, 3, 70, 31}, {0, 4, 80, 2}, {0, 2, 60, 50}};
  // The embedded form: globals and the page are separate streams.
  auto s = MakeState(glyphs, at, 1, 120, 80, false);
  const Jbig2Stream global = Jbig2StateFinishPages(s.get());
  ASSERT_TRUE(global.bytes);
  const auto g = Bytes(global);
  // The check needs an 11-byte segment header plus at least 18 bytes of data, because the asserts
  // below read up to byte 28.
  ASSERT_GT(g.size(), 11u + 18u);
  const std::vector<uint8_t> head(g.begin(), g.begin() + 7);
  EXPECT_EQ(head, (std::vector<uint8_t>{0, 0, 0, 0, 0x00, 0x01, 0x00}));
  // The big-endian length field in bytes 7 to 10 covers everything after the 11-byte header, so a
  // 100-byte stream must store 89.
  EXPECT_EQ((g[7] << 24 | g[8] << 16 | g[9] << 8 | g[10]), static_cast<int>(g.size()) - 11);
  EXPECT_EQ(std::vector<uint8_t>(g.begin() + 11, g.begin() + 21),
            (std::vector<uint8_t>{0, 0, 0x03, 0xFF, 0xFD, 0xFF, 0x02, 0xFE, 0xFE, 0xFE}));
  EXPECT_EQ(std::vector<uint8_t>(g.begin() + 21, g.begin() + 29),
            (std::vector<uint8_t>{0, 0, 0, 5, 0, 0, 0, 5}));
  EXPECT_FALSE(Jbig2StateFinishPages(s.get()).bytes);  // only once

  const Jbig2Stream page = Jbig2StateProducePage(s.get(), 0, -1, -1);
  ASSERT_TRUE(page.bytes);
  const auto p = Bytes(page);
  // The page's first segment is number 1, since 0 is the global dictionary. Its 19-byte (0x13)
  // data places the next segment at 11 + 19 = 30.
  EXPECT_EQ(std::vector<uint8_t>(p.begin(), p.begin() + 11),
            (std::vector<uint8_t>{0, 0, 0, 1, 0x30, 0x00, 0x01, 0, 0, 0, 0x13}));
  EXPECT_EQ(std::vector<uint8_t>(p.begin() + 30, p.begin() + 38),
            (std::vector<uint8_t>{0, 0, 0, 2, 0x06, 0x22, 0x00, 0x01}));
  EXPECT_EQ((p[38] << 24 | p[39] << 16 | p[40] << 8 | p[41]), static_cast<int>(p.size()) - 42);
  EXPECT_EQ(p[42 + 22], 7);  // instances
  // The state holds one page, so asking for page 1 gives no stream.
  EXPECT_FALSE(Jbig2StateProducePage(s.get(), 1, -1, -1).bytes);

  // The skip comes after the layout checks, so those still run without jbig2dec.
  if (!HaveJbig2dec()) GTEST_SKIP() << "jbig2dec not installed";
  std::string messages;
  // The comparison is exact: each template is its glyph, so the decoded page must equal the
  // rendered placements pixel for pixel.
  EXPECT_EQ(DecodeWithJbig2dec(g, p, &messages), Render(glyphs, at, 0, 120, 80)) << messages;
  EXPECT_TRUE(Clean(messages)) << messages;
}

TEST(Jbig2Streams, PagesDecodeWithJbig2dec) {
  if (!HaveJbig2dec()) GTEST_SKIP() << "jbig2dec not installed";
  const auto glyphs = SomeGlyphs();
  std::vector<Placement> many;
  // The fixed seed makes the 300 placements the same on every run.
  std::mt19937 gen(9);
  for (int i = 0; i < 300; ++i)  // overlapping instances and shared rows
    many.push_back(
        {0, static_cast<int>(gen() % 5), static_cast<int>(gen() % 380), static_cast<int>(gen() % 270)});
  struct Case {
    const char* name;
    std::vector<Placement> at;
    int width, height;
  } cases[] = {{"many", many, 420, 300}, {"empty", {}, 50, 40}, {"one", {{0, 2, 0, 0}}, 33, 14}};
  for (const Case& c : cases) {
    for (bool standAlone : {false, true}) {
      auto s = MakeState(glyphs, c.at, 1, c.width, c.height, standAlone);
      const auto g = Bytes(Jbig2StateFinishPages(s.get()));
      const auto p = Bytes(Jbig2StateProducePage(s.get(), 0, -1, -1));
      std::string messages;
      std::vector<uint8_t> file = g;
      // Globals followed by the page form the stand-alone file. The embedded branch ignores it and
      // passes the two streams to jbig2dec separately.
      file.insert(file.end(), p.begin(), p.end());
      const Bitmap got =
          standAlone ? DecodeWithJbig2dec({}, file, &messages) : DecodeWithJbig2dec(g, p, &messages);
      EXPECT_EQ(got, Render(glyphs, c.at, 0, c.width, c.height)) << c.name << " " << standAlone << messages;
      EXPECT_TRUE(Clean(messages)) << c.name << " " << messages;
    }
  }
}

// A class used once in a two-page document goes into that page's local
// dictionary; shared classes stay global.
TEST(Jbig2Streams, SingleUseClassesGoLocal) {
  const auto glyphs = SomeGlyphs();
  // Classes 0 and 1 appear on both pages; classes 2 and 4 appear only on page 1, and class 3 only
  // on page 0.
  const std::vector<Placement> at = {{0, 0, 1, 1},  {1, 0, 5, 5},  {0, 1, 20, 3}, {1, 2, 30, 20},
                                     {1, 1, 60, 8}, {0, 3, 9, 30}, {1, 4, 2, 25}, {0, 0, 50, 40}};
  auto s = MakeState(glyphs, at, 2, 100, 60, false);
  const auto g = Bytes(Jbig2StateFinishPages(s.get()));
  EXPECT_EQ(s->globalSymbolCount, 2);  // classes 0 and 1
  EXPECT_EQ(s->singleUseClassesByPage[0], std::vector<int32_t>{3});
  EXPECT_EQ(s->singleUseClassesByPage[1], (std::vector<int32_t>{2, 4}));
  // Produce the second page first: segment numbers follow the calls.
  const auto p1 = Bytes(Jbig2StateProducePage(s.get(), 1, -1, -1));
  const auto p0 = Bytes(Jbig2StateProducePage(s.get(), 0, -1, -1));
  ASSERT_FALSE(p1.empty());
  ASSERT_FALSE(p0.empty());
  EXPECT_EQ(p1[3], 1);  // page information of page 1 is segment 1
  EXPECT_EQ(p0[3], 4);  // then its dictionary 2 and text region 3
  if (!HaveJbig2dec()) GTEST_SKIP() << "jbig2dec not installed";
  for (int page : {0, 1}) {
    std::string messages;
    // Both pages decode against the same global stream, each with its own local dictionary.
    EXPECT_EQ(DecodeWithJbig2dec(g, page ? p1 : p0, &messages), Render(glyphs, at, page, 100, 60))
        << messages;
    EXPECT_TRUE(Clean(messages)) << messages;
  }
}

}  // namespace
