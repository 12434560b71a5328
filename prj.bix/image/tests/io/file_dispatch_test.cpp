// Format detection, memory and device paths, and the dispatch of requests.
#include <gtest/gtest.h>

#include <cstring>

#include "file_test_util.h"

using namespace filetest;

namespace {

const std::vector<uint8_t> kTiffHead = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0};
// The same header in big-endian order, with 42 and the offset written high byte first.
const std::vector<uint8_t> kBigEndianTiffHead = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0, 0, 0};
const std::vector<uint8_t> kJpegHead = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1};
const std::vector<uint8_t> kPngHead = {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13};
// A RIFF container whose form type at bytes 8 to 11 marks WebP.
const std::vector<uint8_t> kWebpHead = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'E', 'B', 'P'};

// Content decides before the name: TIFF bytes under page.jpg still read as TIFF. Extensions count
// only in the lower-case forms listed here, so a missing a.JPG is unknown, while text.tif, whose
// bytes match no magic, falls back to its name.
TEST(FileDetect, MagicBeforeNameAndExactExtensions) {
  ScratchDir dir;
  struct Case {
    const char* name;
    // With no bytes no file is written, so only the name can decide.
    std::vector<uint8_t> bytes;  // empty: no file
    int format;
  } cases[] = {
      {"page.jpg", kTiffHead, FILEFMT_TIFF},
      {"scan.TIF", kBigEndianTiffHead, FILEFMT_TIFF},
      {"scan.tif", kBigEndianTiffHead, FILEFMT_TIFF},
      {"SCAN0001", kBigEndianTiffHead, FILEFMT_TIFF},
      {"mm.dat", {'M', 'M', 42, 0, 0, 0, 0, 8, 0, 0, 0, 0}, FILEFMT_AUTO},  // 42 in the wrong order
      {"photo.tiff", kJpegHead, FILEFMT_JPEG},
      {"x.bin", kPngHead, FILEFMT_PNG},
      {"x.dat", kWebpHead, FILEFMT_WEBP},
      {"a.png", {}, FILEFMT_PNG},
      {"a.jpeg", {}, FILEFMT_JPEG},
      {"a.webp", {}, FILEFMT_WEBP},
      {"a.JPG", {}, FILEFMT_AUTO},
      {"noextension", {}, FILEFMT_AUTO},
      {"short.dat", {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0}, FILEFMT_AUTO},
      {"text.tif", std::vector<uint8_t>(20, 'x'), FILEFMT_TIFF},
  };
  for (const auto& c : cases) {
    const std::string path = dir.file(c.name);
    if (!c.bytes.empty()) WriteBytes(path, c.bytes);
    EXPECT_EQ(ImgFileDetectFormat(path.c_str()), c.format) << c.name;
  }
  // A null path is an argument error, -1, not an unknown format.
  EXPECT_EQ(ImgFileDetectFormat(nullptr), -1);
  // A file of neither known content nor known name is an unknown format.
  BixImg layout{};
  // An unknown format gives -5 from reading the layout and from loading, and a page count of 0.
  EXPECT_EQ(ImgFileReadInfo(&layout, nullptr, dir.file("mm.dat").c_str(), 0), -5);
  EXPECT_EQ(ImgFileLoad(&layout, dir.file("mm.dat").c_str(), 0), -5);
  EXPECT_EQ(ImgFileCountPages(dir.file("mm.dat").c_str()), 0);
}

// A big-endian TIFF is read by its content under any name, as scanners and
// cameras name their files.
TEST(FileDetect, BigEndianTiffReadUnderAnyName) {
  ScratchDir dir;
  const std::vector<uint8_t> feyn = ReadBytes(TestData("scans/feyn.tif"));
  ASSERT_GE(feyn.size(), 4u);
  // Checks that the shared scan really starts with the big-endian magic, so the loop below tests
  // that byte order.
  ASSERT_EQ(0, std::memcmp(feyn.data(), "MM\0*", 4));
  // Upper case, mixed case and no extension at all: only content can pick TIFF for these.
  for (const char* name : {"FEYN.TIF", "feyn.Tiff", "feyn"}) {
    const std::string path = dir.file(name);
    WriteBytes(path, feyn);
    BixImg layout{};
    ImgFileInfo info{};
    ASSERT_EQ(ImgFileReadInfo(&layout, &info, path.c_str(), 0), 0) << name;
    EXPECT_EQ(info.format, FILEFMT_TIFF) << name;
    EXPECT_EQ(layout.width, 2528) << name;
    EXPECT_EQ(layout.height, 3300) << name;
    EXPECT_EQ(ImgFileCountPages(path.c_str()), 1) << name;
  }
}

