// Images encoded apart from a document: the memory encoders give the bytes
// of the file-based ones, any thread may encode, refusals and failures are
// reported as FolioCreateImage reports them, and no file is opened for
// writing while encoding.
#include "image_encoding.h"

#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bix_file.h"
#include "folio.h"
#include "jpx_encoder.h"
#include "memory_cap.h"
#include "outside_tools.h"

using namespace lanterntest;

namespace {

struct OwnedImage {
  BixImg img = {};
  ~OwnedImage() { ImgFree(&img); }
};

// An 8-bit image of 1 or 3 channels with a pattern that JPEG, JPEG 2000 and
// the 128 threshold of G4 all have something to do with.
void MakePattern(OwnedImage& owned, int width, int height, int channels) {
  ASSERT_EQ(ImgSetup(&owned.img, width, height, channels, TYP_UINT8, 0, 1), 0);
  for (int y = 0; y < height; ++y) {
    auto* row =
        static_cast<unsigned char*>(owned.img.pixels) + static_cast<std::ptrdiff_t>(y) * owned.img.stride;
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c)
        row[x * channels + c] = static_cast<unsigned char>((x * 7 + y * 3 + c * 50) ^ (x * y));
  }
}

std::vector<char> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What the writer stored before it encoded in memory: the image library's
// file writers, then the strips or the file read back.
std::vector<char> FileBasedBytes(const BixImg* source, FolioImageParams params, const std::string& path) {
  ImgFileInfo info = {};
  info.format = params.kind == FolioImageKind::Jpeg ? FILEFMT_JPEG : FILEFMT_TIFF;
  info.compression = params.kind == FolioImageKind::CcittG4 ? COMPRESS_CCITT_G4 : COMPRESS_NONE;
  info.quality = params.kind == FolioImageKind::Jpeg ? (params.quality < 1     ? 0
                                                        : params.quality > 100 ? 100
                                                                               : params.quality)
                                                     : 0;
  if (ImgFileSave(path.c_str(), source, &info, 0) != 0) return {};
  if (params.kind == FolioImageKind::Jpeg) return ReadAll(path);
  if (params.kind == FolioImageKind::Jpx) {
    opj_cparameters_t opj;
    opj_set_default_encoder_parameters(&opj);
    folio::OpjImage image = folio::ReadTiffToOpjImage(path.c_str(), opj);
    std::vector<unsigned char> out;
    if (!image || !folio::EncodeJp2(image.get(), opj, folio::JpxRate(params.quality), out)) return {};
    return std::vector<char>(out.begin(), out.end());
  }
  std::unique_ptr<TIFF, void (*)(TIFF*)> tiff(TIFFOpen(path.c_str(), "r"), [](TIFF* t) { TIFFClose(t); });
  std::vector<char> data;
  for (uint32_t s = 0; tiff && s < TIFFNumberOfStrips(tiff.get()); ++s) {
    const tmsize_t size = TIFFRawStripSize(tiff.get(), s);
    const std::size_t at = data.size();
    data.resize(at + static_cast<std::size_t>(size));
    data.resize(at + static_cast<std::size_t>(TIFFReadRawStrip(tiff.get(), s, data.data() + at, size)));
  }
  return data;
}

class FolioEncoding : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(FolioInitialize(scratch_.path().c_str(), 0), 0); }
  void TearDown() override { FolioTerminate(); }
  ScratchDir scratch_;
};

struct Case {
  const char* name;
  int channels;
  bool oneBit;
  FolioImageParams params;
};

const Case kCases[] = {
    {"G4 from grey", 1, false, {FolioImageKind::CcittG4, 0}},
    {"G4 from one bit", 1, true, {FolioImageKind::CcittG4, 0}},
    {"JPEG grey", 1, false, {FolioImageKind::Jpeg, 75}},
    {"JPEG colour, default quality", 3, false, {FolioImageKind::Jpeg, 0}},
    {"JPEG colour, quality above 100", 3, false, {FolioImageKind::Jpeg, 250}},
    {"JPEG 2000 grey", 1, false, {FolioImageKind::Jpx, 40}},
    {"JPEG 2000 colour", 3, false, {FolioImageKind::Jpx, 90}},
};

void MakeSource(const Case& c, OwnedImage& grey, OwnedImage& source) {
  MakePattern(grey, 301, 233, c.channels);  // odd sizes: partial bytes, several G4 strips
  if (!c.oneBit) {
    source.img = grey.img;
    grey.img = {};
    return;
  }
  ASSERT_EQ(ImgSetup(&source.img, 301, 233, 1, TYP_UINT1, 0, 1), 0);
  ASSERT_EQ(ImgPackBits(&source.img, &grey.img, 128), 0);
}

