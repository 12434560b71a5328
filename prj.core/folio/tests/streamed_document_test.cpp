// Documents written as they grow: the same content as an in-memory document,
// valid PDF/A at every mode, the target replaced only by a complete save,
// and the refusals of content that comes too late.
#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "folio.h"
#include "metadata_text.h"
#include "pdf_tools.h"

using namespace foliotest;

namespace {

// An owned 8-bit image with value fn(x, y, channel).
template <typename Fn>
void MakeImage(BixImg& img, int width, int height, int channels, Fn fn) {
  ASSERT_EQ(ImgSetup(&img, width, height, channels, TYP_UINT8, 0, 1), 0);
  for (int y = 0; y < height; ++y) {
    auto* row = static_cast<unsigned char*>(img.pixels) + static_cast<std::ptrdiff_t>(y) * img.stride;
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c) row[x * channels + c] = static_cast<unsigned char>(fn(x, y, c));
  }
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Names in a folder that start with a dot (staged files), "." and ".." aside.
std::vector<std::string> HiddenFiles(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != ".." && name[0] == '.') names.push_back(name);
    }
    closedir(dir);
  }
  return names;
}

class FolioStreamed : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(FolioInitialize(nullptr, 0), 0);
    MakeImage(grey_, 120, 90, 1, [](int x, int y, int) { return (x * 2 + y) % 256; });
    MakeImage(colour_, 64, 48, 3, [](int x, int y, int c) { return (x * 4 + y * 3 + c * 80) % 256; });
    MakeImage(ink_, 64, 48, 1, [](int x, int y, int) { return (x / 8 + y / 8) % 2 ? 0 : 255; });
  }
  void TearDown() override {
    if (doc_) FolioDestroyDocument(&doc_);
    ImgFree(&grey_);
    ImgFree(&colour_);
    ImgFree(&ink_);
    FolioTerminate();
  }

  // Three pages: a bi-level page (G4 or JBIG2), a grey page in the colour
  // kind of the mode with a word of text, and a colour layer over a mask.
  // Each page is inserted as soon as it is built, as the job does.
  void fill(PdfaDoc* doc, int mode, int maskKind) {
    const int colourKind = mode == FolioDocumentMode::PdfA2b ? FolioImageKind::Jpx : FolioImageKind::Jpeg;
    const FolioImagePlacement place = {0.0f, 0.0f, 120.0f, 90.0f};
    PdfaPage* page = nullptr;
    PdfaImage* image = nullptr;
    PdfaImage* mask = nullptr;

    ASSERT_EQ(FolioCreatePage(&page, doc, {120.0f, 90.0f}), 0);
    ASSERT_EQ(FolioCreateImage(&image, doc, &grey_, {maskKind, 0}), 0);
    ASSERT_EQ(FolioAddImage(page, image, place), 0);
    ASSERT_EQ(FolioInsertPage(doc, page, 0), 0);

    ASSERT_EQ(FolioCreatePage(&page, doc, {120.0f, 90.0f}), 0);
    ASSERT_EQ(FolioCreateImage(&image, doc, &grey_, {colourKind, 80}), 0);
    ASSERT_EQ(FolioAddImage(page, image, place), 0);
    ASSERT_EQ(FolioAddText(page, "Folio", 4, 0, {10.0f, 20.0f, 60.0f, 20.0f, 10.0f}), 0);
    ASSERT_EQ(FolioInsertPage(doc, page, 1), 0);

    ASSERT_EQ(FolioCreatePage(&page, doc, {120.0f, 90.0f}), 0);
    ASSERT_EQ(FolioCreateImage(&mask, doc, &ink_, {maskKind, 0}), 0);
    ASSERT_EQ(FolioCreateImage(&image, doc, &colour_, {colourKind, 80}), 0);
    ASSERT_EQ(FolioAddImageWithMask(page, image, mask, {10.0f, 10.0f, 64.0f, 48.0f}), 0);
    ASSERT_EQ(FolioInsertPage(doc, page, 2), 0);
  }

  PdfaDoc* doc_ = nullptr;
  BixImg grey_ = {};
  BixImg colour_ = {};
  BixImg ink_ = {};
  ScratchDir dir_;
};