TEST(FileDetect, MemoryPathsByContentOnly) {
  std::vector<uint8_t> jpeg = kJpegHead;
  // A memory path that parses is judged by the bytes it points at.
  EXPECT_EQ(ImgFileDetectFormat(MemoryPath(jpeg.data(), jpeg.size()).c_str()), FILEFMT_JPEG);
  // Fewer than 12 bytes: the (empty) name decides.
  EXPECT_EQ(ImgFileDetectFormat(MemoryPath(jpeg.data(), 11).c_str()), FILEFMT_AUTO);
  EXPECT_EQ(ImgFileDetectFormat("mem://garbage.png"), FILEFMT_PNG);  // does not parse: name only
  EXPECT_EQ(ImgFileDetectFormat("dev://0x1234"), FILEFMT_AUTO);
}

TEST(FileDetect, ParseMemoryPath) {
  struct Case {
    const char* path;
    int rc;
    uintptr_t address;
    int size;
  } cases[] = {
      {"mem://0x7f00aa.123.", 0, 0x7f00aa, 123},
      {"mem://0x10.0", 0, 0x10, 0},  // the closing dot is optional
      {"mem://(nil).5.", 0, 0, 5},
      {"mem://0x10.", -1, 0, 0},             // no length
      {"mem://0x10", -1, 0, 0},              // no dot
      {"mem://.5.", -1, 0, 0},               // no address
      {"mem://0x10.2147483648.", -1, 0, 0},  // longer than an int
      {"mem://0x10.99999999999999999999.", -1, 0, 0},
      {"mem://0x1234567890abcdef12.5.", -1, 0, 0},  // wider than a pointer
      {"MEM://0x10.5.", -1, 0, 0},
      {"/tmp/file.png", -1, 0, 0},
  };
  for (const auto& c : cases) {
    // Seeded with non-zero values so a success that left them alone would fail the checks below;
    // on failure they are not checked.
    void* data = reinterpret_cast<void*>(1);
    int size = -7;
    EXPECT_EQ(ImgParseMemoryPath(c.path, &data, &size), c.rc) << c.path;
    if (c.rc == 0) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(data), c.address) << c.path;
      EXPECT_EQ(size, c.size) << c.path;
    }
  }
  uint8_t byte = 0;
  void* data = nullptr;
  int size = 0;
  // A path made by ImgFormatMemoryPath parses back to the same address and length.
  const std::string path = MemoryPath(&byte, 1);
  ASSERT_EQ(ImgParseMemoryPath(path.c_str(), &data, &size), 0);
  EXPECT_EQ(data, &byte);
  EXPECT_EQ(size, 1);
  char tiny[8];
  // A buffer too small for the path makes formatting fail with -1.
  EXPECT_EQ(ImgFormatMemoryPath(tiny, sizeof tiny, &byte, 1), -1);
  EXPECT_EQ(ImgPathKindOf("mem://x"), PATH_MEMORY);
  EXPECT_EQ(ImgPathKindOf("dev://x"), PATH_DEVICE);
  EXPECT_EQ(ImgPathKindOf("dev:/x"), PATH_FILE);
}

// A device that records what reached it and answers with a set code.
class RecordingDevice : public ImgDevice {
 public:
  // Keeps the pointer it was handed so the test can see the dispatcher passed the caller's own
  // image, and returns whatever answer is set.
  int save(const BixImg* image) override {
    saved = image;
    return answer;
  }
  int load(BixImg* image) override {
    loaded = image;
    return answer;
  }
  // Writes a width into the layout and a resolution only when info is given, so the test sees both
  // reach the caller.
  int readInfo(BixImg* layout, ImgFileInfo* info) override {
    layout->width = 5;
    if (info) info->xDpi = 123;
    return answer;
  }
  int answer = 0;
  const BixImg* saved = nullptr;
  BixImg* loaded = nullptr;
};

TEST(FileDevice, SlotsGetTheCallsAndPassTheirCodes) {
  RecordingDevice device;
  char path[64];
  // The device path names the object by its address in %p form, which the dispatcher parses back
  // into the device.
  std::snprintf(path, sizeof path, "dev://%p", static_cast<void*>(&device));
  BixImg img{};
  ImgFileInfo info{};
  // The device ignores the page number, so page 7 succeeds.
  EXPECT_EQ(ImgFileReadInfo(&img, &info, path, 7), 0);
  EXPECT_EQ(img.width, 5);
  EXPECT_EQ(info.xDpi, 123.0f);
  EXPECT_EQ(ImgFileLoad(&img, path, 0), 0);
  EXPECT_EQ(device.loaded, &img);
  device.answer = -6;
  EXPECT_EQ(ImgFileSave(path, &img, &info, 0), -6);
  EXPECT_EQ(device.saved, &img);
  // A device counts as a single page.
  EXPECT_EQ(ImgFileCountPages(path), 1);

  // A null, zero or unparseable device address gives -4 for reading, loading and saving alike.
  EXPECT_EQ(ImgFileReadInfo(&img, nullptr, "dev://(nil)", 0), -4);
  EXPECT_EQ(ImgFileReadInfo(&img, nullptr, "dev://0x0", 0), -4);
  EXPECT_EQ(ImgFileLoad(&img, "dev://nothing", 0), -4);
  EXPECT_EQ(ImgFileSave("dev://", &img, nullptr, 0), -4);
}

