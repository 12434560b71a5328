// Image objects and their placement: CCITT G4, JPEG, JPEG 2000 and JBIG2
// XObjects, stencil masks, the page content that draws them, refusals and
// temporary files. Outputs are read back with poppler, qpdf and OpenJPEG.
#include <dirent.h>
#include <gtest/gtest.h>
#include <openjpeg.h>

#include <deque>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <vector>

#include "bix_file.h"
#include "folio.h"
#include "pdf_tools.h"

using namespace foliotest;

namespace {

// An owned image filled by fn(x, y, channel) -> value (0/1 for 1-bit).
template <typename Fn>
void MakeImage(BixImg& img, int width, int height, int channels, ImgElementType type, Fn fn) {
  // ImgSetup sizes the buffer. The loops below then write every pixel, so nothing is assumed about
  // what the buffer held.
  ASSERT_EQ(ImgSetup(&img, width, height, channels, type, 0, 1), 0);
  for (int y = 0; y < height; ++y) {
    // Rows start every stride bytes, which can be more than the packed or interleaved width.
    // Indexing by width alone would drift across rows.
    auto* row = static_cast<unsigned char*>(img.pixels) + static_cast<std::ptrdiff_t>(y) * img.stride;
    if (type == TYP_UINT1) {
      for (int x = 0; x < width; ++x) {
        // 1-bit pixels are packed with the first pixel in the top bit. For example, x = 10 lands
        // in byte 1 with mask 0x80 >> 2 = 0x20.
        const unsigned char bit = static_cast<unsigned char>(0x80 >> (x & 7));
        // Each bit is both set and cleared, so the result does not depend on the bytes ImgSetup
        // left.
        if (fn(x, y, 0))
          row[x >> 3] |= bit;
        else
          row[x >> 3] &= static_cast<unsigned char>(~bit);
      }
    } else {
      // 8-bit pixels are interleaved, one byte per channel, at x * channels + c.
      for (int x = 0; x < width; ++x)
        for (int c = 0; c < channels; ++c) row[x * channels + c] = static_cast<unsigned char>(fn(x, y, c));
    }
  }
}

// Reads a binary PBM that pdfimages wrote: width, height and rows of packed bits.
bool ReadPbm(const std::string& path, int& width, int& height, std::vector<unsigned char>& bits) {
  // Reads the header with formatted input, so the magic, width and height may be separated by any
  // whitespace.
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  in >> magic >> width >> height;
  // Consumes the single whitespace byte that ends a PBM header, so that the packed rows start at
  // the next byte.
  in.get();
  if (magic != "P4") return false;
  // The rest of the stream is taken as pixel data, with no further parsing.
  bits.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // Accepts the file only when it holds exactly the packed rows. For example, width 1240 gives
  // (1240 + 7) / 8 = 155 bytes per row, times 1754 rows.
  return bits.size() == static_cast<std::size_t>((width + 7) / 8) * height;
}

// True when the PBM equals the 1-bit image, either as it is or inverted
// (poppler writes a stencil mask with 1 for the painted ink).
bool SameBits(const BixImg& img, const std::vector<unsigned char>& pbm, bool& inverted) {
  // The PBM rows are packed with no padding, so the PBM row index uses this byte count rather than
  // the image stride.
  const int rowBytes = (img.width + 7) / 8;
  // This keeps only the real pixels of the last byte in a row. Width 2528 (a multiple of 8) gives
  // a shift of 0, so all eight bits count. Width 1241 gives a shift of 7, giving 0x80, so only the
  // first bit counts and the padding bits are ignored.
  const unsigned char last = static_cast<unsigned char>(0xff << ((8 - img.width % 8) % 8));
  // Mode 0 compares the bits as they are; mode 1 compares against the complemented PBM byte.
  for (int mode = 0; mode < 2; ++mode) {
    bool same = true;
    for (int y = 0; y < img.height && same; ++y) {
      const auto* row =
          static_cast<const unsigned char*>(img.pixels) + static_cast<std::ptrdiff_t>(y) * img.stride;
      for (int b = 0; b < rowBytes && same; ++b) {
        unsigned char a = row[b], p = pbm[static_cast<std::size_t>(y) * rowBytes + b];
        if (mode == 1) p = static_cast<unsigned char>(~p);
        const unsigned char mask = b == rowBytes - 1 ? last : 0xff;
        // Stops the row and column loops at the first differing byte.
        same = (a & mask) == (p & mask);
      }
    }
    if (same) {
      // Reports which polarity matched. A 1-bit image whose bits also match their own complement
      // cannot occur, because the masked bytes would have to differ.
      inverted = mode == 1;
      return true;
    }
  }
  return false;
}

// Each test gets a library initialised on its own temporary directory. Teardown checks that
// directory is empty once the document, the library and the owned images are released.
class FolioImages : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(FolioInitialize(temp_.path().c_str(), 0), 0); }
  void TearDown() override {
    // doc_ may already be null when a test destroyed its document itself. The check keeps
    // FolioDestroyDocument from being called on null.
    if (doc_) FolioDestroyDocument(&doc_);
    FolioTerminate();
    // Images are released only after the document and the library have shut down.
    for (BixImg& img : owned_) ImgFree(&img);
    // Every temporary file went with its image.
    int left = 0;
    if (DIR* dir = opendir(temp_.path().c_str())) {
      while (dirent* e = readdir(dir)) left += e->d_name[0] != '.';
      closedir(dir);
    }
    EXPECT_EQ(left, 0);
  }
  // Makes a document in the given mode with one page inserted at index 0. Failures are recorded as
  // EXPECT, and a null page is still returned.
  PdfaPage* newDocument(int mode, FolioPageSize size) {
    EXPECT_EQ(FolioCreateDocument(&doc_, mode), 0);
    PdfaPage* page = nullptr;
    EXPECT_EQ(FolioCreatePage(&page, doc_, size), 0);
    EXPECT_EQ(FolioInsertPage(doc_, page, 0), 0);
    return page;
  }
  // std::deque keeps references to earlier elements valid when more are appended. This lets a test
  // hold several image() references at once.
  BixImg& image() {
    owned_.emplace_back();
    return owned_.back();
  }
  // Quality defaults to 75. The kind and quality travel together as one brace-initialised options
  // argument.
  PdfaImage* create(const BixImg& source, int kind, int quality = 75) {
    PdfaImage* result = nullptr;
    EXPECT_EQ(FolioCreateImage(&result, doc_, &source, {kind, quality}), 0);
    return result;
  }
  // The output file lands in out_ and must pass the PDF/A check before any content is inspected.
  std::string save(const std::string& name) {
    const std::string pdf = out_.file(name);
    EXPECT_EQ(FolioSaveDocument(doc_, pdf.c_str()), 0);
    ExpectValidPdfA(pdf);
    return pdf;
  }
  PdfaDoc* doc_ = nullptr;
  // temp_ is handed to the library as its temporary directory, and out_ holds the saved PDFs and
  // extracted images.
  ScratchDir temp_, out_;
  std::deque<BixImg> owned_;
};

}  // namespace

