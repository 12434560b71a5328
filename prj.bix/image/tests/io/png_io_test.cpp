// PNG reading from files and memory, and writing, checked against the
// shared images and pngcheck.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "file_test_util.h"
#include "io/file_internal.h"
#include "memory_cap.h"

using namespace filetest;

// The allocators that malloc below passes on to: the sanitizer's, or the C
// library's.
#ifdef LANTERN_ADDRESS_SANITIZER
extern "C" void* __interceptor_malloc(size_t size);
#define NEXT_MALLOC __interceptor_malloc
#else
extern "C" void* __libc_malloc(size_t size);
#define NEXT_MALLOC __libc_malloc
#endif

namespace {

// While set, the largest block asked of malloc is kept in gLargest: libpng
// takes all its memory there. Plain variables read and written with the
// compiler's atomic built-ins: malloc runs before the sanitizer is set up.
bool gWatchLargest = false;
size_t gLargest = 0;

}  // namespace

// Stands in front of malloc for the whole program; it is not instrumented,
// since the loader calls it before the sanitizer is set up.
extern "C" __attribute__((no_sanitize_address)) void* malloc(size_t size) {
  if (__atomic_load_n(&gWatchLargest, __ATOMIC_SEQ_CST)) {
    size_t largest = __atomic_load_n(&gLargest, __ATOMIC_SEQ_CST);
    while (size > largest &&
           !__atomic_compare_exchange_n(&gLargest, &largest, size, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
    }
  }
  return NEXT_MALLOC(size);
}

namespace {

struct PngCase {
  const char* file;
  int width, height, channels;
  float dpi;
};

// Palettes become RGB, transparency (an alpha channel or a transparency
// chunk) is laid over white, 1-bit grey becomes 8-bit.
const PngCase kPngFiles[] = {
    {"scans/deskew-1.png", 4152, 6172, 1, 0},     {"colour/deskew-6.png", 1120, 1415, 3, 72},
    {"photos/notecard.png", 500, 561, 3, 72},     {"edge/test-1bit-alpha.png", 1266, 610, 3, 0},
    {"edge/png_alpha_rgb.png", 343, 287, 3, 120},
};

TEST(PngRead, SharedFilesFromFileAndMemory) {
  for (const auto& c : kPngFiles) {
    const std::string path = TestData(c.file);
    BixImg img{};
    ImgFileInfo info{FILEFMT_AUTO, 5, -1, -1, 33};
    ASSERT_EQ(LoadWhole(&img, &info, path), 0) << c.file;
    BixImgGuard guard(&img);
    EXPECT_EQ(ImgTestProperties(&img, TYP_UINT8, c.channels, c.width, c.height), 0) << c.file;
    EXPECT_EQ(info.format, FILEFMT_PNG) << c.file;
    EXPECT_EQ(info.compression, COMPRESS_NONE) << c.file;
    EXPECT_EQ(info.quality, 0) << c.file;
    EXPECT_EQ(info.xDpi, c.dpi) << c.file;
    EXPECT_EQ(info.yDpi, c.dpi) << c.file;

    const std::vector<uint8_t> bytes = ReadBytes(path);
    BixImg fromMemory{};
    ASSERT_EQ(LoadWhole(&fromMemory, nullptr, MemoryPath(bytes.data(), bytes.size())), 0) << c.file;
    BixImgGuard memoryGuard(&fromMemory);
    for (int y = 0; y < c.height; ++y)
      ASSERT_EQ(std::memcmp(RowOf(img, y), RowOf(fromMemory, y), size_t(c.width * c.channels)), 0) << c.file;
  }
  // 1-bit grey widens to 0 and 255 only.
  BixImg bits{};
  ASSERT_EQ(LoadWhole(&bits, nullptr, TestData("scans/deskew-1.png")), 0);
  BixImgGuard guard(&bits);
  int zeros = 0, other = 0;
  for (int y = 0; y < bits.height; y += 97)
    for (int x = 0; x < bits.width; ++x) {
      const uint8_t v = RowOf(bits, y)[x];
      zeros += v == 0;
      other += v != 0 && v != 255;
    }
  EXPECT_GT(zeros, 0);
  EXPECT_EQ(other, 0);
}

// A PNG of one of every colour type and depth that can carry transparency,
// written with libpng: rows of samples as the file stores them (16-bit ones
// big-endian), with an optional palette, transparency chunk and gamma.
struct PngFixture {
  int width, height, depth, colorType;
  std::vector<std::vector<uint8_t>> rows;
  std::vector<png_color> palette;
  std::vector<uint8_t> paletteAlpha;  // tRNS of a palette image
  int transparentValue;               // tRNS grey or red = green = blue; -1: none
  double gamma;                       // gAMA, 0: none
};

void WritePng(const std::string& path, const PngFixture& fixture) {
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports a failed write by jumping back here. The whole condition
  // compares setjmp with a constant, one of the forms it may be called in,
  // and nothing with a destructor lives in this frame after it.
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    FAIL() << "libpng could not write " << path;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, png_uint_32(fixture.width), png_uint_32(fixture.height), fixture.depth,
               fixture.colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!fixture.palette.empty()) png_set_PLTE(png, info, fixture.palette.data(), int(fixture.palette.size()));
  png_color_16 trans = {};
  trans.gray = trans.red = trans.green = trans.blue = png_uint_16(fixture.transparentValue);
  if (!fixture.paletteAlpha.empty())
    png_set_tRNS(png, info, fixture.paletteAlpha.data(), int(fixture.paletteAlpha.size()), nullptr);
  else if (fixture.transparentValue >= 0)
    png_set_tRNS(png, info, nullptr, 0, &trans);
  if (fixture.gamma > 0) png_set_gAMA(png, info, fixture.gamma);
  png_write_info(png, info);
  for (const auto& row : fixture.rows) png_write_row(png, row.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

// A value v under alpha a (0..255) laid over white, rounded.
uint8_t OverWhite(int v, int a) { return uint8_t((v * a + 255 * (255 - a) + 127) / 255); }

// What transparency hides never shows: every kind of PNG transparency is
// laid over white paper, and opaque pixels keep their values.
TEST(PngRead, TransparencyIsLaidOverWhite) {
  ScratchDir dir;
  // Fully transparent, opaque black, half-transparent orange, a quarter
  // opaque dark blue.
  const std::vector<uint8_t> rgba = {0, 0, 0, 0, 0, 0, 0, 255, 200, 100, 50, 128, 10, 20, 30, 64};
  std::vector<uint8_t> composed;
  for (size_t i = 0; i < rgba.size(); i += 4)
    for (size_t c = 0; c < 3; ++c) composed.push_back(OverWhite(rgba[i + c], rgba[i + 3]));
  std::vector<uint8_t> rgba16;
  for (uint8_t v : rgba) rgba16.insert(rgba16.end(), {v, v});  // v * 257, big-endian
  const std::vector<png_color> palette = {{0, 0, 0}, {0, 0, 0}, {200, 100, 50}, {10, 20, 30}};
  struct Case {
    const char* what;
    PngFixture fixture;
    std::vector<uint8_t> expected;  // the decoded row
    int tolerance;
  } cases[] = {
      {"RGBA", {4, 1, 8, PNG_COLOR_TYPE_RGBA, {rgba}, {}, {}, -1, 0}, composed, 0},
      {"RGBA declaring a gamma", {4, 1, 8, PNG_COLOR_TYPE_RGBA, {rgba}, {}, {}, -1, 0.45455}, composed, 0},
      {"16-bit RGBA", {4, 1, 16, PNG_COLOR_TYPE_RGBA, {rgba16}, {}, {}, -1, 0}, composed, 1},
      {"grey and alpha",
       {4, 1, 8, PNG_COLOR_TYPE_GRAY_ALPHA, {{0, 0, 0, 255, 100, 128, 30, 64}}, {}, {}, -1, 0},
       {255, 0, OverWhite(100, 128), OverWhite(30, 64)},
       0},
      {"palette with transparency",
       {4, 1, 8, PNG_COLOR_TYPE_PALETTE, {{0, 1, 2, 3}}, palette, {0, 255, 128, 64}, -1, 0},
       composed,
       0},
      {"grey with a transparent value",
       {4, 1, 8, PNG_COLOR_TYPE_GRAY, {{7, 9, 100, 7}}, {}, {}, 7, 0},
       {255, 9, 100, 255},
       0},
      {"RGB with a transparent colour",
       {2, 1, 8, PNG_COLOR_TYPE_RGB, {{1, 1, 1, 4, 5, 6}}, {}, {}, 1, 0},
       {255, 255, 255, 4, 5, 6},
       0},
      {"opaque RGBA",
       {2, 1, 8, PNG_COLOR_TYPE_RGBA, {{1, 2, 3, 255, 4, 5, 6, 255}}, {}, {}, -1, 0.45455},
       {1, 2, 3, 4, 5, 6},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.file("alpha.png");
    WritePng(path, c.fixture);
    BixImg img{};
    ASSERT_EQ(LoadWhole(&img, nullptr, path), 0);
    BixImgGuard guard(&img);
    ASSERT_EQ(size_t(img.width * img.channels), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i)
      EXPECT_NEAR(RowOf(img, 0)[i], c.expected[i], c.tolerance) << i;
  }

  // A page that is transparent but for an opaque black bar is a black bar on
  // white, not a black page.
  BixImg page{};
  ASSERT_EQ(ImgSetup(&page, 600, 400, 4, TYP_UINT8, 0, 1), 0);
  BixImgGuard pageGuard(&page);
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 600; ++x) {
      uint8_t* p = RowOf(page, y) + 4 * x;
      p[0] = p[1] = p[2] = 0;
      p[3] = y >= 180 && y < 208 ? 255 : 0;
    }
  const std::string bar = dir.file("bar.png");
  ImgFileInfo dpi{FILEFMT_PNG, 0, 300, 300, 0};
  ASSERT_EQ(ImgFileSave(bar.c_str(), &page, &dpi, 0), 0);
  BixImg read{};
  ASSERT_EQ(LoadWhole(&read, nullptr, bar), 0);
  BixImgGuard readGuard(&read);
  ASSERT_EQ(read.channels, 3);
  long ink = 0;
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 600 * 3; ++x) ink += RowOf(read, y)[x] < 128;
  EXPECT_EQ(ink, 600L * 28 * 3);
}

// A small PNG written by our writer, as bytes.
std::vector<uint8_t> SmallPng(const ScratchDir& dir, int width, int height, int channels) {
  BixImg img{};
  MakeRamp(&img, width, height, channels);
  BixImgGuard guard(&img);
  const std::string path = dir.file("small.png");
  EXPECT_EQ(ImgFileSaveDefault(path.c_str(), &img, 0), 0);
  return ReadBytes(path);
}

TEST(PngRead, ReadsStayInsideTheMemoryData) {
  ScratchDir dir;
  const std::vector<uint8_t> whole = SmallPng(dir, 300, 200, 3);
  BixImg img{};
  ASSERT_EQ(ImgSetup(&img, 300, 200, 3, TYP_UINT8, 0, 1), 0);
  BixImgGuard guard(&img);
  // Each prefix in its own block of exactly its size, so that a read past the
  // stated length is a heap overflow the sanitizer reports.
  for (size_t length : {size_t(8), size_t(20), size_t(40), whole.size() / 2, whole.size() - 13}) {
    std::vector<uint8_t> prefix(whole.begin(), whole.begin() + long(length));
    const std::string path = MemoryPath(prefix.data(), prefix.size());
    BixImg layout{};
    const int infoRc = bix::PngReadInfo(&layout, nullptr, path.c_str());
    EXPECT_TRUE(infoRc == 0 || infoRc == -4) << length;
    EXPECT_EQ(bix::PngLoad(&img, path.c_str()), -4) << length;
  }
  // A file cut short the same way.
  const std::string cut = dir.file("cut.png");
  WriteBytes(cut, std::vector<uint8_t>(whole.begin(), whole.begin() + long(whole.size() / 2)));
  EXPECT_EQ(ImgFileLoad(&img, cut.c_str(), 0), -4);
}

// A chunk as a file holds it: length, type, data and check value. declared
// is the length written, when it is not the data's.
std::vector<uint8_t> Chunk(const char* type, const std::string& data, uint32_t declared) {
  std::vector<uint8_t> out = {uint8_t(declared >> 24), uint8_t(declared >> 16), uint8_t(declared >> 8),
                              uint8_t(declared)};
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  const uLong crc = crc32(crc32(0L, Z_NULL, 0), out.data() + 4, uInt(out.size() - 4));
  out.insert(out.end(), {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)});
  return out;
}
std::vector<uint8_t> Chunk(const char* type, const std::string& data) {
  return Chunk(type, data, uint32_t(data.size()));
}

// The signature and the image header come first in every PNG file.
constexpr size_t kHeaderBytes = 8 + 25;

// The bytes of a literal, zero bytes inside it included.
template <size_t N>
std::string Bytes(const char (&text)[N]) {
  return std::string(text, N - 1);
}

// Chunks the reader does not use are passed over, before and after the
// image data: the pixels and the resolution are those of the file without
// them.
TEST(PngRead, ChunksItDoesNotUseArePassedOver) {
  ScratchDir dir;
  BixImg rgba{};
  MakeRamp(&rgba, 30, 20, 4);
  BixImgGuard guard(&rgba);
  const ImgFileInfo dpi{FILEFMT_PNG, 0, 300, 300, 0};
  ASSERT_EQ(ImgFileSave(dir.file("plain.png").c_str(), &rgba, &dpi, 0), 0);
  const std::vector<uint8_t> plain = ReadBytes(dir.file("plain.png"));
  const std::vector<uint8_t> text[] = {
      Chunk("tEXt", Bytes("Comment\0a page")), Chunk("zTXt", Bytes("Title\0\0x\x9c\x03\0\0\0\0\x01")),
      Chunk("iTXt", Bytes("Author\0\0\0en\0\0someone")), Chunk("abCd", "an unknown chunk")};
  const std::vector<uint8_t> others[] = {
      Chunk("tIME", Bytes("\x07\xe4\1\2\3\4\5")), Chunk("bKGD", Bytes("\0\x10\0\x20\0\x30")),
      Chunk("sPLT", Bytes("some\0\x08\1\2\3\4\0\5")), Chunk("eXIf", Bytes("MM\0*\0\0\0\x08\0\0"))};
  std::vector<uint8_t> before, after;
  for (const auto& chunk : text) {
    before.insert(before.end(), chunk.begin(), chunk.end());
    after.insert(after.end(), chunk.begin(), chunk.end());
  }
  for (const auto& chunk : others) before.insert(before.end(), chunk.begin(), chunk.end());
  std::vector<uint8_t> rich(plain.begin(), plain.begin() + kHeaderBytes);
  rich.insert(rich.end(), before.begin(), before.end());
  rich.insert(rich.end(), plain.begin() + kHeaderBytes, plain.end() - 12);  // up to the end chunk
  rich.insert(rich.end(), after.begin(), after.end());
  rich.insert(rich.end(), plain.end() - 12, plain.end());
  WriteBytes(dir.file("rich.png"), rich);
  if (HaveTool("pngcheck")) {
    std::string report;
    EXPECT_TRUE(RunTool("pngcheck " + lanterntest::Quote(dir.file("rich.png")), &report)) << report;
  }
  BixImg expected{}, read{};
  ImgFileInfo richInfo{};
  ASSERT_EQ(LoadWhole(&expected, nullptr, dir.file("plain.png")), 0);
  BixImgGuard g1(&expected);
  ASSERT_EQ(LoadWhole(&read, &richInfo, dir.file("rich.png")), 0);
  BixImgGuard g2(&read);
  ASSERT_EQ(ImgCompareLayouts(&expected, &read), 0);
  EXPECT_EQ(richInfo.xDpi, 300.0f);
  EXPECT_EQ(richInfo.yDpi, 300.0f);
  for (int y = 0; y < read.height; ++y)
    ASSERT_EQ(std::memcmp(RowOf(expected, y), RowOf(read, y), 30 * 3), 0) << y;
}

constexpr char kChunkFolderVariable[] = "LANTERN_PNG_CHUNK_FOLDER";

// Chunks that the reader passes over and for which libpng would allocate the
// length they declare, and an unknown one.
const char* const kGreedyChunks[] = {"tEXt", "zTXt", "iTXt", "sPLT", "pCAL", "sCAL", "abCd"};

// Run only by the test below, in a child whose memory is held to a cap.
TEST(PngReadChild, DISABLED_RefusesChunksDeclaringGigabytes) {
  ASSERT_TRUE(lanterntest::ApplyMemoryCap()) << "runs only under ChunksDeclaringGigabytesCostNothing";
  const char* folder = std::getenv(kChunkFolderVariable);
  ASSERT_NE(folder, nullptr);
  BixImg img{};
  ASSERT_EQ(ImgSetup(&img, 1, 1, 1, TYP_UINT8, 0, 1), 0);
  BixImgGuard guard(&img);
  for (const char* type : kGreedyChunks) {
    const std::string path = std::string(folder) + "/" + type + ".png";
    BixImg layout{};
    __atomic_store_n(&gLargest, size_t(0), __ATOMIC_SEQ_CST);
    __atomic_store_n(&gWatchLargest, true, __ATOMIC_SEQ_CST);
    const int info = ImgFileReadInfo(&layout, nullptr, path.c_str(), 0);
    const int load = ImgFileLoad(&img, path.c_str(), 0);
    __atomic_store_n(&gWatchLargest, false, __ATOMIC_SEQ_CST);
    EXPECT_EQ(info, IMG_E_FAILURE) << type;
    EXPECT_EQ(load, IMG_E_FAILURE) << type;
    // Outside the sanitizer a request the cap refuses fails the read the
    // same way: what was asked for is what tells.
    std::printf("largest %s %zu\n", type, __atomic_load_n(&gLargest, __ATOMIC_SEQ_CST));
    EXPECT_LT(__atomic_load_n(&gLargest, __ATOMIC_SEQ_CST), size_t(1) << 20) << type;
  }
}

// A file of 512 bytes whose chunk declares 2 GB is refused at the cost of a
// small one, by the header reader (as a page list calls it) and the decoder
// alike. The child's allocations are held to 64 MB: a sanitized program
// stops at a larger one, so that asking for what the chunk declares fails
// the test; elsewhere the address space is limited.
TEST(PngRead, ChunksDeclaringGigabytesCostNothing) {
  ScratchDir dir;
  const std::vector<uint8_t> small = SmallPng(dir, 1, 1, 1);
  for (const char* type : kGreedyChunks) {
    std::vector<uint8_t> bytes(small.begin(), small.begin() + kHeaderBytes);
    const std::vector<uint8_t> chunk = Chunk(type, std::string(600, 'a'), 0x7FFFFFFF);
    bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    bytes.resize(512);
    WriteBytes(dir.file(std::string(type) + ".png"), bytes);
  }
  const lanterntest::CommandResult child =
      lanterntest::RunTestInChild("PngReadChild.DISABLED_RefusesChunksDeclaringGigabytes",
                                  std::string(kChunkFolderVariable) + "=" + lanterntest::Quote(dir.path()) +
                                      " " + lanterntest::kMemoryCapVariable + "=64",
                                  "allocator_may_return_null=0:max_allocation_size_mb=64");
  EXPECT_EQ(child.status, 0) << child.out;
  EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
  EXPECT_NE(child.out.find("largest abCd "), std::string::npos) << child.out;
}

TEST(PngRead, DestinationMustFitTheDecodedImage) {
  ScratchDir dir;
  const std::vector<uint8_t> bytes = SmallPng(dir, 40, 30, 3);
  const std::string path = MemoryPath(bytes.data(), bytes.size());
  struct Case {
    const char* what;
    int width, height, channels, type, rc;
  } cases[] = {
      {"narrower", 39, 30, 3, TYP_UINT8, -6},    {"lower", 40, 29, 3, TYP_UINT8, -6},
      {"one channel", 40, 30, 1, TYP_UINT8, -6}, {"two channels", 40, 30, 2, TYP_UINT8, -6},
      {"16-bit", 40, 30, 3, TYP_UINT16, -3},     {"wider and higher", 50, 35, 3, TYP_UINT8, 0},
  };
  for (const auto& c : cases) {
    BixImg img{};
    ASSERT_EQ(ImgSetup(&img, c.width, c.height, c.channels, ImgElementType(c.type), 0, 1), 0);
    BixImgGuard guard(&img);
    std::memset(img.pixels, 0x5A, size_t(img.stride) * size_t(c.height));
    EXPECT_EQ(ImgFileLoad(&img, path.c_str(), 0), c.rc) << c.what;
    if (c.rc == 0) {
      EXPECT_EQ(RowOf(img, 0)[40 * 3], 0x5A);
      EXPECT_EQ(RowOf(img, 34)[0], 0x5A);
      EXPECT_EQ(RowOf(img, 29)[0], uint8_t(29 * 13));
    }
  }
}

TEST(PngRead, WrongSourcesAndSignatures) {
  ImgFileInfo info{};
  BixImg layout{};
  // A JPEG handed to the PNG reader: the record already names PNG.
  EXPECT_EQ(bix::PngReadInfo(&layout, &info, TestData("colour/congress.jpg").c_str()), -4);
  EXPECT_EQ(info.format, FILEFMT_PNG);
  EXPECT_EQ(ImgFileReadInfo(&layout, nullptr, "/no/such/file.png", 0), -1);
  EXPECT_EQ(ImgFileReadInfo(&layout, nullptr, "mem://garbage.png", 0), -1);
  EXPECT_EQ(bix::PngReadInfo(&layout, nullptr, "dev://0x1234"), -1);
  BixImg img{};
  MakeRamp(&img, 4, 4, 3);
  BixImgGuard guard(&img);
  EXPECT_EQ(ImgFileLoad(&img, "/no/such/file.png", 0), -1);
  EXPECT_EQ(ImgFileReadInfo(&img, nullptr, TestData("photos/notecard.png").c_str(), 0), -1);  // holds pixels
}

TEST(PngWrite, ResolutionChunkAndRefusals) {
  ScratchDir dir;
  BixImg rgba{};
  MakeRamp(&rgba, 33, 17, 4);
  BixImgGuard guard(&rgba);
  const std::string withDpi = dir.file("dpi.png"), without = dir.file("plain.png");
  ImgFileInfo info{FILEFMT_PNG, 0, 300, 300, 0};
  ASSERT_EQ(ImgFileSave(withDpi.c_str(), &rgba, &info, 0), 0);
  ASSERT_EQ(ImgFileSaveDefault(without.c_str(), &rgba, 0), 0);
  if (HaveTool("pngcheck")) {
    std::string text;
    ASSERT_TRUE(RunTool("pngcheck -v '" + withDpi + "'", &text)) << text;
    EXPECT_NE(text.find("11811x11811 pixels/meter"), std::string::npos) << text;
    EXPECT_NE(text.find("32-bit RGB+alpha"), std::string::npos) << text;
    ASSERT_TRUE(RunTool("pngcheck -v '" + without + "'", &text)) << text;
    EXPECT_NE(text.find("0x0 pixels/meter"), std::string::npos) << text;
  }
  ImgFileInfo back{};
  BixImg img{};
  ASSERT_EQ(LoadWhole(&img, &back, withDpi), 0);
  BixImgGuard g2(&img);
  EXPECT_EQ(back.xDpi, 300.0f);
  EXPECT_EQ(img.channels, 3);  // the written alpha is laid over white on reading
  for (int y = 0; y < 17; ++y)
    for (int x = 0; x < 33; ++x)
      ASSERT_EQ(RowOf(img, y)[x * 3], OverWhite(RowOf(rgba, y)[x * 4], RowOf(rgba, y)[x * 4 + 3]))
          << x << "," << y;
  BixImg layout{};
  ASSERT_EQ(ImgFileReadInfo(&layout, &back, without.c_str(), 0), 0);
  EXPECT_EQ(back.xDpi, 0.0f);

  BixImg two{}, wide{};
  MakeRamp(&two, 4, 4, 2);
  ASSERT_EQ(ImgSetup(&wide, 4, 4, 1, TYP_UINT16, 0, 1), 0);
  BixImgGuard g3(&two), g4(&wide);
  EXPECT_EQ(ImgFileSaveDefault(dir.file("two.png").c_str(), &two, 0), -6);
  EXPECT_EQ(ImgFileSaveDefault(dir.file("wide.png").c_str(), &wide, 0), -3);
  EXPECT_EQ(ImgFileSaveDefault(dir.file("no/folder.png").c_str(), &rgba, 0), -1);

  // A bottom-up image is written top row first.
  BixImg flipped{};
  ASSERT_EQ(ImgViewFlipped(&flipped, &rgba), 0);
  const std::string upside = dir.file("flipped.png");
  ASSERT_EQ(ImgFileSaveDefault(upside.c_str(), &flipped, 0), 0);
  BixImg read{};
  ASSERT_EQ(LoadWhole(&read, nullptr, upside), 0);
  BixImgGuard g5(&read);
  EXPECT_EQ(RowOf(read, 0)[0], OverWhite(RowOf(rgba, 16)[0], RowOf(rgba, 16)[3]));
}

}  // namespace