TEST(FileDispatch, SaveFormatFromInfoThenName) {
  ScratchDir dir;
  BixImg img{};
  MakeRamp(&img, 16, 8);
  BixImgGuard guard(&img);
  // A format in the info overrides the .png name: the file written is detected as JPEG.
  ImgFileInfo asJpeg{FILEFMT_JPEG, 0, 0, 0, 0};
  const std::string png = dir.file("out.png");
  ASSERT_EQ(ImgFileSave(png.c_str(), &img, &asJpeg, 0), 0);
  EXPECT_EQ(ImgFileDetectFormat(png.c_str()), FILEFMT_JPEG);
  // Without a format the name decides, whatever the file held before.
  ASSERT_EQ(ImgFileSaveDefault(png.c_str(), &img, 0), 0);
  // Byte 1 of the PNG signature is 'P', so the name chose PNG this time.
  EXPECT_EQ(ReadBytes(png)[1], 'P');

  // A negative format comes back as its own code, -3; an unknown positive one gives -5.
  ImgFileInfo bad{-3, 0, 0, 0, 0}, unknown{9, 0, 0, 0, 0};
  EXPECT_EQ(ImgFileSave(dir.file("a.tif").c_str(), &img, &bad, 0), -3);
  EXPECT_EQ(ImgFileSave(dir.file("a.tif").c_str(), &img, &unknown, 0), -5);
  EXPECT_EQ(ImgFileSaveDefault(dir.file("a.bmp").c_str(), &img, 0), -5);
  EXPECT_EQ(ImgFileSaveDefault(nullptr, &img, 0), -1);
  // A missing file with an unknown extension counts as 0 pages, not an error.
  EXPECT_EQ(ImgFileCountPages(dir.file("missing.bmp").c_str()), 0);
  EXPECT_EQ(ImgFileCountPages(TestData("colour/congress.jpg").c_str()), 1);
  EXPECT_EQ(ImgFileCountPages(TestData("edge/ccittg4multi.tif").c_str()), 3);
  EXPECT_EQ(ImgFileCountPages(nullptr), -1);
}

// WebP is recognised and counted as one page, but reading, loading and saving it are refused with
// -3.
TEST(FileWebp, RecognisedAndRefused) {
  ScratchDir dir;
  std::vector<uint8_t> webp = kWebpHead;
  webp.resize(40, 0);
  const std::string path = dir.file("pic.dat");
  WriteBytes(path, webp);
  EXPECT_EQ(ImgFileCountPages(path.c_str()), 1);
  BixImg layout{};
  EXPECT_EQ(ImgFileReadInfo(&layout, nullptr, path.c_str(), 0), -3);
  // A missing .webp file fails to open first, giving -5 instead of the refusal.
  EXPECT_EQ(ImgFileReadInfo(&layout, nullptr, dir.file("missing.webp").c_str(), 0), -5);
  EXPECT_EQ(ImgFileReadInfo(&layout, nullptr, MemoryPath(webp.data(), webp.size()).c_str(), 0), -3);

  BixImg rgb{}, grey{};
  MakeRamp(&rgb, 4, 4, 3);
  MakeRamp(&grey, 4, 4, 1);
  BixImgGuard g1(&rgb), g2(&grey);
  // A three-channel destination of the right layout is still refused, since WebP decoding is not
  // offered.
  EXPECT_EQ(ImgFileLoad(&rgb, path.c_str(), 0), -3);
  EXPECT_EQ(ImgFileLoad(&grey, dir.file("missing.webp").c_str(), 0), -3);  // layout refused first
  EXPECT_EQ(ImgFileLoad(&rgb, dir.file("missing.webp").c_str(), 0), -5);
  ImgFileInfo asWebp{FILEFMT_WEBP, 0, 0, 0, 0};
  EXPECT_EQ(ImgFileSave(dir.file("out.webp").c_str(), &rgb, &asWebp, 0), -3);
  EXPECT_EQ(ImgFileSaveDefault(dir.file("out.webp").c_str(), &rgb, 0), -3);
}

}  // namespace
