// JPEG reading from files and memory, and writing, checked against the
// shared photos and exiftool.
#include <gtest/gtest.h>

#include <cstring>

#include "file_test_util.h"

using namespace filetest;

namespace {

struct JpegCase {
  const char* file;
  int width, height, channels;
  float dpi;
};

// Resolution comes from the JFIF density only: a unitless density, the
// codec's default density of 1 by 1 in any unit, or a resolution kept only in
// a camera's EXIF block, reads as 0.
const JpegCase kJpegFiles[] = {
    {"colour/notesA1.jpg", 2081, 2531, 3, 118 * 2.54f},
    {"colour/amoris.2.150.jpg", 855, 1263, 3, 150},
    {"colour/congress.jpg", 1000, 1520, 3, 0},
    {"colour/kraken-input.jpg", 1456, 2184, 3, 0},  // JFIF's default 1 x 1, though per inch
    {"photos/binding-example.45.jpg", 722, 482, 1, 45},
    {"photos/boston_cooking_a.jpg", 3264, 2448, 3, 0},
    {"photos/linguistics_thesis_a.jpg", 3456, 4608, 3, 0},
    {"edge/jpegcmyk.jpg", 343, 287, 3, 47 * 2.54f},  // CMYK handed out as RGB
};

bool SameRows(const BixImg& a, const BixImg& b) {
  if (a.height != b.height || ImgLineBytes(&a) != ImgLineBytes(&b)) return false;
  for (int y = 0; y < a.height; ++y)
    if (std::memcmp(RowOf(a, y), RowOf(b, y), size_t(ImgLineBytes(&a))) != 0) return false;
  return true;
}

TEST(JpegRead, SharedFilesFromFileAndMemory) {
  for (const auto& c : kJpegFiles) {
    const std::string path = TestData(c.file);
    BixImg img{};
    ImgFileInfo info{FILEFMT_AUTO, 5, -1, -1, 33};
    ASSERT_EQ(LoadWhole(&img, &info, path), 0) << c.file;
    BixImgGuard guard(&img);
    EXPECT_EQ(ImgTestProperties(&img, TYP_UINT8, c.channels, c.width, c.height), 0) << c.file;
    EXPECT_EQ(info.format, FILEFMT_JPEG) << c.file;
    EXPECT_EQ(info.compression, COMPRESS_NONE) << c.file;
    EXPECT_NEAR(info.xDpi, c.dpi, 0.01) << c.file;
    EXPECT_NEAR(info.yDpi, c.dpi, 0.01) << c.file;
    EXPECT_EQ(info.quality, 33) << c.file;  // reading leaves it alone

    // The same bytes decoded from memory give the same pixels.
    const std::vector<uint8_t> bytes = ReadBytes(path);
    BixImg fromMemory{};
    ImgFileInfo memoryInfo{};
    ASSERT_EQ(LoadWhole(&fromMemory, &memoryInfo, MemoryPath(bytes.data(), bytes.size())), 0) << c.file;
    BixImgGuard memoryGuard(&fromMemory);
    EXPECT_TRUE(SameRows(img, fromMemory)) << c.file;
    EXPECT_EQ(memoryInfo.xDpi, info.xDpi) << c.file;
  }
}

TEST(JpegRead, TruncatedAndBrokenData) {
  const std::string truncated = TestData("edge/congress-truncated.jpg");
  BixImg img{};
  ASSERT_EQ(ImgFileReadInfo(&img, nullptr, truncated.c_str(), 0), 0);
  ASSERT_EQ(ImgAllocate(&img, 16), 0);
  BixImgGuard guard(&img);
  EXPECT_EQ(ImgFileLoad(&img, truncated.c_str(), 0), -5);
  // From memory, with the data ending where the file does.
  const std::vector<uint8_t> bytes = ReadBytes(truncated);
  EXPECT_EQ(ImgFileLoad(&img, MemoryPath(bytes.data(), bytes.size()).c_str(), 0), -5);
  // The header alone: nothing to decode.
  EXPECT_EQ(ImgFileLoad(&img, MemoryPath(bytes.data(), 200).c_str(), 0), -5);

  ScratchDir dir;
  const std::string text = dir.file("notes.jpg");
  WriteBytes(text, std::vector<uint8_t>(100, 'x'));
  BixImg layout{};
  EXPECT_EQ(ImgFileReadInfo(&layout, nullptr, text.c_str(), 0), -5);
  EXPECT_EQ(ImgFileReadInfo(&layout, nullptr, dir.file("missing.jpg").c_str(), 0), -5);
  EXPECT_EQ(ImgFileLoad(&img, dir.file("missing.jpg").c_str(), 0), -5);
  EXPECT_EQ(ImgFileLoad(&img, MemoryPath(bytes.data(), 0).c_str(), 0), -5);  // length 0: no magic, no name
}

TEST(JpegRead, DestinationMustFitTheDecodedImage) {
  const std::string path = TestData("edge/jpegcmyk.jpg");
  struct Case {
    const char* what;
    int width, height, channels, type, rc;
  } cases[] = {
      {"one channel", 343, 287, 1, TYP_UINT8, -1},   {"narrower", 342, 287, 3, TYP_UINT8, -1},
      {"lower", 343, 286, 3, TYP_UINT8, -1},         {"16-bit", 343, 287, 3, TYP_UINT16, -1},
      {"four channels", 343, 287, 4, TYP_UINT8, -1}, {"wider", 350, 290, 3, TYP_UINT8, 0},
  };
  for (const auto& c : cases) {
    BixImg img{};
    ASSERT_EQ(ImgSetup(&img, c.width, c.height, c.channels, ImgElementType(c.type), 0, 1), 0);
    BixImgGuard guard(&img);
    std::memset(img.pixels, 0x5A, size_t(img.stride) * size_t(c.height));
    EXPECT_EQ(ImgFileLoad(&img, path.c_str(), 0), c.rc) << c.what;
    if (c.rc == 0) {
      EXPECT_EQ(RowOf(img, 0)[343 * 3], 0x5A);  // extra columns untouched
      EXPECT_EQ(RowOf(img, 289)[0], 0x5A);      // extra rows untouched
    }
  }
}

TEST(JpegWrite, DensityQualityAndColourSpace) {
  ScratchDir dir;
  BixImg rgb{};
  MakeRamp(&rgb, 64, 48, 3);
  BixImgGuard guard(&rgb);
  const std::string path = dir.file("page.jpg");
  ImgFileInfo info{FILEFMT_JPEG, 0, 299.6f, 150.4f, 75};
  ASSERT_EQ(ImgFileSave(path.c_str(), &rgb, &info, 0), 0);
  ImgFileInfo back{};
  BixImg img{};
  ASSERT_EQ(LoadWhole(&img, &back, path), 0);
  BixImgGuard g2(&img);
  EXPECT_EQ(back.xDpi, 300.0f);
  EXPECT_EQ(back.yDpi, 150.0f);
  EXPECT_EQ(ImgTestProperties(&img, TYP_UINT8, 3, 64, 48), 0);
  if (HaveTool("exiftool")) {
    std::string text;
    ASSERT_TRUE(RunTool("exiftool -s -JFIF:all -ColorComponents '" + path + "'", &text)) << text;
    EXPECT_NE(text.find("ResolutionUnit                  : inches"), std::string::npos) << text;
    EXPECT_NE(text.find("XResolution                     : 300"), std::string::npos) << text;
    EXPECT_NE(text.find("YResolution                     : 150"), std::string::npos) << text;
    EXPECT_NE(text.find("ColorComponents                 : 3"), std::string::npos) << text;
  }

  // Quality 0 means 90, the default; 75 is coarser and smaller.
  const std::string q0 = dir.file("q0.jpg"), q90 = dir.file("q90.jpg"), q75 = dir.file("q75.jpg");
  ImgFileInfo zero{0, 0, 72, 72, 0}, ninety{0, 0, 72, 72, 90}, seventyFive{0, 0, 72, 72, 75};
  ASSERT_EQ(ImgFileSave(q0.c_str(), &rgb, &zero, 0), 0);
  ASSERT_EQ(ImgFileSave(q90.c_str(), &rgb, &ninety, 0), 0);
  ASSERT_EQ(ImgFileSave(q75.c_str(), &rgb, &seventyFive, 0), 0);
  EXPECT_EQ(ReadBytes(q0), ReadBytes(q90));
  EXPECT_LT(ReadBytes(q75).size(), ReadBytes(q90).size());

  // Grey and four-component images are written as they are; four
  // components read back as CMYK, so as three RGB channels.
  for (int channels : {1, 4}) {
    BixImg src{};
    MakeRamp(&src, 32, 16, channels);
    BixImgGuard g3(&src);
    const std::string out = dir.file("c" + std::to_string(channels) + ".jpg");
    ASSERT_EQ(ImgFileSaveDefault(out.c_str(), &src, 0), 0) << channels;
    BixImg read{};
    ImgFileInfo readInfo{};
    ASSERT_EQ(LoadWhole(&read, &readInfo, out), 0) << channels;
    BixImgGuard g4(&read);
    EXPECT_EQ(read.channels, channels == 4 ? 3 : channels);
    EXPECT_EQ(readInfo.xDpi, 0.0f);  // no info: the codec's unitless density
  }
}

TEST(JpegWrite, Refusals) {
  ScratchDir dir;
  BixImg wide{}, grey{};
  ASSERT_EQ(ImgSetup(&wide, 8, 8, 1, TYP_UINT16, 0, 1), 0);
  MakeRamp(&grey, 8, 8);
  BixImgGuard g1(&wide), g2(&grey);
  const std::string path = dir.file("x.jpg");
  EXPECT_EQ(ImgFileSaveDefault(path.c_str(), &wide, 0), -3);
  ImgFileInfo asJpeg{FILEFMT_JPEG, 0, 0, 0, 0};
  uint8_t buffer[16] = {};
  EXPECT_EQ(ImgFileSave(MemoryPath(buffer, sizeof buffer).c_str(), &grey, &asJpeg, 0), -3);
  BixImg empty{};
  EXPECT_EQ(ImgFileSaveDefault(path.c_str(), &empty, 0), -1);
  EXPECT_EQ(ImgFileSaveDefault(dir.file("no/folder.jpg").c_str(), &grey, 0), -5);
}

}  // namespace
