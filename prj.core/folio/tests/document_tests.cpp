// The document interface: argument checks, page order, information with its
// XMP mirror, output intent and repeated saves, checked with outside tools.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "metadata_text.h"
#include "folio.h"
#include "pdf_tools.h"

using namespace foliotest;

namespace {

// Each test runs with the library initialized, so doc_ can be created and saved directly; the
// fixture owns whichever document doc_ last points to.
class FolioDocument : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(FolioInitialize(nullptr, 0), 0); }
  void TearDown() override {
    // The leftover document must be destroyed before FolioTerminate: once the library is
    // terminated, FolioDestroyDocument answers NotInitialized, as ChecksBeforeInitialization
    // shows. Tests that destroy doc_ themselves leave it null, since destroying nulls the caller's
    // pointer.
    if (doc_) FolioDestroyDocument(&doc_);
    FolioTerminate();
  }
  // A document with one empty A4 page in its page order.
  PdfaDoc* makeDocument(int mode) {
    // EXPECT rather than ASSERT because gtest's fatal assertions only work in functions returning
    // void, so a failure here lets the test go on with doc_ possibly null. Mode 0 gives a PDF 1.4,
    // part 1 file and mode 1 a PDF 1.7, part 2 file (see the cases below).
    EXPECT_EQ(FolioCreateDocument(&doc_, mode), 0);
    PdfaPage* page = nullptr;
    // A4 in points: 210 mm / 25.4 * 72 = 595.2756 and 297 mm / 25.4 * 72 = 841.8898.
    EXPECT_EQ(FolioCreatePage(&page, doc_, {595.2756f, 841.8898f}), 0);
    EXPECT_EQ(FolioInsertPage(doc_, page, 0), 0);
    return doc_;
  }
  PdfaDoc* doc_ = nullptr;
  ScratchDir dir_;
};

// sys.stdout.write adds no line feed, unlike print, so the returned text ends exactly where the
// packet does; the final-line-feed check below relies on this.
std::string Xmp(const std::string& pdf) {
  return Pike(pdf, "sys.stdout.write(bytes(pdf.Root.Metadata.read_bytes()).decode('utf-8'))").out;
}

}  // namespace

// Runs without the fixture so that it controls both calls itself. A second initialize while
// initialized is refused, and so is a terminate with nothing initialized.
TEST(FolioLifecycle, InitializeAndTerminateOnlyOnce) {
  EXPECT_EQ(FolioTerminate(), FolioErrorCode::NotInitialized);
  EXPECT_EQ(FolioInitialize("/tmp", 0), 0);
  EXPECT_EQ(FolioInitialize(nullptr, 0), FolioErrorCode::NotInitialized);
  EXPECT_EQ(FolioTerminate(), 0);
  EXPECT_EQ(FolioTerminate(), FolioErrorCode::NotInitialized);
}

// Argument checks come before the initialization check: a null out-pointer or empty text gives
// BadArgument even now, while well-formed calls give NotInitialized.
TEST(FolioLifecycle, ChecksBeforeInitialization) {
  PdfaDoc* doc = nullptr;
  PdfaPage* page = nullptr;
  EXPECT_EQ(FolioCreateDocument(nullptr, 0), FolioErrorCode::BadArgument);
  EXPECT_EQ(FolioCreateDocument(&doc, 0), FolioErrorCode::NotInitialized);
  EXPECT_EQ(FolioSetDocumentInfo(nullptr, 5, ""), FolioErrorCode::BadArgument);
  EXPECT_EQ(FolioSetDocumentInfo(nullptr, 5, "t"), FolioErrorCode::NotInitialized);
  EXPECT_EQ(FolioSaveDocument(nullptr, ""), FolioErrorCode::BadArgument);
  EXPECT_EQ(FolioCreatePage(nullptr, nullptr, {1, 1}), FolioErrorCode::BadArgument);
  EXPECT_EQ(FolioCreatePage(&page, nullptr, {1, 1}), FolioErrorCode::NotInitialized);
  EXPECT_EQ(FolioDestroyDocument(&doc), FolioErrorCode::NotInitialized);
}