TEST_F(FolioStreamed, HoldsWhatTheInMemoryDocumentHolds) {
  struct Case {
    const char* name;
    int mode;
    int maskKind;
  };
  const Case cases[] = {{"a1b-g4", FolioDocumentMode::PdfA1b, FolioImageKind::CcittG4},
                        {"a1b-jbig2", FolioDocumentMode::PdfA1b, FolioImageKind::Jbig2},
                        {"a2b-g4", FolioDocumentMode::PdfA2b, FolioImageKind::CcittG4},
                        {"a2b-jbig2", FolioDocumentMode::PdfA2b, FolioImageKind::Jbig2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string memory = dir_.file(std::string(c.name) + "-memory.pdf");
    const std::string streamed = dir_.file(std::string(c.name) + "-streamed.pdf");
    ASSERT_EQ(FolioCreateDocument(&doc_, c.mode), 0);
    fill(doc_, c.mode, c.maskKind);
    ASSERT_EQ(FolioSaveDocument(doc_, memory.c_str()), 0);
    FolioDestroyDocument(&doc_);

    ASSERT_EQ(FolioCreateStreamedDocument(&doc_, c.mode, streamed.c_str()), 0);
    ASSERT_EQ(FolioSetDocumentInfo(doc_, FolioInfoType::Title, "Streamed"), 0);
    fill(doc_, c.mode, c.maskKind);
    ASSERT_EQ(FolioSaveDocument(doc_, streamed.c_str()), 0);
    FolioDestroyDocument(&doc_);

    ExpectValidPdfA(streamed);
    // The same streams, byte for byte, in the same order of pages.
    for (const std::string& pdf : {memory, streamed}) {
      const std::string folder = pdf + ".images";
      ASSERT_EQ(RunCommand("mkdir " + Quote(folder) + " && pdfimages -all " + Quote(pdf) + " " +
                           Quote(folder + "/i"))
                    .status,
                0);
    }
    const CommandResult same =
        RunCommand("diff -r " + Quote(memory + ".images") + " " + Quote(streamed + ".images"));
    EXPECT_EQ(same.status, 0) << same.out;
    EXPECT_EQ(RunCommand("pdfimages -list " + Quote(streamed) + " | tail -n +3 | wc -l").out, "4\n");
    EXPECT_EQ(RunCommand("pdftotext " + Quote(streamed) + " - | tr -d '\\f\\n '").out, "Folio");
    // The trailer's first identifier is the document's own.
    std::string docId =
        Pike(streamed, "sys.stdout.write(bytes(pdf.Root.Metadata.read_bytes()).decode())").out;
    docId = folio::TextBetween(docId, "<xmpMM:DocumentID>uuid:", "</xmpMM:DocumentID>");
    docId.erase(std::remove(docId.begin(), docId.end(), '-'), docId.end());
    EXPECT_EQ(Pike(streamed, "sys.stdout.write(bytes(pdf.trailer.ID[0]).hex())").out, docId);
    EXPECT_EQ(Pike(streamed, "sys.stdout.write(str(pdf.docinfo.Title))").out, "Streamed");
  }
  EXPECT_TRUE(HiddenFiles(dir_.path()).empty());
}

TEST_F(FolioStreamed, OnlyACompleteSaveReplacesTheTarget) {
  const std::string target = dir_.file("kept.pdf");
  { std::ofstream(target) << "earlier"; }
  // Abandoned after its pages were written: the earlier file stays, and the
  // staged file is gone.
  ASSERT_EQ(FolioCreateStreamedDocument(&doc_, FolioDocumentMode::PdfA1b, target.c_str()), 0);
  fill(doc_, FolioDocumentMode::PdfA1b, FolioImageKind::CcittG4);
  EXPECT_EQ(HiddenFiles(dir_.path()).size(), 1u);
  FolioDestroyDocument(&doc_);
  EXPECT_EQ(ReadFile(target), "earlier");
  EXPECT_TRUE(HiddenFiles(dir_.path()).empty());

  // Saved: the target is replaced, once.
  ASSERT_EQ(FolioCreateStreamedDocument(&doc_, FolioDocumentMode::PdfA1b, target.c_str()), 0);
  fill(doc_, FolioDocumentMode::PdfA1b, FolioImageKind::CcittG4);
  EXPECT_EQ(FolioSaveDocument(doc_, dir_.file("other.pdf").c_str()), FolioErrorCode::BadArgument);
  ASSERT_EQ(FolioSaveDocument(doc_, target.c_str()), 0);
  EXPECT_EQ(FolioSaveDocument(doc_, target.c_str()), FolioErrorCode::NullObject);
  FolioDestroyDocument(&doc_);
  ExpectValidPdfA(target);
  EXPECT_TRUE(HiddenFiles(dir_.path()).empty());
}

TEST_F(FolioStreamed, RefusesWhatComesTooLate) {
  EXPECT_EQ(FolioCreateStreamedDocument(&doc_, 0, dir_.file("missing/out.pdf").c_str()),
            FolioErrorCode::CannotOpenFile);
  EXPECT_EQ(doc_, nullptr);
  EXPECT_EQ(FolioCreateStreamedDocument(&doc_, 0, ""), FolioErrorCode::BadArgument);
  EXPECT_EQ(FolioCreateStreamedDocument(&doc_, 2, dir_.file("a.pdf").c_str()), FolioErrorCode::BadMode);

  const std::string target = dir_.file("late.pdf");
  ASSERT_EQ(FolioCreateStreamedDocument(&doc_, FolioDocumentMode::PdfA1b, target.c_str()), 0);
  PdfaPage* page = nullptr;
  PdfaImage* image = nullptr;
  ASSERT_EQ(FolioCreatePage(&page, doc_, {120.0f, 90.0f}), 0);
  ASSERT_EQ(FolioCreateImage(&image, doc_, &grey_, {FolioImageKind::CcittG4, 0}), 0);
  ASSERT_EQ(FolioAddImage(page, image, {0.0f, 0.0f, 120.0f, 90.0f}), 0);
  ASSERT_EQ(FolioInsertPage(doc_, page, 0), 0);
  // The page was written when it was inserted.
  EXPECT_EQ(FolioAddImage(page, image, {0.0f, 0.0f, 10.0f, 10.0f}), FolioErrorCode::NullObject);
  EXPECT_EQ(FolioAddText(page, "late", 4, 0, {10.0f, 20.0f, 60.0f, 20.0f, 10.0f}),
            FolioErrorCode::NullObject);
  // An image made but never drawn is still written whole.
  PdfaImage* unused = nullptr;
  ASSERT_EQ(FolioCreateImage(&unused, doc_, &colour_, {FolioImageKind::Jpeg, 70}), 0);
  ASSERT_EQ(FolioSaveDocument(doc_, target.c_str()), 0);
  FolioDestroyDocument(&doc_);
  ExpectValidPdfA(target);
  EXPECT_EQ(RunCommand("qpdf --show-npages " + Quote(target)).out, "1\n");
}

}  // namespace