TEST_F(FolioImages, CcittPagesComeBackBitForBit) {
  // A real G4 scan and a dithered page, whose G4 data is larger than its pixels.
  BixImg& scan = image();
  const std::string feyn = std::string(LANTERN_TESTDATA) + "/scans/feyn.tif";
  ASSERT_EQ(ImgFileReadInfo(&scan, nullptr, feyn.c_str(), 0), 0);
  ASSERT_EQ(ImgAllocate(&scan, 16), 0);
  ASSERT_EQ(ImgFileLoad(&scan, feyn.c_str(), 0), 0);
  BixImg& dither = image();
  MakeImage(dither, 1240, 1754, 1, TYP_UINT1, [](int x, int y, int) { return (x + y) & 1; });

  // The same fixture document slot is reused for each source. It is destroyed at the end of each
  // pass, so the names ccitt.pdf and x-000.pbm are simply overwritten.
  for (BixImg* src : {&scan, &dither}) {
    SCOPED_TRACE(src->width);
    // 300 dpi pages.
    const FolioPageSize size = {src->width * 72.0f / 300.0f, src->height * 72.0f / 300.0f};
    PdfaPage* page = newDocument(0, size);
    PdfaImage* img = create(*src, FolioImageKind::CcittG4);
    ASSERT_EQ(FolioAddImage(page, img, {0, 0, size.width, size.height}), 0);
    const std::string pdf = save("ccitt.pdf");

    const CommandResult list = RunCommand("pdfimages -list " + Quote(pdf));
    // Expects page 1, image 0, one component of 1 bit, ccitt encoding, no interpolation, and 300
    // ppi both ways. The type may be image, smask or stencil.
    const std::regex row(" 1 +0 (image|smask|stencil) +" + std::to_string(src->width) + " +" +
                         std::to_string(src->height) + " +[a-z-]+ +1 +1 +ccitt +no .* 300 +300 ");
    EXPECT_TRUE(std::regex_search(list.out, row)) << list.out;
    // A stencil mask: no colour space, ImageMask set, Decode [1 0], a /BBox present, and K = -1,
    // which selects Group 4 coding in CCITTFaxDecode parameters.
    EXPECT_EQ(Pike(pdf,
                   "d=pdf.pages[0].Resources.XObject\n"
                   "i=d[list(d.keys())[0]]\n"
                   "print('/ColorSpace' in i, i.ImageMask, [int(v) for v in i.Decode], '/BBox' in i, "
                   "i.DecodeParms.K)")
                  .out,
              "False True [1, 0] True -1\n");

    ASSERT_EQ(RunCommand("pdfimages " + Quote(pdf) + " " + Quote(out_.file("x"))).status, 0);
    int w = 0, h = 0;
    std::vector<unsigned char> bits;
    // pdfimages names its first extracted image with the suffix -000 after the given root.
    ASSERT_TRUE(ReadPbm(out_.file("x-000.pbm"), w, h, bits));
    ASSERT_EQ(w, src->width);
    ASSERT_EQ(h, src->height);
    bool inverted = false;
    // Either polarity counts as a match, since the stencil's ink may be written as 1.
    EXPECT_TRUE(SameBits(*src, bits, inverted));
    // Clears doc_ before the next pass creates a new document, and lets TearDown skip it.
    FolioDestroyDocument(&doc_);
  }
}

