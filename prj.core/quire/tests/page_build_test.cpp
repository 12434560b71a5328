// Page building: page sizes from the resolution, the encoding of the page
// image, split layers drawn through their masks, and the text layer.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "folio.h"
#include "job_support.h"
#include "options.h"
#include "pagebuild.h"
#include "sunder.h"

namespace {

using namespace jobtest;

TEST(PageBuild, PixelLengthsBecomePoints) {
  struct Case {
    double length, dpi;
    float points;
  } cases[] = {{2480, 300, 595.2f}, {3508, 300, 841.92f}, {50, 300, 12.0f},  {260, 300, 62.4f},
               {1000, 0, 1000.0f},  {7, -1, 7.0f},        {855, 150, 410.4f}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(c.points, Quire::PixelsToPoints(c.length, c.dpi)) << c.length;
}

// An image of the given type filled with a pattern, owning its pixels.
struct TestImage {
  TestImage(int width, int height, int channels, ImgElementType type) {
    EXPECT_EQ(0, ImgSetup(&image, width, height, channels, type, 0, 1));
    for (int y = 0; y < height; ++y) {
      auto* row = static_cast<unsigned char*>(ImgRowPointer(&image, y, BORDER_NONE, nullptr));
      int bytes = ImgLineBytes(&image);
      for (int x = 0; x < bytes; ++x) row[x] = static_cast<unsigned char>((x * 7 + y * 3) & 0xff);
    }
  }
  ~TestImage() { ImgFree(&image); }
  BixImg image = {};
};

class PageBuildDocument : public ::testing::Test {
 protected:
  void SetUp() override {
    FolioInitialize(nullptr, 0);
    SunderInitialize();
    ASSERT_EQ(0, FolioCreateDocument(&doc_, FolioDocumentMode::PdfA2b));
  }
  void TearDown() override {
    if (doc_) FolioDestroyDocument(&doc_);
    FolioTerminate();
    SunderTerminate();
  }
  PdfaPage* newPage(float width, float height) {
    PdfaPage* page = nullptr;
    EXPECT_EQ(0, FolioCreatePage(&page, doc_, FolioPageSize{width, height}));
    EXPECT_EQ(0, FolioInsertPage(doc_, page, pages_++));
    return page;
  }
  std::string save() {
    std::string pdf = dir_.file("page.pdf");
    EXPECT_EQ(0, FolioSaveDocument(doc_, pdf.c_str()));
    return pdf;
  }

  PdfaDoc* doc_ = nullptr;
  int pages_ = 0;
  ScratchDir dir_;
};

TEST_F(PageBuildDocument, PageImageEncodingFollowsTheOptions) {
  TestImage bilevel(64, 48, 1, TYP_UINT1);
  TestImage grey(64, 48, 1, TYP_UINT8);
  TestImage colour(64, 48, 3, TYP_UINT8);
  struct Case {
    const BixImg* image;
    const char* options;
    const char* enc;
  } cases[] = {
      {&bilevel.image, "{}", "ccitt"},
      {&bilevel.image, R"({"maskFormat":"JBIG2","version":"2"})", "ccitt"},  // only the exact name
      {&grey.image, "{}", "jpeg"},
      {&colour.image, R"({"version":"3","maskFormat":"jbig2"})", "jpeg"},
      {&grey.image, R"({"version":"2"})", "jpx"},
      {&colour.image, R"({"version":"2","imageQuality":"40"})", "jpx"},
  };
  for (const Case& c : cases) {
    PdfaPage* page = newPage(64, 48);
    EXPECT_EQ(0, Quire::PlaceImage(page, doc_, c.image, 0, 0, ParseOptions(c.options))) << c.options;
  }
  std::string pdf = save();
  std::vector<ListedImage> images = ListImages(pdf);
  ASSERT_EQ(std::size(cases), images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    EXPECT_EQ(static_cast<int>(i) + 1, images[i].page);
    EXPECT_EQ(cases[i].enc, images[i].enc) << cases[i].options;
  }
  // Nothing to draw, or no page to draw on, is refused.
  EXPECT_EQ(-2, Quire::PlaceImage(newPage(10, 10), doc_, nullptr, 0, 0, Json::Value()));
  EXPECT_EQ(-2, Quire::PlaceImage(nullptr, doc_, &grey.image, 0, 0, Json::Value()));
}

TEST_F(PageBuildDocument, SplitLayersAreDrawnThroughTheirMasks) {
  Splitter* splitter = nullptr;
  ASSERT_EQ(0, SunderCreateSplitter(&splitter));
  ASSERT_EQ(0, SunderSetOption(splitter, "splitScheme", "splitdummy"));
  // No layers yet: nothing is placed.
  EXPECT_EQ(-2, Quire::PlaceSplitLayers(newPage(10, 10), doc_, splitter, 300, 300, Json::Value()));
  TestImage colour(120, 90, 3, TYP_UINT8);
  ASSERT_EQ(0, SunderSplit(splitter, &colour.image, 300, 300));
  EXPECT_EQ(0, Quire::PlaceSplitLayers(newPage(28.8f, 21.6f), doc_, splitter, 300, 300,
                                       ParseOptions(R"({"version":"2"})")));
  SunderDestroySplitter(&splitter);
  std::string pdf = save();
  EXPECT_EQ((std::vector<ListedImage>{{2, "image", 120, 90, "jpx"}, {2, "mask", 120, 90, "ccitt"}}),
            ListImages(pdf));
  // The layer covers its rectangle on the page: 120 x 90 pixels at 300 dpi.
  std::string content =
      RunCommand("qpdf --qdf --object-streams=disable " + Quote(pdf) + " - 2>/dev/null").out;
  EXPECT_NE(std::string::npos, content.find("28.8 0 0 21.6 0 0 cm")) << content.substr(0, 0);
}

TEST_F(PageBuildDocument, SmallLayersAreDrawnAndUndrawableOnesReported) {
  Splitter* splitter = nullptr;
  ASSERT_EQ(0, SunderCreateSplitter(&splitter));
  ASSERT_EQ(0, SunderSetOption(splitter, "splitScheme", "splitdummy"));
  TestImage colour(16, 16, 3, TYP_UINT8);
  ASSERT_EQ(0, SunderSplit(splitter, &colour.image, 300, 300));
  const Json::Value jpx = ParseOptions(R"({"version":"2"})");
  EXPECT_EQ(0, Quire::PlaceSplitLayers(newPage(10, 10), doc_, splitter, 300, 300, jpx));
  // Images are encoded in memory: a writer whose temporary folder is gone
  // still draws the layer and the page image.
  FolioTerminate();
  ASSERT_EQ(0, FolioInitialize("/nonexistent/folder", 0));
  EXPECT_EQ(0, Quire::PlaceSplitLayers(newPage(10, 10), doc_, splitter, 300, 300, jpx));
  EXPECT_EQ(0, Quire::PlaceImage(newPage(10, 10), doc_, &colour.image, 300, 300, Json::Value()));
  // A page image the writer refuses (four channels) is left undrawn, and
  // the call says so.
  TestImage fourChannels(16, 16, 4, TYP_UINT8);
  EXPECT_EQ(-2, Quire::PlaceImage(newPage(10, 10), doc_, &fourChannels.image, 300, 300, Json::Value()));
  SunderDestroySplitter(&splitter);
}

// An English word on the line (100, 200)-(400, 200), 50 pixels high.
Quire::OcrWord EnglishWord() {
  Quire::OcrWord word;
  word.language = "eng";
  word.x0 = 100;
  word.y0 = 200;
  word.x1 = 400;
  word.y1 = 200;
  word.height = 50;
  return word;
}

TEST_F(PageBuildDocument, WordsAreLaidAlongTheirLines) {
  if (!HaveTool("pdftotext")) GTEST_SKIP() << "pdftotext is not installed";
  PdfaPage* page = newPage(200, 200);
  // 300 dpi across, 150 dpi down: the line runs from (24, 96) to (96, 96)
  // points, and the height goes with the horizontal resolution: 12 points,
  // not 24.
  Quire::OcrWord word = EnglishWord();
  word.text = "Lantern";
  Quire::OcrWord unknown = word;
  unknown.text = "Zoduzo";
  unknown.language = "xyz";  // outside the table: the writer has no font for it
  unknown.y0 = unknown.y1 = 300;
  Quire::OcrWord empty = word;
  empty.text = "";
  // The words the writer refuses are counted; the others are on the page.
  EXPECT_EQ(2, Quire::AddTextLayer(page, {word, unknown, empty}, 300, 150));
  std::string words = RunCommand("pdftotext -bbox " + Quote(save()) + " - 2>/dev/null").out;
  std::smatch found;
  ASSERT_TRUE(std::regex_search(
      words, found,
      std::regex("xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">Lantern<")))
      << words;
  EXPECT_NEAR(24, std::stod(found[1]), 1);
  EXPECT_NEAR(96, std::stod(found[3]), 1);
  double top = std::stod(found[2]);
  double bottom = std::stod(found[4]);
  EXPECT_NEAR(12, bottom - top, 3);
  EXPECT_NEAR(96, (top + bottom) / 2, 8);
}

// The language each word is written in: the word's own first, then the
// job's, the first whose code page holds every letter, else the one that
// holds the most.
TEST(PageBuildLanguage, EachWordGetsALanguageThatHoldsItsLetters) {
  struct Case {
    const char* text;
    const char* word;
    const char* job;
    int index;
    int unencodable;
  } cases[] = {
      {"plain", "eng", "eng", 4, 0},
      {"plain", "eng+rus", "eng+rus", 4, 0},                          // as before: the first of the list
      {"\xd0\x9c\xd0\xbe\xd1\x81", "eng+rus", "eng+rus", 16, 0},      // Мос
      {"\xd0\x9c\xd0\xbe\xd1\x81", "eng", "eng+rus", 16, 0},          // the job's list
      {"\xd0\x9c\xd0\xbe\xd1\x81", "xyz", "rus", 16, 0},              // a language of the plug-in's own
      {"\xc5\x81\xc3\xb3\x64\xc5\xba", "eng+pol", "eng+pol", 13, 0},  // Łódź
      {"\xc5\x81\xc3\xb3\x64\xc5\xba", "deu", "deu+fra", 7, 2},  // none holds Ł, ź: the first of the best
      {"\xc5\x81\xc3\xb3\x64\xc5\xba", "fra+ces", "", 1, 0},     // ces holds them all
      {"\xce\xb1\xce\xb2", "eng", "eng+rus", 4, 2},              // αβ: no code page of either
      {"\xc8\x99"
       "a",
       "ron", "ron", 15, 0},           // șa
      {"word", "xyz", "", -1, 0},      // no language gives a text layer
      {"a\xc0", "rus", "eng", 16, 0},  // not UTF-8: the writer refuses it
  };
  for (const Case& c : cases) {
    int unencodable = -1;
    EXPECT_EQ(Quire::TextLayerLanguage(c.text, c.word, c.job, &unencodable), c.index)
        << c.text << " " << c.word << " " << c.job;
    EXPECT_EQ(unencodable, c.unencodable) << c.text << " " << c.word << " " << c.job;
  }
}

TEST_F(PageBuildDocument, LettersLostToSpacesAreCounted) {
  PdfaPage* page = newPage(200, 200);
  std::vector<Quire::OcrWord> words(6, EnglishWord());
  words[0].text = "plain";
  words[1].text = "\xce\xb1\xce\xb2\xce\xb1";  // αβα
  words[2].text = "\xd0\x9c\xd0\xbe\xd1\x81";  // Мос: the job's Russian holds it
  words[3].text = "x\xce\xb3";                 // xγ
  // δ, then a NUL, letters and a cut sequence: the writer takes the text up
  // to the NUL, and so does every reader of it.
  const char cut[] = "\xce\xb4\0xxxxxxxxxxxxxxxxxxxxxxxx\xf0";
  words[4].text.assign(cut, sizeof cut - 1);
  // εζηθικλμνξο: the first ten letters lost are named, the others counted.
  words[5].text = "\xce\xb5\xce\xb6\xce\xb7\xce\xb8\xce\xb9\xce\xba\xce\xbb\xce\xbc\xce\xbd\xce\xbe\xce\xbf";
  Quire::LettersLost lost;
  EXPECT_EQ(0, Quire::AddTextLayer(page, words, 300, 300, "eng+rus", &lost));
  EXPECT_EQ(4, lost.words);
  EXPECT_EQ("\xce\xb1\xce\xb2\xce\xb3\xce\xb4\xce\xb5\xce\xb6\xce\xb7\xce\xb8\xce\xb9\xce\xba", lost.letters);
  EXPECT_EQ(5u, lost.unnamed.size());
}

}  // namespace
