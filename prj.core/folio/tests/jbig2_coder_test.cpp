// The JBIG2 encoder class: call order, ownership of its streams, and whole
// pages decoded by jbig2dec.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>

#include "bix_file.h"
#include "bix_image.h"
#include "dot_pattern_page.h"
#include "jbig2_test_support.h"
#include "jbig2/jbig2coder.h"

using namespace folio::jbig2;

using namespace jbig2test;

namespace {

// Copies n bytes into a vector. A null p gives an empty vector and n is ignored, so a missing
// globals stream becomes an empty buffer for the decoder.
std::vector<uint8_t> Bytes(const uint8_t* p, int n) {
  return p ? std::vector<uint8_t>(p, p + n) : std::vector<uint8_t>{};
}

// Ink (1) of a one-byte page where 0 is ink.
Bitmap InkOf(const BixImg& page) {
  // Any nonzero byte counts as paper and only 0 as ink. Rows are addressed through stride, so row
  // padding is skipped, and y * stride is widened to 64 bits before the pointer offset.
  Bitmap b{page.width, page.height, std::vector<uint8_t>(static_cast<size_t>(page.width) * page.height)};
  for (int y = 0; y < page.height; ++y) {
    const auto* row = static_cast<const uint8_t*>(page.pixels) + static_cast<int64_t>(y) * page.stride;
    for (int x = 0; x < page.width; ++x) b.bits[static_cast<size_t>(y) * page.width + x] = row[x] == 0;
  }
  return b;
}

// Before any page is added, GetGlobals returns null and leaves the length alone, which is why the
// -5 sentinel must survive.
TEST(Jbig2Coder, CallOrderAndRefusals) {
  jbig2coder coder;
  int length = -5;
  EXPECT_EQ(coder.GetGlobals(&length), nullptr);
  EXPECT_EQ(length, -5);
  EXPECT_EQ(coder.HasPage(0), 0);

  BixImg rgb{}, wide{}, page{};
  BixImgGuard g1(&rgb), g2(&wide), g3(&page);
  ASSERT_EQ(ImgSetup(&rgb, 8, 8, 3, TYP_UINT8, 0, 1), 0);
  ASSERT_EQ(ImgSetup(&wide, 8, 8, 1, TYP_UINT16, 0, 1), 0);
  // Three-channel pages, 16-bit samples and a null page are all refused with -1, and a refused
  // call adds no page.
  EXPECT_EQ(coder.AddPage(&rgb), -1);
  EXPECT_EQ(coder.AddPage(&wide), -1);
  EXPECT_EQ(coder.AddPage(nullptr), -1);
  EXPECT_EQ(coder.HasPage(0), 0);

  // A 1-bit page: bit 0 is ink.
  ASSERT_EQ(ImgSetup(&page, 40, 20, 1, TYP_UINT1, 0, 1), 0);
  // All bits set means all paper, since bit 0 is ink.
  for (int y = 0; y < 20; ++y)
    for (int i = 0; i < page.stride; ++i) static_cast<uint8_t*>(page.pixels)[y * page.stride + i] = 0xFF;
  // Byte 1 of a row covers x 8..15 with the high bit first. 0x0F clears the upper four bits, so
  // only x 8..11 turn to ink.
  static_cast<uint8_t*>(page.pixels)[5 * page.stride + 1] = 0x0F;  // ink at x 8..11 of row 5
  ASSERT_EQ(coder.AddPage(&page), 0);
  EXPECT_EQ(coder.HasPage(0), 1);
  EXPECT_EQ(coder.GetPageWidth(0), 40);
  EXPECT_EQ(coder.GetPageHeight(0), 20);
  // A page index with no page gives width 0 rather than failing.
  EXPECT_EQ(coder.GetPageWidth(5), 0);

  EXPECT_EQ(coder.GetPage(0, &length), nullptr);  // before the globals
  EXPECT_EQ(length, -5);
  int globalLength = 0;
  const uint8_t* globals = coder.GetGlobals(&globalLength);
  ASSERT_NE(globals, nullptr);
  // The globals are only checked to be longer than 29 bytes; their content is checked by the
  // decode below.
  EXPECT_GT(globalLength, 29);
  int again = 0;
  // A second call hands back the same pointer and length, so the coder builds the globals once and
  // keeps owning that buffer.
  EXPECT_EQ(coder.GetGlobals(&again), globals);
  EXPECT_EQ(again, globalLength);
  // Once the globals exist, further pages are refused with -7, because the shared dictionary is
  // already fixed.
  EXPECT_EQ(coder.AddPage(&page), -7);
  EXPECT_EQ(coder.GetPage(1, &length), nullptr);
  EXPECT_EQ(coder.GetPage(-1, &length), nullptr);
  int pageLength = 0, secondLength = 0;
  const uint8_t* p = coder.GetPage(0, &pageLength);
  ASSERT_NE(p, nullptr);
  // GetPage likewise returns the same buffer on repeated calls.
  EXPECT_EQ(coder.GetPage(0, &secondLength), p);
  EXPECT_EQ(secondLength, pageLength);

  // The skip comes after the call-order checks, so those still run on machines without the
  // decoder.
  if (!HaveJbig2dec()) GTEST_SKIP() << "jbig2dec not installed";
  std::string messages;
  const Bitmap got = DecodeWithJbig2dec(Bytes(globals, globalLength), Bytes(p, pageLength), &messages);
  // The expected page is all paper except row 5, x 8..11, which matches the byte written above.
  Bitmap expected{40, 20, std::vector<uint8_t>(800)};
  for (int x = 8; x < 12; ++x) expected.bits[5 * 40 + x] = 1;
  EXPECT_EQ(got, expected) << messages;
}

TEST(Jbig2Coder, BlankAndRepeatedGlyphPagesAreExact) {
  if (!HaveJbig2dec()) GTEST_SKIP() << "jbig2dec not installed";
  struct Case {
    const char* name;
    int glyphs;
  } cases[] = {{"blank", 0}, {"glyphs", 60}};
  // One shape is stamped everywhere, so in the second case every glyph is a repeat of the first.
  const Bitmap glyph = RandomBitmap(9, 13, 3, 70);
  for (const Case& c : cases) {
    BixImg page{};
    BixImgGuard guard(&page);
    ASSERT_EQ(ImgSetup(&page, 300, 200, 1, TYP_UINT8, 0, 1), 0);
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 300; ++x) static_cast<uint8_t*>(page.pixels)[y * page.stride + x] = 7;  // paper
    for (int i = 0; i < c.glyphs; ++i) {  // a grid of one repeated shape
      // The grid has 20 columns 14 px apart and rows 20 px apart. Glyph 59 lands at x 271, y 45
      // and ends at x 279, inside the 300 px width. The gaps exceed the 9 x 13 glyph, so no two
      // glyphs touch.
      const int ox = 5 + (i % 20) * 14, oy = 5 + (i / 20) * 20;
      for (int y = 0; y < glyph.height; ++y)
        for (int x = 0; x < glyph.width; ++x)
          if (glyph.at(x, y)) static_cast<uint8_t*>(page.pixels)[(oy + y) * page.stride + ox + x] = 0;
    }
    // Each case uses a fresh coder, so the blank page cannot see templates from the glyph page.
    jbig2coder coder;
    ASSERT_EQ(coder.AddPage(&page), 0);
    int gl = 0, pl = 0;
    const uint8_t* g = coder.GetGlobals(&gl);
    const uint8_t* p = coder.GetPage(0, &pl);
    ASSERT_NE(g, nullptr);
    ASSERT_NE(p, nullptr);
    std::string messages;
    // Byte 7 is paper, so InkOf gives the exact expected bitmap. Blank and exactly repeated shapes
    // must decode bit for bit.
    EXPECT_EQ(DecodeWithJbig2dec(Bytes(g, gl), Bytes(p, pl), &messages), InkOf(page)) << c.name << messages;
    // rfind from position 0 can only match at the start, so this checks that the messages begin
    // with "exit 0:".
    EXPECT_EQ(messages.rfind("exit 0:", 0), 0u) << messages;
  }
}

