// The invisible text layer: operators and numbers of a word, refusals, fonts
// per code page with their ToUnicode maps, and what outside readers extract.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <regex>

#include "folio.h"
#include "pdf_tools.h"

using namespace foliotest;

namespace {

class FolioText : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(FolioInitialize(nullptr, 0), 0);
    ASSERT_EQ(FolioCreateDocument(&doc_, 1), 0);
    ASSERT_EQ(FolioCreatePage(&page_, doc_, {612, 792}), 0);
    ASSERT_EQ(FolioInsertPage(doc_, page_, 0), 0);
  }
  void TearDown() override {
    if (doc_) FolioDestroyDocument(&doc_);
    FolioTerminate();
  }
  std::string save() {
    const std::string pdf = dir_.file("text.pdf");
    EXPECT_EQ(FolioSaveDocument(doc_, pdf.c_str()), 0);
    ExpectValidPdfA(pdf);
    return pdf;
  }
  PdfaDoc* doc_ = nullptr;
  PdfaPage* page_ = nullptr;
  ScratchDir dir_;
};

}  // namespace

TEST_F(FolioText, WordOperatorsInTheCLocale) {
  // Horizontal and vertical words; numbers stay in the C locale even under a
  // locale with a decimal comma.
  CommaLocale locale(dir_);
  if (locale.name().empty()) std::printf("no comma locale available; checking in C only\n");
  ASSERT_EQ(FolioAddText(page_, "Hello", 4, 0, {100, 700, 160, 700, 10}), 0);
  ASSERT_EQ(FolioAddText(page_, "Down", 4, 0, {300, 100, 300, 180, 8}), 0);
  const std::string pdf = save();
  const std::string content = FirstPageContent(pdf);
  const std::regex hello(
      "BT\n/(Ft[0-9]+) 14\\.285714 Tf\n"
      "139\\.999985 Tz\n3 Tr\n"
      "1\\.000000 -0\\.000000 0\\.000000 1\\.000000 100\\.000000 87\\.000000 Tm\n"
      "0\\.000000 Tc\n <48656c6c6f> Tj ET\n");
  EXPECT_TRUE(std::regex_search(content, hello)) << content;
  // Going down the page: c = 0, s = 1; e = 300 - 4, f = 792 - 100.
  EXPECT_NE(content.find("0.000000 -1.000000 1.000000 0.000000 296.000000 692.000000 Tm\n"),
            std::string::npos)
      << content;
}

TEST_F(FolioText, RefusalsWriteNothing) {
  struct Case {
    const char* text;
    int language;
    int kind;
    FolioTextPlacement place;
    int expected;
  };
  const Case cases[] = {
      {"", 4, 0, {10, 10, 50, 10, 5}, FolioErrorCode::BadArgument},
      {"\xc0"
       "A",
       4,
       0,
       {10, 10, 50, 10, 5},
       FolioErrorCode::BadArgument},
      {"ab\xed\xa0\x80", 4, 0, {10, 10, 50, 10, 5}, FolioErrorCode::BadArgument},  // surrogate
      {"same", 4, 0, {10, 10, 10, 10, 5}, FolioErrorCode::BadArgument},
      {"word", 22, 0, {10, 10, 50, 10, 5}, FolioErrorCode::NullObject},
      {"word", -1, 0, {10, 10, 50, 10, 5}, FolioErrorCode::NullObject},
      {"word", 4, 1, {10, 10, 50, 10, 5}, FolioErrorCode::NullObject},
      // Numbers a reader cannot read, a font of no size, and operators whose
      // numbers would lie beyond a PDF/A-1 real (a position, the horizontal
      // scaling of a long line at a tiny height).
      {"flat", 4, 0, {10, 10, 50, 10, 0}, FolioErrorCode::BadArgument},
      {"under", 4, 0, {10, 10, 50, 10, -5}, FolioErrorCode::BadArgument},
      {"nan", 4, 0, {10, 10, 50, 10, std::nanf("")}, FolioErrorCode::BadArgument},
      {"inf", 4, 0, {HUGE_VALF, 10, 50, 10, 5}, FolioErrorCode::BadArgument},
      {"far", 4, 0, {1e30f, 10, 2e30f, 10, 5}, FolioErrorCode::BadArgument},
      {"below", 4, 0, {10, 40000, 50, 40000, 5}, FolioErrorCode::BadArgument},
      {"wide", 4, 0, {10, 10, 500, 10, 0.001f}, FolioErrorCode::BadArgument},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FolioAddText(page_, c.text, c.language, c.kind, c.place), c.expected) << c.text;
  EXPECT_EQ(FolioAddText(nullptr, "x", 4, 0, {10, 10, 50, 10, 5}), FolioErrorCode::NullObject);
  const std::string pdf = save();
  EXPECT_EQ(FirstPageContent(pdf).find("BT"), std::string::npos);
  EXPECT_EQ(Pike(pdf, "print(len(pdf.pages[0].Resources.get('/Font', {})))").out, "0\n");
}