TEST_F(FolioImages, PageContentPlacesImagesInTheCLocale) {
  // The locale object stays alive through saving, so the content stream has to keep a dot as the
  // decimal separator.
  CommaLocale locale(out_);
  BixImg& grey = image();
  MakeImage(grey, 64, 48, 1, TYP_UINT8, [](int x, int y, int) { return (x * 4 + y) & 0xff; });
  PdfaPage* page = newDocument(0, {612, 792});
  PdfaImage* img = create(grey, FolioImageKind::Jpeg);
  ASSERT_EQ(FolioAddImage(page, img, {0, 0, 612, 792}), 0);
  // Partly below the bottom edge: y becomes 0. Odd sizes print with six digits.
  ASSERT_EQ(FolioAddImage(page, img, {10.5f, 700, 595.2756f, 200}), 0);
  const std::string pdf = save("content.pdf");
  const std::string content = FirstPageContent(pdf);
  // Both draws must name the same XObject (the backreference \1). The second placement prints
  // 595.2756 as 595.276, keeps x 10.5, and has y 0.
  const std::regex expected(
      "q\n612 0 0 792 0 0 cm\n/(XOb[0-9]+) Do\nQ\n"
      "q\n595\\.276 0 0 200 10\\.5 0 cm\n/\\1 Do\nQ\n");
  EXPECT_TRUE(std::regex_match(content, expected)) << content;
}

TEST_F(FolioImages, JpegQualityIsClamped) {
  BixImg& rgb = image();
  MakeImage(rgb, 120, 80, 3, TYP_UINT8, [](int x, int y, int c) { return (x * 2 + y * (c + 1)) & 0xff; });
  PdfaPage* page = newDocument(0, {120, 80});
  // Qualities 0 / 90 and 150 / 100 give the same streams.
  const int qualities[] = {0, 90, 150, 100};
  for (int q : qualities)
    ASSERT_EQ(FolioAddImage(page, create(rgb, FolioImageKind::Jpeg, q), {0, 0, 120, 80}), 0);
  const std::string pdf = save("jpeg.pdf");
  const CommandResult list = RunCommand("pdfimages -list " + Quote(pdf));
  // The two header lines of pdfimages -list plus one row per image: 2 + 4 = 6.
  EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 6) << list.out;
  EXPECT_TRUE(std::regex_search(list.out, std::regex(" image +120 +80 +rgb +3 +8 +jpeg "))) << list.out;
  // Sorts the XObjects by the number after "/XOb", which puts the hashes in the order the images
  // were created.
  const std::string streams =
      Pike(pdf,
           "x=pdf.pages[0].Resources.XObject\n"
           "for k in sorted(x.keys(), key=lambda n: int(n[4:])): print(hash(x[k].read_raw_bytes()))")
          .out;
  std::istringstream lines(streams);
  std::string h[4];
  for (std::string& s : h) std::getline(lines, s);
  EXPECT_EQ(h[0], h[1]);
  EXPECT_EQ(h[2], h[3]);
  // The two clamped pairs must still produce different encodings.
  EXPECT_NE(h[0], h[2]);
}