// A page of marks that hardly repeat, where classification holds each
// component against a few candidates only, still decodes to the page up to
// the small differences a class template makes.
TEST(Jbig2Coder, PageOfMarksThatDoNotRepeatDecodes) {
  if (!HaveJbig2dec()) GTEST_SKIP() << "jbig2dec not installed";
  const Bitmap dots = DotPatternPage(350, 350, 5);
  BixImg page{};
  BixImgGuard guard(&page);
  ASSERT_EQ(SetUpInkPage(&page, dots), 0);
  jbig2coder coder;
  ASSERT_EQ(coder.AddPage(&page), 0);
  int gl = 0, pl = 0;
  const uint8_t* g = coder.GetGlobals(&gl);
  const uint8_t* p = coder.GetPage(0, &pl);
  ASSERT_NE(g, nullptr);
  ASSERT_NE(p, nullptr);
  std::string messages;
  const Bitmap got = DecodeWithJbig2dec(Bytes(g, gl), Bytes(p, pl), &messages);
  EXPECT_EQ(messages.rfind("exit 0:", 0), 0u) << messages;
  ASSERT_EQ(got.width, dots.width);
  ASSERT_EQ(got.height, dots.height);
  size_t changed = 0, ink = 0;
  for (size_t i = 0; i < dots.bits.size(); ++i) {
    ink += dots.bits[i];
    changed += dots.bits[i] != got.bits[i];
  }
  // Mismatches must stay under one twentieth of the ink pixels. For example, 10000 ink pixels
  // allow at most 499 changed pixels.
  EXPECT_LT(changed, ink / 20) << changed << " of " << ink;
}