TEST_F(FolioDocument, RefusesBadArguments) {
  PdfaDoc* doc = nullptr;
  EXPECT_EQ(FolioCreateDocument(&doc, 2), FolioErrorCode::BadMode);
  EXPECT_EQ(FolioCreateDocument(&doc, -1), FolioErrorCode::BadMode);
  // After initialization, destroying a null document gives NullObject and leaves the pointer null;
  // a null pointer-to-pointer is still BadArgument.
  EXPECT_EQ(FolioDestroyDocument(&doc), FolioErrorCode::NullObject);
  EXPECT_EQ(doc, nullptr);
  EXPECT_EQ(FolioDestroyDocument(nullptr), FolioErrorCode::BadArgument);
  EXPECT_EQ(FolioSetDocumentInfo(nullptr, 5, "t"), FolioErrorCode::NullObject);
  EXPECT_EQ(FolioSaveDocument(nullptr, "x.pdf"), FolioErrorCode::NullObject);

  ASSERT_EQ(FolioCreateDocument(&doc_, 0), 0);
  // Info types outside the known range are accepted and report success.
  EXPECT_EQ(FolioSetDocumentInfo(doc_, 9, "ignored"), 0);
  EXPECT_EQ(FolioSetDocumentInfo(doc_, -1, "ignored"), 0);
  PdfaPage* page = nullptr;
  // A zero or negative width or height is refused, and the out-pointer stays null.
  const FolioPageSize badSizes[] = {{0, 10}, {10, 0}, {-1, 10}, {10, -0.5f}};
  for (const FolioPageSize& size : badSizes)
    EXPECT_EQ(FolioCreatePage(&page, doc_, size), FolioErrorCode::NullObject);
  EXPECT_EQ(page, nullptr);
  ASSERT_EQ(FolioCreatePage(&page, doc_, {100, 100}), 0);
  EXPECT_EQ(FolioInsertPage(nullptr, page, 0), FolioErrorCode::NullObject);
  EXPECT_EQ(FolioInsertPage(doc_, nullptr, 0), FolioErrorCode::NullObject);
  // The position may not exceed the current page count, which is 0 here.
  EXPECT_EQ(FolioInsertPage(doc_, page, 1), FolioErrorCode::BadArgument);
  // A negative position succeeds without placing the page, which is why the next call can still
  // insert it at 0.
  EXPECT_EQ(FolioInsertPage(doc_, page, -1), 0);  // inserts nothing
  EXPECT_EQ(FolioInsertPage(doc_, page, 0), 0);
  EXPECT_EQ(FolioInsertPage(doc_, page, 0), FolioErrorCode::BadArgument);  // already placed

  PdfaDoc* other = nullptr;
  ASSERT_EQ(FolioCreateDocument(&other, 1), 0);
  PdfaPage* foreign = nullptr;
  ASSERT_EQ(FolioCreatePage(&foreign, other, {10, 10}), 0);
  // A page may only be inserted into the document that created it.
  EXPECT_EQ(FolioInsertPage(doc_, foreign, 0), FolioErrorCode::NullObject);
  EXPECT_EQ(FolioDestroyDocument(&other), 0);
  EXPECT_EQ(other, nullptr);
}