TEST_F(FolioImages, JpegTwoThousandDecodesAtTheInputSize) {
  BixImg& rgb = image();
  MakeImage(rgb, 160, 120, 3, TYP_UINT8, [](int x, int y, int c) { return (x + y * 2 + c * 60) & 0xff; });
  BixImg& grey = image();
  MakeImage(grey, 90, 70, 1, TYP_UINT8, [](int x, int y, int) { return (x * y) & 0xff; });
  PdfaPage* page = newDocument(1, {200, 200});
  // The same source is encoded at qualities 0 and 100. Their extracted files are compared byte for
  // byte at the end of the test.
  ASSERT_EQ(FolioAddImage(page, create(rgb, FolioImageKind::Jpx, 0), {0, 0, 100, 100}), 0);
  ASSERT_EQ(FolioAddImage(page, create(rgb, FolioImageKind::Jpx, 100), {0, 0, 100, 100}), 0);
  ASSERT_EQ(FolioAddImage(page, create(grey, FolioImageKind::Jpx, 80), {100, 100, 100, 100}), 0);
  const std::string pdf = save("jpx.pdf");
  const CommandResult list = RunCommand("pdfimages -list " + Quote(pdf));
  EXPECT_TRUE(std::regex_search(list.out, std::regex(" image +160 +120 +rgb +3 +8 +jpx "))) << list.out;
  EXPECT_TRUE(std::regex_search(list.out, std::regex(" image +90 +70 +gray +1 +8 +jpx "))) << list.out;
  const std::string dicts = Pike(pdf,
                                 "x=pdf.pages[0].Resources.XObject\n"
                                 "for k in sorted(x.keys(), key=lambda n: int(n[4:])):\n"
                                 " print(x[k].ColorSpace, '/BBox' in x[k])")
                                .out;
  // JPEG 2000 XObjects carry an explicit device colour space and no /BBox.
  EXPECT_EQ(dicts, "/DeviceRGB False\n/DeviceRGB False\n/DeviceGray False\n");

  // The extracted JP2 files decode with OpenJPEG at the input size, the
  // colour one with the component transform.
  ASSERT_EQ(RunCommand("pdfimages -jp2 " + Quote(pdf) + " " + Quote(out_.file("j"))).status, 0);
  struct Expect {
    const char* file;
    unsigned w, h, comps;
  };
  // Only the first and third files are decoded; the second is the quality-100 twin that the cmp
  // check covers.
  for (const Expect& e : {Expect{"j-000.jp2", 160, 120, 3}, Expect{"j-002.jp2", 90, 70, 1}}) {
    const std::string path = out_.file(e.file);
    opj_stream_t* stream = opj_stream_create_default_file_stream(path.c_str(), OPJ_TRUE);
    ASSERT_NE(stream, nullptr) << e.file;
    opj_codec_t* codec = opj_create_decompress(OPJ_CODEC_JP2);
    opj_dparameters_t params;
    opj_set_default_decoder_parameters(&params);
    opj_image_t* decoded = nullptr;
    // The && chain stops at the first failing step. decoded can then still be null, which the
    // ASSERT below catches before it is dereferenced.
    EXPECT_TRUE(opj_setup_decoder(codec, &params) && opj_read_header(stream, codec, &decoded) &&
                opj_decode(codec, stream, decoded) && opj_end_decompress(codec, stream));
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(decoded->numcomps, e.comps);
    // Size is checked on component 0 only.
    EXPECT_EQ(decoded->comps[0].w, e.w);
    EXPECT_EQ(decoded->comps[0].h, e.h);
    opj_image_destroy(decoded);
    opj_destroy_codec(codec);
    opj_stream_destroy(stream);
  }
  // Quality 0 counts as 100.
  const CommandResult same =
      RunCommand("cmp -s " + Quote(out_.file("j-000.jp2")) + " " + Quote(out_.file("j-001.jp2")));
  EXPECT_EQ(same.status, 0);
}