// Later pages are classified against the templates of earlier ones: shared
// shapes go into the global dictionary, a shape used once into its page's
// local dictionary, and every page still decodes exactly.
TEST(Jbig2Coder, SeveralPagesShareOneDictionary) {
  Bitmap shapes[] = {RandomBitmap(9, 13, 31, 50), RandomBitmap(11, 7, 32, 50), RandomBitmap(6, 16, 33, 50)};
  for (Bitmap& b : shapes)  // a frame keeps each shape one component
    for (int y = 0; y < b.height; ++y)
      for (int x = 0; x < b.width; ++x)
        if (x == 0 || y == 0 || x == b.width - 1 || y == b.height - 1) b.bits[y * b.width + x] = 1;
  // Page 0: shapes 0 and 1; page 1: shapes 0 and 2 (2 only there).
  const std::vector<std::vector<int>> uses = {{0, 1, 0, 1}, {0, 2, 0}};
  // A deque keeps the addresses of earlier pages stable as new ones are added. The guards and
  // pages[i] below rely on this.
  std::deque<BixImg> pages;
  std::deque<BixImgGuard> guards;
  jbig2coder coder;
  for (const auto& use : uses) {
    BixImg& page = pages.emplace_back();
    guards.emplace_back(&page);
    ASSERT_EQ(ImgSetup(&page, 100, 30, 1, TYP_UINT8, 0, 1), 0);
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 100; ++x) static_cast<uint8_t*>(page.pixels)[y * page.stride + x] = 255;
    for (size_t i = 0; i < use.size(); ++i) {
      const Bitmap& g = shapes[use[i]];
      for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x)
          if (g.at(x, y)) static_cast<uint8_t*>(page.pixels)[(4 + y) * page.stride + 3 + 22 * i + x] = 0;
    }
    // Both pages go into one coder before the globals are requested, because AddPage is refused
    // once they exist.
    ASSERT_EQ(coder.AddPage(&page), 0);
  }
  int gl = 0;
  const uint8_t* g = coder.GetGlobals(&gl);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g[21 + 3], 2);  // exported symbols: shapes 0 and 1, used more than once
  // The skip is placed after the globals check, so that check runs even without jbig2dec.
  if (!HaveJbig2dec()) GTEST_SKIP() << "jbig2dec not installed";
  for (int i = 0; i < 2; ++i) {
    int pl = 0;
    const uint8_t* p = coder.GetPage(i, &pl);
    ASSERT_NE(p, nullptr);
    // The length check keeps the read of p[34] inside the page stream.
    ASSERT_GT(pl, 35);
    EXPECT_EQ(p[34], i == 1 ? 0 : 6) << "segment after the page information";
    std::string messages;
    EXPECT_EQ(DecodeWithJbig2dec(Bytes(g, gl), Bytes(p, pl), &messages), InkOf(pages[i])) << i << messages;
  }
}