TEST_F(FolioText, CodePagesFontsAndExtraction) {
  // eng (1252), pol (1250), rus (1251), ukr (1251), tur (1254).
  const char* const words[] = {
      "caf\xc3\xa9", "\xc5\x82\xc3\xb3\x64\xc5\xba", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82",
      "\xd0\x84\xd0\xb2\xd1\x80\xd0\xbe\xd0\xbf\xd0\xb0", "\xc4\x9f\xc3\xbc\xc5\x9f"};
  const int languages[] = {4, 13, 16, 21, 20};
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(FolioAddText(page_, words[i], languages[i], 0, {50, 100.0f + 40 * i, 250, 100.0f + 40 * i, 20}),
              0);
  // A four-byte character counts as two code units: two bytes of 0x00.
  ASSERT_EQ(FolioAddText(page_, "\xf0\x9f\x98\x80", 4, 0, {50, 400, 90, 400, 20}), 0);
  // A Latin letter in a Russian word has no place in Windows-1251.
  ASSERT_EQ(FolioAddText(page_, "\xd0\xb4\xc3\xa9", 16, 0, {50, 450, 90, 450, 20}), 0);
  const std::string pdf = save();

  const std::string content = FirstPageContent(pdf);
  for (const char* bytes :
       {"<636166e9>", "<b3f3649f>", "<cff0e8e2e5f2>", "<aae2f0eeefe0>", "<f0fcfe>", "<0000>", "<e400>"})
    EXPECT_NE(content.find(bytes), std::string::npos) << bytes << "\n" << content;

  // One font per code page: 1252, 1250, 1251 (shared by rus and ukr), 1254.
  const std::string fonts = Pike(pdf,
                                 "for n,f in sorted(pdf.pages[0].Resources.Font.items()):\n"
                                 " print(f.BaseFont, f.Encoding, '/ToUnicode' in f)")
                                .out;
  EXPECT_EQ(std::count(fonts.begin(), fonts.end(), '\n'), 4) << fonts;
  // Only the Windows-1252 font goes without a ToUnicode map.
  const auto lines = [&](const std::string& line) {
    std::size_t n = 0;
    for (std::size_t p = fonts.find(line); p != fonts.npos; p = fonts.find(line, p + 1)) ++n;
    return n;
  };
  EXPECT_EQ(lines("/Courier /WinAnsiEncoding False\n"), 1u) << fonts;
  EXPECT_EQ(lines("/Courier /WinAnsiEncoding True\n"), 3u) << fonts;

  const std::string cmaps = Pike(pdf,
                                 "for n,f in pdf.pages[0].Resources.Font.items():\n"
                                 " if '/ToUnicode' in f: print(f.ToUnicode.read_bytes().decode())")
                                .out;
  EXPECT_NE(cmaps.find("<b3> <b3> <0142>"), std::string::npos);
  EXPECT_NE(cmaps.find("<c0> <c0> <0410>"), std::string::npos);
  EXPECT_NE(cmaps.find("<00> <00> <0020>"), std::string::npos);

  const CommandResult text = RunCommand("pdftotext -enc UTF-8 " + Quote(pdf) + " -");
  for (int i = 0; i < 5; ++i)
    EXPECT_NE(text.out.find(words[i]), std::string::npos) << words[i] << "\n" << text.out;

  // Invisible: the rendered page is blank white.
  const CommandResult render =
      RunCommand("pdftoppm -r 20 -gray " + Quote(pdf) +
                 " | tail -c +16 | od -v -An -tu1 | tr -s ' ' '\\n' | sort -u | tr '\\n' ' '");
  EXPECT_EQ(render.out, " 255 ") << render.out;
}