TEST_F(FolioImages, MasksOnlyForImagesFromEightBitSources) {
  BixImg& colour = image();
  MakeImage(colour, 40, 40, 3, TYP_UINT8, [](int, int, int c) { return c == 0 ? 200 : 30; });
  BixImg& bits = image();
  MakeImage(bits, 40, 40, 1, TYP_UINT1, [](int x, int y, int) { return (x / 5 + y / 5) & 1; });
  PdfaPage* page = newDocument(0, {100, 100});
  PdfaImage* layer = create(colour, FolioImageKind::Jpeg);
  PdfaImage* mask = create(bits, FolioImageKind::CcittG4);
  PdfaImage* bilevel = create(bits, FolioImageKind::CcittG4);
  // A JPEG layer with a 1-bit mask must gain a /Mask entry. The mask itself must not appear among
  // the page's XObject resources, which list exactly two images.
  ASSERT_EQ(FolioAddImageWithMask(page, layer, mask, {0, 0, 50, 50}), 0);
  // A CCITT image used with a mask stays a stencil (ImageMask true) and gets no /Mask.
  ASSERT_EQ(FolioAddImageWithMask(page, bilevel, mask, {50, 50, 50, 50}), 0);
  // A null mask is refused with NullObject.
  EXPECT_EQ(FolioAddImageWithMask(page, layer, nullptr, {0, 0, 1, 1}), FolioErrorCode::NullObject);
  const std::string pdf = save("mask.pdf");
  EXPECT_EQ(Pike(pdf,
                 "x=pdf.pages[0].Resources.XObject\n"
                 "for k in sorted(x.keys(), key=lambda n: int(n[4:])):\n"
                 " i=x[k]; print(i.get('/Filter'), '/Mask' in i, i.get('/ImageMask'))")
                .out,
            "/DCTDecode True None\n/CCITTFaxDecode False True\n");
}

TEST_F(FolioImages, RefusedSourcesAndFailedEncodings) {
  PdfaPage* page = newDocument(1, {100, 100});
  BixImg& bits = image();
  MakeImage(bits, 16, 16, 1, TYP_UINT1, [](int x, int, int) { return x & 1; });
  BixImg& wide = image();
  ASSERT_EQ(ImgSetup(&wide, 8, 8, 1, TYP_UINT16, 0, 1), 0);
  BixImg& pair = image();
  ASSERT_EQ(ImgSetup(&pair, 8, 8, 2, TYP_UINT8, 0, 1), 0);
  // A zero-initialised image with no pixels counts as a bad argument, just like a null source.
  BixImg empty = {};
  PdfaImage* img = nullptr;
  EXPECT_EQ(FolioCreateImage(&img, doc_, nullptr, {4, 0}), FolioErrorCode::BadArgument);
  EXPECT_EQ(FolioCreateImage(&img, doc_, &empty, {4, 0}), FolioErrorCode::BadArgument);
  // A null document is reported as NullObject, while a null result pointer is reported as
  // BadArgument.
  EXPECT_EQ(FolioCreateImage(&img, nullptr, &bits, {4, 0}), FolioErrorCode::NullObject);
  EXPECT_EQ(FolioCreateImage(nullptr, doc_, &bits, {4, 0}), FolioErrorCode::BadArgument);
  // Kinds 0, 3 and 8 are refused for a valid 1-bit source.
  for (int kind : {0, 3, 8})
    EXPECT_EQ(FolioCreateImage(&img, doc_, &bits, {kind, 0}), FolioErrorCode::NullObject);
  EXPECT_EQ(FolioCreateImage(&img, doc_, &wide, {6, 0}), FolioErrorCode::NullObject);
  EXPECT_EQ(FolioCreateImage(&img, doc_, &pair, {6, 0}), FolioErrorCode::NullObject);
  // img stays null after every refused creation.
  EXPECT_EQ(img, nullptr);

  // JPEG 2000 from a 1-bit source cannot be encoded: drawing it fails and
  // writes nothing.
  PdfaImage* failed = create(bits, FolioImageKind::Jpx);
  EXPECT_EQ(FolioAddImage(page, failed, {0, 0, 10, 10}), FolioErrorCode::NullObject);
  EXPECT_EQ(FolioAddImage(page, nullptr, {0, 0, 10, 10}), FolioErrorCode::NullObject);

  PdfaImage* jbig2 = create(bits, FolioImageKind::Jbig2);
  ASSERT_EQ(FolioAddImage(page, jbig2, {0, 0, 10, 10}), 0);
  const std::string pdf = save("refused.pdf");
  // Only the JBIG2 draw may reach the content stream. Neither the failed draw nor the null draw
  // may leave any trace.
  const std::size_t draws = 1;
  EXPECT_EQ(Pike(pdf,
                 "x=pdf.pages[0].Resources.XObject\n"
                 "i=x[list(x.keys())[0]]\n"
                 "print(i.Filter, '/ColorSpace' in i, i.ImageMask, '/BBox' in i, "
                 "i.DecodeParms.JBIG2Globals.objgen != i.objgen)")
                .out,
            "/JBIG2Decode False True False True\n");
  const std::string content = FirstPageContent(pdf);
  EXPECT_EQ(static_cast<std::size_t>(std::count(content.begin(), content.end(), 'D')), draws) << content;
}

