// The page holder: loading and normalising pages of files and of caller
// images, converted variants, properties and saving.
#include "imgaccess.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bix_file.h"
#include "bix_ops.h"
#include "image_registry.h"

using Quire::BixImgAccess;

namespace {

std::string TestData(const char* name) { return std::string(LANTERN_TESTDATA) + "/" + name; }

// The path of a caller image, registered as a program that links the
// library registers the images it hands over.
std::string MemoryPath(const BixImg* image, const ImgFileInfo* info) {
  Quire::RegisterCallerImage(image, info);
  char buffer[80];
  std::snprintf(buffer, sizeof(buffer), "biximg://%p.%p.", static_cast<const void*>(image),
                static_cast<const void*>(info));
  return buffer;
}

// Every distinct value of an 8-bit image.
std::vector<int> Values(const BixImg* image) {
  std::vector<bool> seen(256, false);
  for (int y = 0; y < image->height; ++y) {
    const uint8_t* row = static_cast<const uint8_t*>(image->pixels) + y * image->stride;
    for (int x = 0; x < image->width * image->channels; ++x) seen[row[x]] = true;
  }
  std::vector<int> values;
  for (int v = 0; v < 256; ++v)
    if (seen[v]) values.push_back(v);
  return values;
}

// A small colour image whose every pixel is (r, g, b).
struct ColourImage {
  explicit ColourImage(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
    ImgSetup(&image, width, height, 3, TYP_UINT8, 0, 1);
    for (int y = 0; y < height; ++y) {
      uint8_t* row = static_cast<uint8_t*>(image.pixels) + y * image.stride;
      for (int x = 0; x < width; ++x) {
        row[3 * x] = r;
        row[3 * x + 1] = g;
        row[3 * x + 2] = b;
      }
    }
  }
  ~ColourImage() { ImgFree(&image); }
  BixImg image = {};
};

TEST(BixImgAccessTest, LoadsAndNormalisesFilePages) {
  struct Case {
    const char* file;
    int page;
    int channels;  // 0: no image
    const char* name;
    const char* xDpi;  // "" when the file has none
  } cases[] = {
      // 1-bit pages widen to 0 and 255; page 2 of 3 is named by its number.
      {"edge/ccittg4multi.tif", 1, 1, "ccittg4multi.tif (page 2)", "120"},
      // Colour with a fourth channel keeps the first three.
      {"scans/phototestrot.tif", 0, 3, "phototestrot.tif", "200"},
      {"colour/amoris.2.150.jpg", 0, 3, "amoris.2.150.jpg", "150"},
      {"colour/congress.jpg", 0, 3, "congress.jpg", ""},
      // 16-bit values are not a page format of the pipeline.
      {"edge/congress-grey16.tif", 0, 0, "congress-grey16.tif", ""},
      {"edge/rgb16.tif", 0, 0, "rgb16.tif", "300"},
      // Damaged tags around a whole strip without a BitsPerSample tag: the
      // 1-bit page it holds.
      {"edge/bad-offsets-lengths.tiff", 0, 1, "bad-offsets-lengths.tiff", ""},
      // Unreadable sources leave no image, and nothing crashes.
      {"edge/feyn-truncated.tif", 0, 0, nullptr, nullptr},
      {"no-such-file.tif", 0, 0, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    BixImgAccess page(TestData(c.file), c.page);
    if (c.name) {
      EXPECT_EQ(page.name(), c.name);
    }
    if (c.channels == 0) {
      EXPECT_EQ(page.image(), nullptr);
      continue;
    }
    ASSERT_NE(page.image(), nullptr);
    ASSERT_NE(page.image()->pixels, nullptr);
    EXPECT_EQ(ImgTypeOf(page.image()), TYP_UINT8);
    EXPECT_EQ(page.image()->channels, c.channels);
    EXPECT_EQ(page.getProperty<std::string>("xDpi", ""), c.xDpi);
    EXPECT_EQ(page.getPropertyValues("xDpi").size(), c.xDpi[0] ? 1u : 0u);
  }

  BixImgAccess bits(TestData("edge/ccittg4multi.tif"), 1);
  ASSERT_NE(bits.image(), nullptr);
  EXPECT_EQ(Values(bits.image()), (std::vector<int>{0, 255}));
}

TEST(BixImgAccessTest, CallerImagesInMemory) {
  ColourImage source(5, 3, 10, 20, 30);
  ImgFileInfo info = {FILEFMT_AUTO, COMPRESS_NONE, 300.0f, 0.0f, 0};
  std::string path = MemoryPath(&source.image, &info);
  BixImgAccess page(path, 0);
  ASSERT_NE(page.image(), nullptr);
  EXPECT_NE(page.image()->pixels, source.image.pixels);  // a copy, not the caller's pixels
  EXPECT_EQ(page.image()->width, 5);
  EXPECT_EQ(Values(page.image()), (std::vector<int>{10, 20, 30}));
  EXPECT_EQ(page.name(), path);
  EXPECT_EQ(page.getProperty<std::string>("xDpi", ""), "300");
  EXPECT_TRUE(page.getPropertyValues("yDpi").empty());  // 0 is not a resolution

  // Without a record, as the C library prints a null pointer.
  BixImgAccess noRecord(MemoryPath(&source.image, nullptr), 0);
  ASSERT_NE(noRecord.image(), nullptr);
  EXPECT_TRUE(noRecord.getPropertyValues("xDpi").empty());
  // A path that names no image.
  BixImgAccess broken("biximg://nonsense.", 0);
  EXPECT_EQ(broken.image(), nullptr);

  // Saving back: the record is always filled; pixels only into a target
  // that has them.
  page.setProperty("yDpi", 150.0, "");
  BixImg empty = {};
  ImgFileInfo out = {};
  EXPECT_EQ(page.save(MemoryPath(&empty, &out)), 0);
  EXPECT_EQ(empty.pixels, nullptr);
  EXPECT_FLOAT_EQ(out.xDpi, 300.0f);
  EXPECT_FLOAT_EQ(out.yDpi, 150.0f);
  ColourImage target(5, 3, 0, 0, 0);
  EXPECT_EQ(page.save(MemoryPath(&target.image, nullptr)), 0);
  EXPECT_EQ(Values(&target.image), (std::vector<int>{10, 20, 30}));
}

TEST(BixImgAccessTest, GreyVariantIsCachedUntilTheImageChanges) {
  ColourImage source(7, 4, 30, 60, 90);
  BixImgAccess page(MemoryPath(&source.image, nullptr), 0);
  EXPECT_EQ(page.getImage(TYP_UINT8, 3), page.image());
  BixImg* grey = page.getImage(TYP_UINT8, 1);
  ASSERT_NE(grey, nullptr);
  ASSERT_NE(grey->pixels, nullptr);
  EXPECT_EQ(grey->width, 7);
  EXPECT_EQ(grey->height, 4);
  EXPECT_EQ(grey->channels, 1);
  EXPECT_EQ(Values(grey), (std::vector<int>{60}));  // the mean of the three channels
  EXPECT_EQ(page.getImage(TYP_UINT8, 1), grey);
  EXPECT_EQ(page.getImage(TYP_UINT8, 0), nullptr);

  BixImg* wide = page.getImage(TYP_INT16, 1);  // channel change and type change
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(ImgTypeOf(wide), TYP_INT16);
  EXPECT_EQ(static_cast<const int16_t*>(wide->pixels)[0], 60);

  // A new image drops the variants; properties stay.
  page.setProperty("angle", 0.25, "rotate");
  ColourImage other(7, 4, 0, 0, 255);
  page.setImage(&other.image, "normalize");
  EXPECT_NE(page.image()->pixels, other.image.pixels);
  EXPECT_EQ(Values(page.getImage(TYP_UINT8, 1)), (std::vector<int>{85}));
  EXPECT_DOUBLE_EQ(page.getProperty("angle", 1.0), 0.25);
  // Pixels changed in place drop them as well.
  BixImg* changed = page.changeImage("paint");
  ASSERT_EQ(changed, page.image());
  for (int y = 0; y < changed->height; ++y) std::memset(bix::RowAddress(*changed, y), 3, 7 * 3);
  EXPECT_EQ(Values(page.getImage(TYP_UINT8, 1)), (std::vector<int>{3}));
  changed = page.changeImage("paint");
  for (int x = 0; x < 7; ++x) std::memset(bix::RowAddress(*changed, 2) + 3 * x, 3 * x, 3);  // row 2: 0, 3, .. 18
  // A crop cuts the grey copy to the same region instead of making it anew.
  const BixImg* before = page.getImage(TYP_UINT8, 1);
  page.cropImage(2, 1, 3, 2, "region");
  const BixImg* after = page.getImage(TYP_UINT8, 1);
  EXPECT_EQ(after, before);
  ASSERT_EQ(after->width, 3);
  ASSERT_EQ(after->height, 2);
  for (int x = 0; x < 3; ++x) {
    EXPECT_EQ(bix::RowAddress(*after, 0)[x], 3);
    EXPECT_EQ(bix::RowAddress(*after, 1)[x], 3 * (x + 2));
  }

  // A grey page is its own grey variant.
  BixImgAccess bits(TestData("edge/ccittg4multi.tif"), 0);
  ASSERT_NE(bits.image(), nullptr);
  EXPECT_EQ(bits.getImage(TYP_UINT8, 1), bits.image());
  BixImgAccess none("no-such-file.tif", 0);
  EXPECT_EQ(none.getImage(TYP_UINT8, 1), nullptr);
}

TEST(BixImgAccessTest, PropertiesAreTextNewestFirst) {
  ColourImage source(2, 2, 1, 2, 3);
  BixImgAccess page(MemoryPath(&source.image, nullptr), 0);
  EXPECT_DOUBLE_EQ(page.getProperty("xDpi", 300.0), 300.0);  // the reader's default
  page.setProperty("xDpi", 600.0, "");
  page.setProperty("xDpi", 300.0, "downscale");
  page.setProperty("isBlank", true, "blank detector");
  page.setProperty("note", std::string("two words"), "");
  EXPECT_EQ(page.getPropertyValues("xDpi"), (std::vector<std::string>{"600", "300"}));
  EXPECT_DOUBLE_EQ(page.getProperty("xDpi", 0.0), 300.0);
  EXPECT_TRUE(page.getProperty("isBlank", false));
  EXPECT_EQ(page.getProperty<std::string>("note", ""), "two words");
  EXPECT_TRUE(page.getPropertyValues("never").empty());
  page.setProperty("skew", 0.0123456789, "");
  EXPECT_EQ(page.getProperty<std::string>("skew", ""), "0.0123457");  // six significant digits

  page.release();
  EXPECT_EQ(page.image(), nullptr);
  EXPECT_TRUE(page.getPropertyValues("xDpi").empty());
  EXPECT_EQ(page.name(), "");
}

TEST(BixImgAccessTest, SavesToAFileWithItsResolution) {
  char folder[] = "/tmp/imgaccess-test-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  std::string file = std::string(folder) + "/page.tif";
  {
    ColourImage source(6, 5, 200, 100, 50);
    ImgFileInfo info = {FILEFMT_AUTO, COMPRESS_NONE, 240.0f, 240.0f, 0};
    BixImgAccess page(MemoryPath(&source.image, &info), 0);
    EXPECT_EQ(page.save(file), 0);
  }
  BixImgAccess again(file, 0);
  ASSERT_NE(again.image(), nullptr);
  EXPECT_EQ(again.image()->channels, 3);
  EXPECT_EQ(Values(again.image()), (std::vector<int>{50, 100, 200}));
  EXPECT_EQ(again.getProperty<std::string>("yDpi", ""), "240");
  EXPECT_EQ(again.name(), "page.tif");
  std::remove(file.c_str());
  rmdir(folder);
}

}  // namespace

namespace {

// A one-channel 8-bit image whose values are given row after row.
struct GreyImage {
  GreyImage(int width, int height, const std::vector<uint8_t>& values) {
    ImgSetup(&image, width, height, 1, TYP_UINT8, 0, 1);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        static_cast<uint8_t*>(image.pixels)[y * image.stride + x] =
            values[static_cast<size_t>(y * width + x)];
  }
  ~GreyImage() { ImgFree(&image); }
  BixImg image{};
};

}  // namespace

// Which pages count as bi-level, and the 1-bit image they are placed as:
// a bi-level source stays bi-level when preprocessing brings in grey (the
// 1-bit form cuts at 128); a page that only now holds black and white is
// bi-level too; grey and colour pages are placed as they are.
TEST(BixImgAccessTest, BilevelPagesArePlacedAsOneBit) {
  BixImgAccess scan(TestData("edge/ccittg4multi.tif"), 0);
  ASSERT_NE(scan.image(), nullptr);
  EXPECT_TRUE(scan.isBilevel());
  GreyImage edges(4, 1, {0, 127, 128, 254});
  scan.setImage(&edges.image, "normalize");
  EXPECT_TRUE(scan.isBilevel());
  const BixImg* bits = scan.placedImage();
  ASSERT_NE(bits, nullptr);
  EXPECT_EQ(ImgTypeOf(bits), TYP_UINT1);
  EXPECT_EQ(static_cast<const uint8_t*>(bits->pixels)[0] & 0xF0, 0x30);  // black, black, white, white

  struct Case {
    const char* what;
    int channels;
    std::vector<uint8_t> values;  // of a 2 x 1 image
    bool bilevel;
  } cases[] = {{"grey", 1, {0, 200}, false},
               {"black and white", 1, {0, 255}, true},
               {"colour", 3, {0, 0, 0, 255, 0, 0}, false},
               {"colour holding black and white", 3, {0, 0, 0, 255, 255, 255}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BixImg source{};
    ASSERT_EQ(0, ImgSetup(&source, 2, 1, c.channels, TYP_UINT8, 0, 1));
    std::copy(c.values.begin(), c.values.end(), static_cast<uint8_t*>(source.pixels));
    BixImgAccess page(MemoryPath(&source, nullptr), 0);
    ASSERT_NE(page.image(), nullptr);
    EXPECT_EQ(page.isBilevel(), c.bilevel);
    const BixImg* placed = page.placedImage();
    ASSERT_NE(placed, nullptr);
    EXPECT_EQ(ImgTypeOf(placed), c.bilevel ? TYP_UINT1 : TYP_UINT8);
    if (!c.bilevel) {
      EXPECT_EQ(placed, page.image());
    }
    Quire::UnregisterCallerImage(&source);
    ImgFree(&source);
  }
}