TEST_F(FolioDocument, PagesFollowTheInsertionOrder) {
  ASSERT_EQ(FolioCreateDocument(&doc_, 0), 0);
  // Pages made in the order 2, 0, 1, told apart by their widths.
  PdfaPage* pages[3] = {};
  // Page reading r gets width 100 + r, so pages[2] is 102 wide although it was made first; the
  // saved order then depends only on the insertion positions 0, 1, 2.
  for (int reading : {2, 0, 1})
    ASSERT_EQ(FolioCreatePage(&pages[reading], doc_, {100.0f + reading, 200.0f}), 0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(FolioInsertPage(doc_, pages[i], i), 0);
  const std::string pdf = dir_.file("order.pdf");
  ASSERT_EQ(FolioSaveDocument(doc_, pdf.c_str()), 0);
  ExpectValidPdfA(pdf);
  // MediaBox[2] is the right edge, which with a zero origin is the width; int() drops the
  // fraction.
  const CommandResult sizes = Pike(pdf, "print(' '.join(str(int(p.MediaBox[2])) for p in pdf.pages))");
  EXPECT_EQ(sizes.out, "100 101 102\n");

  // Inserting in front moves the others back.
  PdfaPage* front = nullptr;
  ASSERT_EQ(FolioCreatePage(&front, doc_, {50, 50}), 0);
  // Saving again to the same path replaces the earlier file, and the new page at 0 pushes 100, 101
  // and 102 back by one.
  ASSERT_EQ(FolioInsertPage(doc_, front, 0), 0);
  ASSERT_EQ(FolioSaveDocument(doc_, pdf.c_str()), 0);
  EXPECT_EQ(Pike(pdf, "print(' '.join(str(int(p.MediaBox[2])) for p in pdf.pages))").out, "50 100 101 102\n");
}

TEST_F(FolioDocument, InformationAndXmpAgreeInBothModes) {
  struct Case {
    int mode;
    const char* version;
    const char* part;
    const char* title;
    const char* author;
  };
  // The cases cover both modes, the XML specials & < > " and multi-byte UTF-8, so escaping and
  // encoding are checked in Info and XMP together.
  const Case cases[] = {
      {0, "1.4", "1", "Plain title", "Ann Author"},
      {1, "1.7", "2", "Fish & Chips <best> \"quoted\"", "J\xc3\xbcrgen \xc5\x81ukasz"},
      {0, "1.4", "1", "&<\xc3\xa9", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    makeDocument(c.mode);
    ASSERT_EQ(FolioSetDocumentInfo(doc_, FolioInfoType::Title, c.title), 0);
    ASSERT_EQ(FolioSetDocumentInfo(doc_, FolioInfoType::Author, c.author), 0);
    ASSERT_EQ(FolioSetDocumentInfo(doc_, FolioInfoType::Subject, "Sub & ject"), 0);
    ASSERT_EQ(FolioSetDocumentInfo(doc_, FolioInfoType::Keywords, "a, b"), 0);
    ASSERT_EQ(FolioSetDocumentInfo(doc_, FolioInfoType::Creator, "Scanner <1>"), 0);
    const std::string pdf = dir_.file("info.pdf");
    ASSERT_EQ(FolioSaveDocument(doc_, pdf.c_str()), 0);
    ExpectValidPdfA(pdf);

    // pdfinfo pads each label to 17 columns; searching for label plus value checks that the Info
    // entry reads back exactly as given.
    const CommandResult info = RunCommand("pdfinfo " + Quote(pdf));
    EXPECT_NE(info.out.find(std::string("PDF version:     ") + c.version), std::string::npos) << info.out;
    EXPECT_NE(info.out.find(std::string("Title:           ") + c.title), std::string::npos) << info.out;
    EXPECT_NE(info.out.find(std::string("Author:          ") + c.author), std::string::npos) << info.out;

    const std::string xmp = Xmp(pdf);
    const std::string xmpFile = dir_.file("xmp.xml");
    std::ofstream(xmpFile) << xmp;
    // xmllint --noout prints nothing and exits 0 only for well-formed XML; 2>&1 puts its errors
    // into the captured output.
    EXPECT_EQ(RunCommand("xmllint --noout " + Quote(xmpFile) + " 2>&1").status, 0) << xmp;
    EXPECT_NE(xmp.find(std::string("<pdfaid:part>") + c.part + "</pdfaid:part>"), std::string::npos);
    EXPECT_NE(xmp.find("<pdfaid:conformance>B</pdfaid:conformance>"), std::string::npos);
    // The keyword text is kept whole: one Bag item and one pdf:Keywords value, with no splitting
    // at the comma.
    EXPECT_NE(xmp.find("<dc:subject><rdf:Bag><rdf:li>a, b</rdf:li></rdf:Bag></dc:subject>"),
              std::string::npos);
    EXPECT_NE(xmp.find("<pdf:Keywords>a, b</pdf:Keywords>"), std::string::npos);
    EXPECT_NE(xmp.find("<xmp:CreatorTool>Scanner &lt;1&gt;</xmp:CreatorTool>"), std::string::npos);
    // With these five fields set the packet is exactly 36 lines; any change to the packet layout
    // has to change this count.
    EXPECT_EQ(std::count(xmp.begin(), xmp.end(), '\n'), 35);  // 36 lines, no final line feed
    EXPECT_NE(xmp.back(), '\n');

    // The three dates are one string, and that string is the Info creation date.
    std::smatch m;
    // In ECMAScript regexes '.' does not match a line feed, so each capture stays on its own line
    // and the two dates must be on adjacent lines.
    ASSERT_TRUE(std::regex_search(
        xmp, m, std::regex("<xmp:CreateDate>(.*)</xmp:CreateDate>\n<xmp:ModifyDate>(.*)<")));
    EXPECT_EQ(m[1], m[2]);
    EXPECT_NE(xmp.find("<stEvt:when>" + m[1].str() + "</stEvt:when>"), std::string::npos);
    // print appends a line feed, which the substr removes before the Info date is converted and
    // compared.
    const std::string created = Pike(pdf, "print(str(pdf.docinfo.CreationDate))").out;
    EXPECT_EQ(folio::XmpDateFromPdfDate(created.substr(0, created.size() - 1)), m[1].str());
    FolioDestroyDocument(&doc_);
  }
}

// A carriage return in caller text reaches the XMP packet as itself, not as
// the line feed that XML makes of a bare one, so Info and XMP still agree.
TEST_F(FolioDocument, LineEndsInInformationAgreeWithXmp) {
  // Info keeps each line end as given in both modes; in the XMP packet a carriage return is
  // written as &#13;, so XML parsing cannot turn it into a line feed.
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    makeDocument(mode);
    ASSERT_EQ(FolioSetDocumentInfo(doc_, FolioInfoType::Title, "Minutes\rof the meeting"), 0);
    ASSERT_EQ(FolioSetDocumentInfo(doc_, FolioInfoType::Author, "Ann\r\nBob"), 0);
    ASSERT_EQ(FolioSetDocumentInfo(doc_, FolioInfoType::Subject, "one\ntwo\r"), 0);
    ASSERT_EQ(FolioSetDocumentInfo(doc_, FolioInfoType::Keywords, "a\rb"), 0);
    const std::string pdf = dir_.file("lines.pdf");
    ASSERT_EQ(FolioSaveDocument(doc_, pdf.c_str()), 0);
    ExpectValidPdfA(pdf);
    // The expected text is Python's repr, so \\r here is a backslash and r in the output, not a
    // carriage return.
    EXPECT_EQ(Pike(pdf, "d = pdf.docinfo; print(repr([str(d.Title), str(d.Author), str(d.Subject)]))").out,
              "['Minutes\\rof the meeting', 'Ann\\r\\nBob', 'one\\ntwo\\r']\n");
    EXPECT_NE(Xmp(pdf).find("<pdf:Keywords>a&#13;b</pdf:Keywords>"), std::string::npos);
    FolioDestroyDocument(&doc_);
  }
}

// Characters that XML 1.0 does not allow, and DEL, reach the Info entries
// and the XMP packet alike, in every field, so the document stays valid.
TEST_F(FolioDocument, CharactersXmlCannotCarryAgreeInInfoAndXmp) {
  // The literals are split after each \x escape because a hex escape takes every following hex
  // digit: "\x7f2024" would be one out-of-range escape, and b is a hex digit too.
  struct Case {
    const char* text;
    const char* stored;  // what Info and XMP both hold
  } cases[] = {
      {"Report\x7f"
       "2024",
       "Report 2024"},
      {"a\xef\xbf\xbe"
       "b",
       "a\xef\xbf\xbd"
       "b"},  // U+FFFE
      {"a\xef\xbf\xbf"
       "b",
       "a\xef\xbf\xbd"
       "b"},  // U+FFFF
  };
  const std::pair<int, const char*> fields[] = {{FolioInfoType::Title, "Title"},
                                                {FolioInfoType::Author, "Author"},
                                                {FolioInfoType::Subject, "Subject"},
                                                {FolioInfoType::Keywords, "Keywords"}};
  for (const Case& c : cases) {
    for (int mode : {0, 1}) {
      SCOPED_TRACE(std::string(c.text) + (mode ? " PDF/A-2b" : " PDF/A-1b"));
      makeDocument(mode);
      for (const auto& field : fields) ASSERT_EQ(FolioSetDocumentInfo(doc_, field.first, c.text), 0);
      const std::string pdf = dir_.file("chars.pdf");
      ASSERT_EQ(FolioSaveDocument(doc_, pdf.c_str()), 0);
      ExpectValidPdfA(pdf);
      const std::string xmp = Xmp(pdf);
      const std::string xmpFile = dir_.file("xmp.xml");
      std::ofstream(xmpFile) << xmp;
      EXPECT_EQ(RunCommand("xmllint --noout " + Quote(xmpFile) + " 2>&1").status, 0) << xmp;
      for (const auto& field : fields) {
        // The value is written as UTF-8 bytes straight to the byte stream, with no line feed, so
        // it can be compared byte for byte with stored.
        const CommandResult info =
            Pike(pdf, std::string("import sys; sys.stdout.buffer.write(str(pdf.docinfo.") + field.second +
                          ").encode())");
        EXPECT_EQ(info.out, c.stored) << field.second;
      }
      // The trailing < anchors the end of the value, so a longer value would not match.
      EXPECT_NE(xmp.find(std::string("<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">") + c.stored + "<"),
                std::string::npos)
          << xmp;
      EXPECT_NE(xmp.find(std::string("<pdf:Keywords>") + c.stored + "<"), std::string::npos) << xmp;
      FolioDestroyDocument(&doc_);
    }
  }
}

// With no information set, no Dublin Core or keyword element is written, the creator tool and the
// history's software agent fall back to Folio, and a Producer is still present.
TEST_F(FolioDocument, NoInformationFallsBackToFolio) {
  makeDocument(0);
  const std::string pdf = dir_.file("bare.pdf");
  ASSERT_EQ(FolioSaveDocument(doc_, pdf.c_str()), 0);
  ExpectValidPdfA(pdf);
  const std::string xmp = Xmp(pdf);
  for (const char* absent :
       {"<dc:title>", "<dc:creator>", "<dc:description>", "<dc:subject>", "<pdf:Keywords>"})
    EXPECT_EQ(xmp.find(absent), std::string::npos) << absent;
  EXPECT_NE(xmp.find("<xmp:CreatorTool>Folio</xmp:CreatorTool>"), std::string::npos);
  EXPECT_NE(xmp.find("<stEvt:softwareAgent>Folio</stEvt:softwareAgent>"), std::string::npos);
  EXPECT_NE(xmp.find("<pdf:Producer>"), std::string::npos);
}

TEST_F(FolioDocument, RepeatedSaveKeepsIntentAndIdentifiers) {
  makeDocument(1);
  ASSERT_EQ(FolioSetDocumentInfo(doc_, FolioInfoType::Title, "First"), 0);
  const std::string first = dir_.file("first.pdf"), second = dir_.file("second.pdf");
  ASSERT_EQ(FolioSaveDocument(doc_, first.c_str()), 0);
  ASSERT_EQ(FolioSetDocumentInfo(doc_, FolioInfoType::Title, "Second"), 0);
  ASSERT_EQ(FolioSaveDocument(doc_, second.c_str()), 0);
  ExpectValidPdfA(first);
  ExpectValidPdfA(second);

  const char* count =
      "print(len(pdf.Root.OutputIntents), sum(1 for o in pdf.objects if isinstance(o, "
      "pikepdf.Stream) and o.get('/Type') == '/ICCProfile'))";
  // Saving twice must not add a second output intent or embed the ICC profile again: one of each
  // in the second file.
  EXPECT_EQ(Pike(second, count).out, "1 1\n");
  // [^] matches any character, line feeds included, in ECMAScript, so the two identifiers may be
  // any number of lines apart.
  const std::regex ids(
      "<xmpMM:DocumentID>uuid:([0-9a-f-]{36})</xmpMM:DocumentID>[^]*"
      "<stEvt:instanceID>uuid:([0-9a-f-]{36})</stEvt:instanceID>");
  std::smatch a, b;
  const std::string xmpA = Xmp(first), xmpB = Xmp(second);
  ASSERT_TRUE(std::regex_search(xmpA, a, ids)) << xmpA;
  ASSERT_TRUE(std::regex_search(xmpB, b, ids)) << xmpB;
  // Both identifiers survive a second save unchanged, and the document and instance identifiers
  // are never equal to each other.
  EXPECT_EQ(a[1], b[1]);
  EXPECT_EQ(a[2], b[2]);
  EXPECT_NE(a[1], a[2]);
  EXPECT_NE(xmpB.find(">Second<"), std::string::npos);

  // The embedded profile is an ICC version 2 display profile of its own stated size.
  const CommandResult profile = Pike(second,
                                     "d=bytes(pdf.Root.OutputIntents[0].DestOutputProfile.read_bytes())\n"
                                     "print(len(d)==int.from_bytes(d[0:4],'big'), d[8], d[12:16], d[36:40])");
  // Per the ICC header layout: bytes 0-3 hold the big-endian profile size, byte 8 the major
  // version, bytes 12-15 the device class and bytes 36-39 the file signature.
  EXPECT_EQ(profile.out, "True 2 b'mntr' b'acsp'\n");
}

// Same title and creation second, so only the identifiers can tell the two files apart.
TEST_F(FolioDocument, DocumentsNeverShareTheTrailerId) {
  // Same information and the same creation second: only the identifiers differ.
  std::string idText[2];
  for (int i = 0; i < 2; ++i) {
    makeDocument(0);
    ASSERT_EQ(FolioSetDocumentInfo(doc_, FolioInfoType::Title, "Same"), 0);
    const std::string pdf = dir_.file("same" + std::to_string(i) + ".pdf");
    ASSERT_EQ(FolioSaveDocument(doc_, pdf.c_str()), 0);
    ExpectValidPdfA(pdf);
    idText[i] = Pike(pdf, "print(bytes(pdf.trailer.ID[0]).hex(), bytes(pdf.trailer.ID[1]).hex())").out;
    // The first half is the document identifier.
    std::string docId = Xmp(pdf);
    docId = folio::TextBetween(docId, "<xmpMM:DocumentID>uuid:", "</xmpMM:DocumentID>");
    docId.erase(std::remove(docId.begin(), docId.end(), '-'), docId.end());
    // The first 32 hex digits of the trailer ID are the document UUID with its four dashes removed
    // (36 - 4 = 32 characters).
    EXPECT_EQ(idText[i].substr(0, 32), docId);
    FolioDestroyDocument(&doc_);
  }
  EXPECT_NE(idText[0], idText[1]);
}

TEST_F(FolioDocument, UnwritablePathLeavesTheDocumentSavable) {
  makeDocument(0);
  // The folder "missing" does not exist, so the staged file cannot be made; the failed save must
  // leave the document able to save again.
  EXPECT_EQ(FolioSaveDocument(doc_, dir_.file("missing/out.pdf").c_str()), FolioErrorCode::CannotOpenFile);
  const std::string pdf = dir_.file("after.pdf");
  ASSERT_EQ(FolioSaveDocument(doc_, pdf.c_str()), 0);
  ExpectValidPdfA(pdf);
}

TEST(FolioMetadataText, ConvertsPdfDatesToXmp) {
  const std::pair<const char*, const char*> cases[] = {
      {"D:20261214063015+01'00'", "2026-12-14T06:30:15+01:00"},
      {"D:19991231235959-05'30'", "1999-12-31T23:59:59-05:30"},
      {"D:20261214063015Z", "2026-12-14T06:30:15Z"},
      {"D:20261214063015", "2026-12-14T06:30:15"},
  };
  for (const auto& c : cases) EXPECT_EQ(folio::XmpDateFromPdfDate(c.first), c.second) << c.first;
}

TEST(FolioMetadataText, CleansCallerText) {
  // All five XML specials are escaped, the apostrophe included.
  EXPECT_EQ(folio::XmlEscape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&apos;f");
  // A lone \r and the \r of \r\n both become &#13;, while \n passes unchanged.
  EXPECT_EQ(folio::XmlEscape("a\rb\r\nc\n"), "a&#13;b&#13;\nc\n");
  EXPECT_EQ(folio::CleanInfoText("ok\xc3\xa9"), "ok\xc3\xa9");
  // An invalid UTF-8 byte becomes the replacement character; control characters other than tab,
  // and DEL, become spaces.
  EXPECT_EQ(folio::CleanInfoText("bad\xc0z"), "bad\xef\xbf\xbdz");
  EXPECT_EQ(folio::CleanInfoText("bell\x07tab\t"), "bell tab\t");
  EXPECT_EQ(folio::CleanInfoText("del\x7f"), "del ");
  // Noncharacters are replaced, while an existing replacement character and a valid four-byte
  // sequence pass unchanged.
  EXPECT_EQ(folio::CleanInfoText("\xef\xbf\xbe\xef\xbf\xbf\xef\xbf\xbd\xf0\x9f\x93\x84"),
            "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xf0\x9f\x93\x84");
  // Only the first match is returned, and a missing end marker gives an empty string.
  EXPECT_EQ(folio::TextBetween("<a>x</a><a>y</a>", "<a>", "</a>"), "x");
  EXPECT_EQ(folio::TextBetween("<a>x", "<a>", "</a>"), "");
  // Lowercase 8-4-4-4-12 groups; two calls must give different identifiers.
  const std::string id = folio::NewUuidText();
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}")));
  EXPECT_NE(id, folio::NewUuidText());
}