TEST_F(FolioImages, JbigTwoPageDecodesCloseToTheSource) {
  BixImg& scan = image();
  const std::string feyn = std::string(LANTERN_TESTDATA) + "/scans/feyn.tif";
  ASSERT_EQ(ImgFileReadInfo(&scan, nullptr, feyn.c_str(), 0), 0);
  ASSERT_EQ(ImgAllocate(&scan, 16), 0);
  ASSERT_EQ(ImgFileLoad(&scan, feyn.c_str(), 0), 0);
  // The upper third of the page keeps the test quick.
  BixImg region = {};
  // A view of the first 1100 rows at full width (2528 pixels, as the listing regex expects), taken
  // from the loaded scan.
  ASSERT_EQ(ImgViewRegion(&region, &scan, 0, 0, scan.width, 1100, 1), 0);
  // At 300 dpi, 2528 × 1100 pixels become 606.72 × 264 points.
  const FolioPageSize size = {region.width * 72.0f / 300.0f, region.height * 72.0f / 300.0f};
  PdfaPage* page = newDocument(0, size);
  ASSERT_EQ(FolioAddImage(page, create(region, FolioImageKind::Jbig2), {0, 0, size.width, size.height}), 0);
  const std::string pdf = save("jbig2.pdf");
  const CommandResult list = RunCommand("pdfimages -list " + Quote(pdf));
  EXPECT_TRUE(std::regex_search(list.out, std::regex(" (image|stencil) +2528 +1100 +[a-z-]+ +1 +1 +jbig2 ")))
      << list.out;

  // Symbol matching is lossy: nearly every pixel comes back.
  ASSERT_EQ(RunCommand("pdfimages " + Quote(pdf) + " " + Quote(out_.file("b"))).status, 0);
  int w = 0, h = 0;
  std::vector<unsigned char> bits;
  ASSERT_TRUE(ReadPbm(out_.file("b-000.pbm"), w, h, bits));
  ASSERT_EQ(w, region.width);
  ASSERT_EQ(h, region.height);
  const int rowBytes = (w + 7) / 8;
  std::size_t same = 0, inverse = 0;
  // Compares pixel by pixel rather than by byte, counting matches and inverted matches separately.
  for (int y = 0; y < h; ++y) {
    const auto* row =
        static_cast<const unsigned char*>(region.pixels) + static_cast<std::ptrdiff_t>(y) * region.stride;
    for (int x = 0; x < w; ++x) {
      // Extracts pixel x with the first pixel in the top bit of each byte, the same layout
      // MakeImage writes.
      const int a = (row[x >> 3] >> (7 - (x & 7))) & 1;
      const int b = (bits[static_cast<std::size_t>(y) * rowBytes + (x >> 3)] >> (7 - (x & 7))) & 1;
      (a == b ? same : inverse) += 1;
    }
  }
  const double total = static_cast<double>(w) * h;
  // Accepts whichever polarity dominates, as long as more than 97% of pixels agree. For 2528 ×
  // 1100 = 2,780,800 pixels, that allows at most about 83,400 differing pixels.
  EXPECT_GT(std::max(same, inverse) / total, 0.97) << same << " " << inverse;
}