TEST_F(FolioText, WordsAddedAfterASaveReachTheNextSave) {
  ASSERT_EQ(FolioAddText(page_, "first", 4, 0, {50, 100, 150, 100, 12}), 0);
  save();
  ASSERT_EQ(FolioAddText(page_, "second", 4, 0, {50, 200, 150, 200, 12}), 0);
  const std::string pdf = save();
  const CommandResult text = RunCommand("pdftotext " + Quote(pdf) + " -");
  EXPECT_NE(text.out.find("first"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("second"), std::string::npos) << text.out;
}

// Romanian's letters with a comma below have no byte in Windows-1250; their
// twins with a cedilla do, and stand in for them, so that the word keeps
// every letter and reads back as it is usually spelt. Other code pages that
// lack both still write spaces.
TEST_F(FolioText, RomanianCommaLettersAreWrittenAsTheirCedillaTwins) {
  // "Științele" and "țară" in Romanian (15); "ș" in English (4).
  ASSERT_EQ(FolioAddText(page_, "Științele", 15, 0, {50, 100, 250, 100, 20}), 0);
  ASSERT_EQ(FolioAddText(page_, "țară", 15, 0, {50, 150, 250, 150, 20}), 0);
  ASSERT_EQ(FolioAddText(page_, "așa", 4, 0, {50, 200, 250, 200, 20}), 0);
  const std::string pdf = save();
  const std::string content = FirstPageContent(pdf);
  for (const char* bytes : {"<aa7469696efe656c65>", "<fe6172e3>", "<610061>"})
    EXPECT_NE(content.find(bytes), std::string::npos) << bytes << "\n" << content;
  const CommandResult text = RunCommand("pdftotext -enc UTF-8 " + Quote(pdf) + " -");
  EXPECT_NE(text.out.find("Ştiinţele"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("ţară"), std::string::npos) << text.out;
}

// How many characters of a text a language's code page has no byte for.
TEST(FolioTextCount, CharactersWithoutAByteAreCounted) {
  struct Case {
    const char* text;
    int language;
    int result;
  } cases[] = {
      {"plain", 4, 0},
      {"caf\xc3\xa9", 4, 0},                    // é in Windows-1252
      {"\xd0\x9c\xd0\xbe\xd1\x81", 4, 3},       // Мос in English
      {"\xd0\x9c\xd0\xbe\xd1\x81", 16, 0},      // in Russian
      {"\xc5\x81\xc3\xb3\x64\xc5\xba", 4, 2},   // Łódź in English: Ł and ź
      {"\xc5\x81\xc3\xb3\x64\xc5\xba", 13, 0},  // in Polish
      {"\xc8\x99\xc8\x9b", 15, 0},              // ș ț in Romanian, as their twins
      {"\xc8\x99\xc8\x9b", 20, 1},              // in Turkish, which has ş but not ţ
      {"\xce\xb1 \xef\xac\x81", 4, 2},          // α and the ligature ﬁ
      {"\xf0\x9f\x98\x80", 4, 1},               // beyond the first plane: one character
      {"", 4, 0},
      {"a\xc0", 4, -1},  // not UTF-8
      {"a", -1, -4},     // no code page
      {"a", 22, -4},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FolioCountUnencodableCharacters(c.text, c.language), c.result) << c.text << " " << c.language;
  EXPECT_EQ(FolioCountUnencodableCharacters(nullptr, 4), -1);
}