// Scanned text pages: the decoded page differs from the source only where a
// class template stands in for a similar component.
TEST(Jbig2Coder, ScannedPagesDecodeWithJbig2dec) {
  if (!HaveJbig2dec()) GTEST_SKIP() << "jbig2dec not installed";
  for (const char* name : {"feyn.tif", "Imaging247.tif"}) {
    const std::string path = std::string(LANTERN_TESTDATA) + "/scans/" + name;
    BixImg page{};
    BixImgGuard guard(&page);
    // The header is read first so that ImgAllocate can size the buffer, and then the pixels are
    // loaded into it.
    ASSERT_EQ(ImgFileReadInfo(&page, nullptr, path.c_str(), 0), 0) << name;
    ASSERT_EQ(ImgAllocate(&page, 16), 0);
    ASSERT_EQ(ImgFileLoad(&page, path.c_str(), 0), 0) << name;
    ASSERT_EQ(ImgTypeOf(&page), TYP_UINT1);

    jbig2coder coder;
    ASSERT_EQ(coder.AddPage(&page), 0);
    int gl = 0, pl = 0;
    const uint8_t* g = coder.GetGlobals(&gl);
    const uint8_t* p = coder.GetPage(0, &pl);
    ASSERT_NE(p, nullptr);
    std::string messages;
    const Bitmap got = DecodeWithJbig2dec(Bytes(g, gl), Bytes(p, pl), &messages);
    ASSERT_EQ(got.width, page.width);
    ASSERT_EQ(got.height, page.height);
    EXPECT_EQ(messages.rfind("exit 0:", 0), 0u) << messages;
    size_t changed = 0, ink = 0;
    for (int y = 0; y < page.height; ++y) {
      const auto* row = static_cast<const uint8_t*>(page.pixels) + static_cast<int64_t>(y) * page.stride;
      for (int x = 0; x < page.width; ++x) {
        // Bits are taken high bit first, and a 0 bit is ink. For x 10 this reads byte 1 shifted
        // right by 5.
        const int black = ((row[x / 8] >> (7 - x % 8)) & 1) == 0;
        ink += black;
        changed += black != got.bits[static_cast<size_t>(y) * page.width + x];
      }
    }
    // The file size is only printed. The result of stat is not checked.
    struct stat st {};
    stat(path.c_str(), &st);
    const double share = static_cast<double>(changed) / (static_cast<double>(page.width) * page.height);
    std::printf("%s: %d + %d bytes of JBIG2 (file %lld bytes), %.4f%% of pixels changed, ink %zu\n", name, gl,
                pl, static_cast<long long>(st.st_size), 100.0 * share, ink);
    // Two limits apply: under 2% of all pixels and under a fifth of the ink. On a 6,000,000-pixel
    // page the first limit allows fewer than 120,000 changed pixels.
    EXPECT_LT(share, 0.02) << name;
    EXPECT_LT(changed, ink / 5) << name;
  }
}

}  // namespace