TEST_F(FolioEncoding, MemoryEncodersGiveTheBytesOfTheFileWriters) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    OwnedImage grey, source;
    MakeSource(c, grey, source);
    const std::vector<char> expected = FileBasedBytes(&source.img, c.params, scratch_.file("reference"));
    ASSERT_FALSE(expected.empty());
    FolioEncodedImage encoded;
    ASSERT_EQ(folio::EncodeImage(&source.img, c.params, &encoded), 0);
    EXPECT_EQ(encoded.data, expected);
    EXPECT_EQ(encoded.width, 301);
    EXPECT_EQ(encoded.height, 233);
  }
}

TEST_F(FolioEncoding, ThreadsEncodeAtOnceWithTheSameResult) {
  std::vector<OwnedImage> greys(std::size(kCases)), sources(std::size(kCases));
  std::vector<std::vector<char>> alone;
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    MakeSource(kCases[i], greys[i], sources[i]);
    FolioEncodedImage encoded;
    ASSERT_EQ(folio::EncodeImage(&sources[i].img, kCases[i].params, &encoded), 0);
    alone.push_back(encoded.data);
  }
  std::vector<std::vector<std::vector<char>>> results(4);
  std::vector<std::thread> threads;
  for (auto& result : results) {
    threads.emplace_back([&] {
      for (std::size_t i = 0; i < std::size(kCases); ++i) {
        FolioEncodedImage* encoded = nullptr;
        if (FolioEncodeImage(&encoded, &sources[i].img, kCases[i].params) != 0 || !encoded) {
          result.emplace_back();
          continue;
        }
        result.push_back(encoded->data);
        FolioDestroyEncodedImage(&encoded);
      }
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& result : results) EXPECT_EQ(result, alone);
}

TEST_F(FolioEncoding, RefusalsAndFailuresAsWhenCreatingDirectly) {
  OwnedImage grey, bits;
  MakePattern(grey, 40, 30, 3);
  ASSERT_EQ(ImgSetup(&bits.img, 40, 30, 1, TYP_UINT1, 0, 1), 0);
  FolioEncodedImage* encoded = reinterpret_cast<FolioEncodedImage*>(&grey);  // must be reset
  EXPECT_EQ(FolioEncodeImage(&encoded, nullptr, {FolioImageKind::Jpeg, 0}), FolioErrorCode::BadArgument);
  EXPECT_EQ(encoded, nullptr);
  EXPECT_EQ(FolioEncodeImage(nullptr, &grey.img, {FolioImageKind::Jpeg, 0}), FolioErrorCode::BadArgument);
  EXPECT_EQ(FolioEncodeImage(&encoded, &grey.img, {3, 0}), FolioErrorCode::NullObject);
  EXPECT_EQ(encoded, nullptr);
  EXPECT_EQ(FolioDestroyEncodedImage(nullptr), FolioErrorCode::BadArgument);
  EXPECT_EQ(FolioDestroyEncodedImage(&encoded), 0);

  PdfaDoc* doc = nullptr;
  ASSERT_EQ(FolioCreateDocument(&doc, FolioDocumentMode::PdfA2b), 0);
  PdfaPage* page = nullptr;
  ASSERT_EQ(FolioCreatePage(&page, doc, FolioPageSize{100, 100}), 0);
  // Encoders that cannot take the source (G4 of colour, JPEG and JPEG 2000
  // of one bit) give an image without data: adding works, drawing fails.
  const std::pair<const BixImg*, int> failing[] = {{&grey.img, FolioImageKind::CcittG4},
                                                   {&bits.img, FolioImageKind::Jpeg},
                                                   {&bits.img, FolioImageKind::Jpx}};
  for (const auto& f : failing) {
    ASSERT_EQ(FolioEncodeImage(&encoded, f.first, {f.second, 50}), 0);
    ASSERT_NE(encoded, nullptr);
    PdfaImage* image = nullptr;
    ASSERT_EQ(FolioCreateEncodedImage(&image, doc, &encoded), 0);
    EXPECT_EQ(encoded, nullptr);
    EXPECT_EQ(FolioAddImage(page, image, FolioImagePlacement{0, 0, 10, 10}), FolioErrorCode::NullObject);
  }
  PdfaImage* image = nullptr;
  EXPECT_EQ(FolioCreateEncodedImage(&image, doc, &encoded), FolioErrorCode::NullObject);  // already taken
  ASSERT_EQ(FolioEncodeImage(&encoded, &grey.img, {FolioImageKind::Jpeg, 50}), 0);
  EXPECT_EQ(FolioCreateEncodedImage(&image, nullptr, &encoded), FolioErrorCode::NullObject);
  EXPECT_EQ(encoded, nullptr);  // taken over and deleted, also on failure
  EXPECT_EQ(FolioDestroyDocument(&doc), 0);
}

// A colour page of noise, which JPEG at quality 100 cannot shrink much: at
// 1500 x 1500 the page takes 6.5 MB and its JPEG stream 4.3 MB, so the
// encoder's output block has to grow from 4 MB to 8 MB.
void MakeNoise(OwnedImage& owned, int side) {
  ASSERT_EQ(ImgSetup(&owned.img, side, side, 3, TYP_UINT8, 0, 1), 0);
  uint32_t state = 12345;
  for (int y = 0; y < side; ++y) {
    auto* row =
        static_cast<unsigned char*>(owned.img.pixels) + static_cast<std::ptrdiff_t>(y) * owned.img.stride;
    for (int x = 0; x < side * 3; ++x) {
      state = state * 1103515245u + 12345u;
      row[x] = static_cast<unsigned char>(state >> 16);
    }
  }
}

constexpr int kNoiseSide = 1500;
constexpr int kNoiseCapMb = 7;  // the page fits, the 8 MB output block does not

// Run only by the test below, in a child whose memory is capped.
TEST(FolioEncodingChild, DISABLED_JpegRunsOutOfMemory) {
  ASSERT_EQ(FolioInitialize(nullptr, 0), 0);
  OwnedImage noise;
  MakeNoise(noise, kNoiseSide);
  ASSERT_TRUE(ApplyMemoryCap()) << "runs only under JpegThatRunsOutOfMemoryFailsCleanly";
  FolioEncodedImage* encoded = nullptr;
  EXPECT_EQ(FolioEncodeImage(&encoded, &noise.img, {FolioImageKind::Jpeg, 100}), FolioErrorCode::OutOfMemory);
  EXPECT_EQ(encoded, nullptr);
  FolioTerminate();
}

// When the JPEG output block cannot grow, the encoder frees the block it
// holds, once, and reports that memory ran out; the sanitizer build sees
// every free and every leak of the child.
TEST_F(FolioEncoding, JpegThatRunsOutOfMemoryFailsCleanly) {
  OwnedImage noise;
  MakeNoise(noise, kNoiseSide);
  FolioEncodedImage* encoded = nullptr;
  ASSERT_EQ(FolioEncodeImage(&encoded, &noise.img, {FolioImageKind::Jpeg, 100}), 0);
  ASSERT_NE(encoded, nullptr);
  EXPECT_GT(encoded->data.size(), std::size_t(4) << 20);  // so the block must reach 8 MB
  FolioDestroyEncodedImage(&encoded);
  const CommandResult child =
      RunWithMemoryCap("FolioEncodingChild.DISABLED_JpegRunsOutOfMemory", kNoiseCapMb);
  EXPECT_EQ(child.status, 0) << child.out;
  EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
}

// Run by the test below under strace: encodes every kind and does nothing
// else.
TEST_F(FolioEncoding, EncodeEveryKindForTracing) {
  if (!std::getenv("FOLIO_ENCODING_TRACED")) GTEST_SKIP() << "runs only under the tracing test";
  for (const Case& c : kCases) {
    OwnedImage grey, source;
    MakeSource(c, grey, source);
    FolioEncodedImage* encoded = nullptr;
    ASSERT_EQ(FolioEncodeImage(&encoded, &source.img, c.params), 0);
    FolioDestroyEncodedImage(&encoded);
  }
  FolioEncodedImage* encoded = nullptr;
  OwnedImage grey, bits;
  MakePattern(grey, 64, 64, 1);
  ASSERT_EQ(ImgSetup(&bits.img, 64, 64, 1, TYP_UINT1, 0, 1), 0);
  ASSERT_EQ(ImgPackBits(&bits.img, &grey.img, 128), 0);
  ASSERT_EQ(FolioEncodeImage(&encoded, &bits.img, {FolioImageKind::Jbig2, 0}), 0);
  FolioDestroyEncodedImage(&encoded);
}

TEST_F(FolioEncoding, EncodingCreatesNoFile) {
  if (!HaveTool("strace")) GTEST_SKIP() << "strace is not installed";
  const std::string log = scratch_.file("trace.log");
  char self[4096] = {};
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(length, 0);
  // Leak checking does not work under ptrace; the untraced runs check leaks.
  // The run's other sanitizer settings stay.
  const CommandResult run = RunCommand(
      "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" FOLIO_ENCODING_TRACED=1 "
      "strace -f -e trace=openat,open,creat -o " +
      Quote(log) + " " + Quote(self) + " --gtest_filter=FolioEncoding.EncodeEveryKindForTracing 2>&1");
  ASSERT_EQ(run.status, 0) << run.out;
  ASSERT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out;
  std::ifstream in(log);
  std::string line;
  int opens = 0;
  while (std::getline(in, line)) {
    if (line.find("open") == std::string::npos) continue;
    ++opens;
    EXPECT_EQ(line.find("O_CREAT"), std::string::npos) << line;
    EXPECT_EQ(line.find("O_WRONLY"), std::string::npos) << line;
    EXPECT_EQ(line.find("O_RDWR"), std::string::npos) << line;
  }
  EXPECT_GT(opens, 0);  // the trace did record the opens
}

}  // namespace
