// JBIG2 image objects in a written document: the embedded streams that
// pdfimages extracts decode with jbig2dec, and poppler, Ghostscript and MuPDF
// render the pages without complaint.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <fstream>
#include <iterator>

#include "bix_file.h"
#include "folio.h"
#include "jbig2_test_support.h"
#include "pdf_tools.h"

namespace {

using foliotest::CommandResult;
using foliotest::HaveTool;
using foliotest::Quote;
using foliotest::RunCommand;
using foliotest::ScratchDir;

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  // Reads the whole file; a missing or unreadable file gives an empty vector, which the callers
  // below turn into a failed assertion.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Exit 0 and no error or warning; this MuPDF build's note that it cannot
// manage colour (the output intent's profile) says nothing about the images.
bool Quiet(const CommandResult& r) {
  std::string lower(r.out);
  const std::string noIcc = "warning: icc support is not available\n";
  // Lower-cases first so the ICC note and the words "error" and "warning" match whatever case a
  // tool prints them in.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  // Erases every copy of the ICC note, not just the first, so that repeated notes cannot leave a
  // "warning" for the check below.
  for (size_t at; (at = lower.find(noIcc)) != std::string::npos;) lower.erase(at, noIcc.size());
  return r.status == 0 && lower.find("error") == std::string::npos &&
         lower.find("warning") == std::string::npos;
}

// Ink (1) of a 1-bit page where a set bit is white.
jbig2test::Bitmap InkOf(const BixImg& page) {
  jbig2test::Bitmap b{page.width, page.height,
                      std::vector<uint8_t>(static_cast<size_t>(page.width) * page.height)};
  for (int y = 0; y < page.height; ++y) {
    // The row offset is widened to 64 bits before the multiply, so y * stride cannot overflow int
    // on a large scan.
    const auto* row = static_cast<const uint8_t*>(page.pixels) + static_cast<int64_t>(y) * page.stride;
    for (int x = 0; x < page.width; ++x)
      b.bits[static_cast<size_t>(y) * page.width + x] = !((row[x >> 3] >> (7 - (x & 7))) & 1);
  }
  return b;
}

TEST(Jbig2Pdf, ScannedPagesDecodeAndRenderEverywhere) {
  for (const char* tool : {"pdfimages", "jbig2dec", "pdftoppm", "gs", "mutool"})
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " not installed";
  ScratchDir temp, out;
  ASSERT_EQ(FolioInitialize(temp.path().c_str(), 0), 0);
  PdfaDoc* doc = nullptr;
  ASSERT_EQ(FolioCreateDocument(&doc, 0), 0);

  // A near-blank form, and the upper part of a magazine page, one page each.
  struct Source {
    const char* name;
    int rows;
  } sources[] = {{"Imaging247.tif", 0}, {"feyn.tif", 700}};
  // Deques keep references to earlier elements valid across emplace_back, and each guard holds a
  // pointer to its scan.
  std::deque<BixImg> scans;
  std::deque<BixImgGuard> guards;
  std::vector<BixImg> views;
  for (const Source& s : sources) {
    const std::string path = std::string(LANTERN_TESTDATA) + "/scans/" + s.name;
    BixImg& scan = scans.emplace_back();
    guards.emplace_back(&scan);
    ASSERT_EQ(ImgFileReadInfo(&scan, nullptr, path.c_str(), 0), 0);
    ASSERT_EQ(ImgAllocate(&scan, 16), 0);
    ASSERT_EQ(ImgFileLoad(&scan, path.c_str(), 0), 0);
    BixImg view{};
    // A row count of 0 takes the whole scan. Otherwise only the top rows are kept, so feyn.tif
    // contributes its first 700 rows.
    ASSERT_EQ(ImgViewRegion(&view, &scan, 0, 0, scan.width, s.rows ? s.rows : scan.height, 1), 0);
    views.push_back(view);
    // Page size in points assumes 300 dpi: a 2550-pixel-wide view gives 2550 * 72 / 300 = 612
    // points.
    const FolioPageSize size = {view.width * 72.0f / 300.0f, view.height * 72.0f / 300.0f};
    PdfaPage* page = nullptr;
    ASSERT_EQ(FolioCreatePage(&page, doc, size), 0);
    // The index is the count of pages so far, so each page is appended after the previous one.
    ASSERT_EQ(FolioInsertPage(doc, page, static_cast<int>(views.size()) - 1), 0);
    PdfaImage* image = nullptr;
    ASSERT_EQ(FolioCreateImage(&image, doc, &view, {FolioImageKind::Jbig2, 0}), 0);
    ASSERT_EQ(FolioAddImage(page, image, {0, 0, size.width, size.height}), 0);
  }
  const std::string pdf = out.file("jbig2.pdf");
  ASSERT_EQ(FolioSaveDocument(doc, pdf.c_str()), 0);
  // The document is destroyed and the library shut down before the checks, so everything below
  // reads only the saved file.
  FolioDestroyDocument(&doc);
  FolioTerminate();
  foliotest::ExpectValidPdfA(pdf);

  const CommandResult list = RunCommand("pdfimages -list " + Quote(pdf));
  // pdfimages -list prints two header lines and then one line per image; two images means one per
  // page.
  EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n') - 2, 2) << list.out;
  EXPECT_NE(list.out.find("jbig2"), std::string::npos) << list.out;

  // Each page's pair of embedded streams decodes with jbig2dec.
  ASSERT_EQ(RunCommand("pdfimages -all " + Quote(pdf) + " " + Quote(out.file("img"))).status, 0);
  for (size_t i = 0; i < views.size(); ++i) {
    char stem[32];
    // The stems are img-000, img-001, and so on, numbered by image. With one image per page, stem
    // i belongs to view i, and -all writes its globals as .jb2g and its page stream as .jb2e.
    std::snprintf(stem, sizeof stem, "img-%03zu", i);
    const auto globals = ReadBytes(out.file(std::string(stem) + ".jb2g"));
    const auto page = ReadBytes(out.file(std::string(stem) + ".jb2e"));
    ASSERT_FALSE(globals.empty()) << stem;
    ASSERT_FALSE(page.empty()) << stem;
    std::string messages;
    const jbig2test::Bitmap got = jbig2test::DecodeWithJbig2dec(globals, page, &messages);
    // rfind at position 0 checks for a prefix: the decode counts as successful only if the
    // messages start with "exit 0:".
    EXPECT_EQ(messages.rfind("exit 0:", 0), 0u) << messages;
    const jbig2test::Bitmap source = InkOf(views[i]);
    ASSERT_EQ(got.width, source.width);
    ASSERT_EQ(got.height, source.height);
    size_t changed = 0;
    for (size_t p = 0; p < got.bits.size(); ++p) changed += got.bits[p] != source.bits[p];
    // Up to 2% of pixels may differ from the source: for a 1,000,000-pixel view that is fewer than
    // 20,000 changed pixels.
    EXPECT_LT(static_cast<double>(changed) / static_cast<double>(got.bits.size()), 0.02) << stem;
  }

  // Three renderers.
  EXPECT_TRUE(
      Quiet(RunCommand("pdftoppm -r 50 -mono " + Quote(pdf) + " " + Quote(out.file("pp")) + " 2>&1")));
  EXPECT_TRUE(Quiet(RunCommand("gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=pbmraw -r50 -sOutputFile=" +
                               Quote(out.file("gs-%d.pbm")) + " " + Quote(pdf) + " 2>&1")));
  const CommandResult mu =
      RunCommand("mutool draw -q -r 50 -o " + Quote(out.file("mu-%d.png")) + " " + Quote(pdf) + " 2>&1");
  EXPECT_TRUE(Quiet(mu)) << mu.out;
  // Each renderer must have written an output file. gs and mutool are checked on page 2, which
  // they can only reach after rendering page 1.
  for (const char* rendered : {"pp-1.pbm", "gs-2.pbm", "mu-2.png"})
    EXPECT_FALSE(ReadBytes(out.file(rendered)).empty()) << rendered;
}

}  // namespace
