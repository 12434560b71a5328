// Jobs whose recognised words must all reach the text layer with every
// letter, or be said: pages of many words, plug-ins that cannot answer in
// full, and words in the several languages of a "+"-joined list.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "bix_file.h"
#include "bix_ops.h"
#include "generated_pages.h"
#include "job_support.h"
#include "quire.h"
#include "scoped_environment.h"
#include "utilities.h"

namespace {

using namespace jobtest;
using lanterntest::ScopedEnv;

const std::string kTessdata = "/usr/share/tesseract-ocr/5/tessdata/";

class TextLayerJobs : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, QuireInitialize(nullptr)); }
  void TearDown() override { QuireTerminate(); }

  int run(const Job& job, Recording& recording) {
    return QuireProcessCallback(job.text(), Record, &recording);
  }

  // A white page of width x height pixels at 300 dpi, as a PNG.
  std::string whitePage(int width, int height) {
    BixImg page = {};
    EXPECT_EQ(0, ImgSetup(&page, width, height, 1, TYP_UINT8, 0, 1));
    const uint8_t white = 255;
    EXPECT_EQ(0, ImgFill(&page, &white, 1));
    ImgFileInfo info = {FILEFMT_PNG, COMPRESS_NONE, 300.0f, 300.0f, 0};
    const std::string png = dir_.file("page.png");
    EXPECT_EQ(0, ImgFileSave(png.c_str(), &page, &info, 0));
    ImgFree(&page);
    return png;
  }

  // Lines of text drawn at 14 points and 300 dpi, as a PNG.
  std::string linesPage(const std::vector<std::string>& lines) {
    lanterntest::GreyPage drawn =
        lanterntest::RenderLines(lanterntest::LiberationFont("LiberationSerif-Regular.ttf"), 14, 300, lines);
    EXPECT_GT(drawn.width, 0);
    BixImg page = {};
    EXPECT_EQ(0, ImgSetup(&page, drawn.width, drawn.height, 1, TYP_UINT8, 0, 1));
    for (int y = 0; y < drawn.height; ++y)
      for (int x = 0; x < drawn.width; ++x)
        static_cast<uint8_t*>(page.pixels)[y * page.stride + x] = drawn.at(x, y);
    ImgFileInfo info = {FILEFMT_PNG, COMPRESS_NONE, 300.0f, 300.0f, 0};
    const std::string png = dir_.file("lines.png");
    EXPECT_EQ(0, ImgFileSave(png.c_str(), &page, &info, 0));
    ImgFree(&page);
    return png;
  }

  // Runs a page through recognition into a document, which must be valid.
  int runOcr(const std::string& page, const std::string& plugin, const std::string& language,
             const std::string& pdf, Recording& recording) {
    Job job;
    job.plain().input(page).set("ocrOptions/ocrProxy", plugin).set("outputPdfaPath", pdf);
    if (!language.empty()) job.set("ocrOptions/language", language);
    const int result = run(job, recording);
    ExpectValidPdfA(pdf, "1b");
    return result;
  }

  std::string textOf(const std::string& pdf) {
    return RunCommand("pdftotext -enc UTF-8 " + Quote(pdf) + " - 2>/dev/null").out;
  }

  ScratchDir dir_;
};

// The stand-in plug-ins beside the library, opened by the test to set what
// they answer; they answer "{}" with result 0 again once the test is done.
class Canned {
 public:
  explicit Canned(const char* name) {
    handle_ = dlopen((GetModuleDirectory() + "lib" + name + ".so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) return;
    setReply_ = reinterpret_cast<void (*)(const char*, int)>(dlsym(handle_, "CannedOcrSetReply"));
    setResult_ = reinterpret_cast<void (*)(int)>(dlsym(handle_, "CannedOcrSetResult"));
    setReplyWithResult_ =
        reinterpret_cast<void (*)(const char*, int)>(dlsym(handle_, "CannedOcrSetReplyWithResult"));
  }
  ~Canned() {
    if (!loaded()) return;
    setReply_("{}", 0);
    setResult_(0);
    dlclose(handle_);
  }
  Canned(const Canned&) = delete;
  Canned& operator=(const Canned&) = delete;
  bool loaded() const {
    return setReply_ != nullptr && setResult_ != nullptr && setReplyWithResult_ != nullptr;
  }
  void reply(const std::string& text) { setReply_(text.c_str(), 0); }
  void result(int code) { setResult_(code); }
  // The reply, answered with the result however they disagree.
  void replyWithResult(const std::string& text, int code) { setReplyWithResult_(text.c_str(), code); }

 private:
  void* handle_ = nullptr;
  void (*setReply_)(const char*, int) = nullptr;
  void (*setResult_)(int) = nullptr;
  void (*setReplyWithResult_)(const char*, int) = nullptr;
};

int Words(const std::string& text) {
  int words = 0;
  bool inWord = false;
  for (char c : text) {
    const bool blank = c == ' ' || c == '\n' || c == '\f' || c == '\t' || c == '\r';
    if (!blank && !inWord) ++words;
    inWord = !blank;
  }
  return words;
}

// A page of small print holds more words than a reply buffer of 100 KB:
// every word that Tesseract reads on it is in the document.
TEST_F(TextLayerJobs, DensePageKeepsEveryWordTesseractReads) {
  if (!HaveTool("pdftotext") || !HaveTool("tesseract")) GTEST_SKIP() << "pdftotext or tesseract missing";
  if (access((kTessdata + "eng.traineddata").c_str(), F_OK) != 0) GTEST_SKIP() << "no English data";
  const std::string page = TestData("scans/dense-two-columns.tif");
  const int tesseract = Words(RunCommand("tesseract " + Quote(page) + " - -l eng 2>/dev/null").out);
  ASSERT_GT(tesseract, 2800);
  const std::string pdf = dir_.file("dense.pdf");
  Recording recording;
  EXPECT_EQ(0, runOcr(page, "tessocr", "", pdf, recording));
  const int kept = Words(textOf(pdf));
  // The plug-in reads a copy of the page without its resolution, which
  // Tesseract may split or join a word or two differently.
  EXPECT_NEAR(tesseract, kept, tesseract / 200)
      << "Tesseract read " << tesseract << ", the document has " << kept;
  for (const auto& m : recording.messages) EXPECT_NE(1, m.first) << m.second;
}

// A reply longer than the buffer arrives whole from a plug-in that streams
// it; a plug-in that can only fill the buffer leaves the page's text cut
// short, which is said.
TEST_F(TextLayerJobs, RepliesOfAnyLengthArriveWholeOrAreSaidToBeCut) {
  if (!HaveTool("pdftotext")) GTEST_SKIP() << "pdftotext is not installed";
  const std::string page = whitePage(2550, 3300);
  // 3000 words of about 42 bytes each: 126 KB.
  std::string reply = R"({"@0@":[)";
  for (int i = 0; i < 3000; ++i) {
    char word[96];
    std::snprintf(word, sizeof word, R"(%s["eng",[%d,%d,%d,%d,20],"w%04d"])", i ? "," : "",
                  40 + (i % 50) * 50, 60 + (i / 50) * 50, 80 + (i % 50) * 50, 60 + (i / 50) * 50, i);
    reply += word;
  }
  reply += "]}";
  ASSERT_GT(reply.size(), 102400u);
  // The buffered reply is cut inside a word: the whole words before the cut
  // are kept, however long the region's path that the reply names.
  struct Case {
    const char* plugin;
    int words;            // distinct words in the document; -1: those before the cut
    std::string warning;  // the page's warning, if any
  } cases[] = {
      {"cannedstreamocr", 3000, ""},
      {"cannedocr", -1,
       "The OCR plug-in's reply for the image page.png cannot be read: it is cut off at the end of the "
       "102400 bytes it may take: the text layer keeps the # whole words before the cut"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plugin);
    Canned plugin(c.plugin);
    ASSERT_TRUE(plugin.loaded());
    plugin.reply(reply);
    const std::string pdf = dir_.file("words.pdf");
    Recording recording;
    EXPECT_EQ(0, runOcr(page, c.plugin, "", pdf, recording));
    std::set<std::string> found;
    const std::string text = textOf(pdf);
    const std::regex word("w[0-9]{4}");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), word); it != std::sregex_iterator(); ++it)
      found.insert(it->str());
    std::string warning = c.warning;
    if (c.words >= 0) {
      EXPECT_EQ(c.words, static_cast<int>(found.size()));
    } else {
      // Some 2,600 words of about 40 bytes, the first ones of the reply.
      EXPECT_GT(found.size(), 2400u);
      EXPECT_LT(found.size(), 2800u);
      if (!found.empty()) {
        char last[16];
        std::snprintf(last, sizeof last, "w%04d", static_cast<int>(found.size()) - 1);
        EXPECT_EQ(last, *found.rbegin());
      }
      warning.replace(warning.find('#'), 1, std::to_string(found.size()));
    }
    int warnings = 0;
    for (const auto& m : recording.messages) warnings += m.first == 1;
    EXPECT_EQ(warning.empty() ? 0 : 1, warnings);
    if (!warning.empty()) {
      EXPECT_TRUE(recording.has(1, warning)) << warning;
    }
  }
}

// What a plug-in answers besides its words: words it left out, a failure,
// a language text longer than it takes. Each is said; the page goes on.
TEST_F(TextLayerJobs, PluginAnswersThatLeaveTheTextShortAreSaid) {
  const std::string page = whitePage(300, 200);
  const std::string longList = "eng+eng+eng+eng+eng+eng+eng+eng+eng+eng+eng+eng+eng+eng+eng+eng+eng";
  struct Case {
    const char* plugin;
    int result;  // set in the stand-in
    std::string language;
    std::string warning;
  } cases[] = {
      {"cannedocr", 17, "eng",
       "The text layer lacks 17 of the words recognised in the image page.png: they did not fit into the OCR "
       "plug-in's reply"},
      {"cannedocr", -1, "eng",
       "Text recognition failed for the image page.png (the OCR plug-in's result is -1)"},
      {"cannedstreamocr", -9, "eng",
       "Text recognition failed for the image page.png (the OCR plug-in's result is -9)"},
      {"tessocr", 0, longList,
       "Text recognition is not available for the language " + longList +
           ": its text of 67 bytes is longer than the OCR plug-in takes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.plugin) + " " + std::to_string(c.result));
    Canned canned(c.plugin == std::string("tessocr") ? "cannedocr" : c.plugin);
    ASSERT_TRUE(canned.loaded());
    canned.result(c.result);
    const std::string pdf = dir_.file("short.pdf");
    Job job;
    job.plain()
        .input(page)
        .input(page)
        .set("ocrOptions/ocrProxy", c.plugin)
        .set("ocrOptions/language", c.language)
        .set("outputPdfaPath", pdf);
    Recording recording;
    EXPECT_EQ(0, run(job, recording));
    ExpectValidPdfA(pdf, "1b");
    // Said for each of the two pages, or once for the job's language.
    const int times = c.plugin == std::string("tessocr") ? 1 : 2;
    int said = 0;
    for (const auto& m : recording.messages) said += m.first == 1 && m.second == c.warning;
    EXPECT_EQ(times, said) << c.warning;
  }
}

// Whatever a plug-in answers, the job reads it within bounds, writes only
// numbers a reader can read, goes on without what it cannot read and says
// so for the page.
TEST_F(TextLayerJobs, PluginRepliesThatCannotBeReadAreSaidAndHarmNothing) {
  if (!HaveTool("pdftotext")) GTEST_SKIP() << "pdftotext is not installed";
  const std::string page = whitePage(1200, 400);
  const std::string good = R"(["eng",[40,300,700,300,60],"kept"])";
  auto word = [](const std::string& box, const std::string& text) {
    return R"(["eng",)" + box + R"(,")" + text + R"("])";
  };
  const std::string unreadable = "The OCR plug-in's reply for the image page.png cannot be read: ";
  const std::string refused = " of the 5 words recognised in the image page.png are not in the text layer of page 1";
  struct Case {
    const char* name;
    const char* plugin;
    std::string reply;
    int result;             // answered with the reply
    bool kept;              // "kept" is in the document
    std::string warning;    // the page's one warning
  } cases[] = {
      {"NUL and a cut letter", "cannedocr",
       "{\"@0@\":[" + word("[40,100,700,100,60]", "\u03b1\\u0000xxxxxxxxxxxxxxxxxxxx\xf0") + "," + good + "]}", 0,
       true, unreadable + "1 of its 2 words is not a language, a box of numbers and a text free of NUL characters"},
      {"not JSON", "cannedocr", "{\"@0@\":[" + good, 0, false, unreadable + "it is not JSON"},
      {"another path", "cannedocr", "{\"/tmp/elsewhere\":[" + good + "]}", 0, false,
       unreadable + "it holds words for 1 image that the request did not name"},
      {"no list", "cannedocr", R"({"@0@":{"w":1}})", 0, false, unreadable + "its words for the image are not a list"},
      {"lone surrogate", "cannedocr", "{\"@0@\":[" + word("[1,2,3,4,5]", "\\ud800") + "," + good + "]}", 0, false,
       unreadable + "it is not JSON"},
      {"wrong type", "cannedocr", "{\"@0@\":[" + word(R"(["1",2,3,4,5])", "x") + "," + good + "]}", 0, true,
       unreadable + "1 of its 2 words is not a language, a box of numbers and a text free of NUL characters"},
      {"too deep", "cannedocr", "{\"@0@\":" + std::string(1500, '[') + std::string(1500, ']') + "}", 0, false,
       unreadable + "its values nest deeper than the JSON reader goes"},
      {"numbers no reader reads", "cannedocr",
       "{\"@0@\":[" + word("[40,100,700,100,0]", "flat") + "," + word("[5]", "one") + "," +
           word("[1e30,100,2e30,100,60]", "far") + "," + word("[1e300,100,700,100,60]", "farther") + "," + good +
           "]}",
       0, true, "4" + refused},
      {"null piece", "cannedstreamocr", "{\"@0@\":[" + good + ",@NULLPIECE@" + word("[1,2,3,4,5]", "lost") + "]}",
       0, true,
       unreadable + "a piece of it has no text or a negative length, so the text is incomplete: the text layer "
                    "keeps the 1 whole word before that piece"},
      {"negative piece", "cannedstreamocr",
       "{\"@0@\":[" + good + "," + word("[1,2,3,4,5]", "cu@NEGATIVEPIECE@t") + "]}", -4, true,
       unreadable + "a piece of it has no text or a negative length, so the text is incomplete: the text layer "
                    "keeps the 1 whole word before that piece"},
      {"language unavailable", "cannedocr", "{\"@0@\":[" + good + "]}", -2, false,
       "Text recognition is not available for the language eng"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Canned plugin(c.plugin);
    ASSERT_TRUE(plugin.loaded());
    plugin.replyWithResult(c.reply, c.result);
    const std::string pdf = dir_.file("replies.pdf");
    Recording recording;
    EXPECT_EQ(0, runOcr(page, c.plugin, "", pdf, recording));
    const std::string text = textOf(pdf);
    EXPECT_EQ(c.kept, text.find("kept") != std::string::npos) << text;
    for (const char* absent : {"lost", "xxxx", "flat", "far"})
      EXPECT_EQ(std::string::npos, text.find(absent)) << text;
    int warnings = 0;
    for (const auto& m : recording.messages) warnings += m.first == 1;
    EXPECT_EQ(1, warnings);
    EXPECT_TRUE(recording.has(1, c.warning)) << c.warning;
  }
}

// Each word is written in a code page that holds its letters: the language
// that recognised it, else the first of the job's list that holds them;
// Romanian's comma letters as their cedilla twins. A letter that no
// language of the word has is said.
TEST_F(TextLayerJobs, EachWordIsWrittenInALanguageThatHoldsItsLetters) {
  if (!HaveTool("pdftotext")) GTEST_SKIP() << "pdftotext is not installed";
  const std::string page = whitePage(1200, 200);
  struct Case {
    const char* job;   // the job's language
    const char* word;  // the word's language as the plug-in tags it
    const char* text;
    const char* reads;  // what the document reads back
    std::string warning;
  } cases[] = {
      {"eng+rus", "eng+rus", "Москва", "Москва", ""},
      {"eng+rus", "rus", "Москва", "Москва", ""},
      {"eng+rus", "eng", "Москва", "Москва", ""},  // the plug-in's tag falls short: the job's list
      {"eng+pol", "eng+pol", "Łódź", "Łódź", ""},
      {"pol", "pol", "źródło", "źródło", ""},
      {"ron", "ron", "Științele", "Ştiinţele", ""},
      {"rum", "ron", "țară", "ţară", ""},
      {"eng", "eng", "naïve", "naïve", ""},
      {"eng", "eng", "αβγ", "",
       "1 of the 1 words recognised in the image page.png are in the text layer of page 1 with a space for "
       "each letter that its code pages cannot show: αβγ"},
      {"eng", "eng", "αβγδεζηθικλμ", "",
       "1 of the 1 words recognised in the image page.png are in the text layer of page 1 with a space for "
       "each letter that its code pages cannot show: αβγδεζηθικ and 2 more"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.job) + " " + c.word + " " + c.text);
    Canned plugin("cannedocr");
    ASSERT_TRUE(plugin.loaded());
    plugin.reply(std::string(R"({"@0@":[[")") + c.word + R"(",[40,100,700,100,60],")" + c.text + R"("]]})");
    const std::string pdf = dir_.file("letters.pdf");
    Recording recording;
    EXPECT_EQ(0, runOcr(page, "cannedocr", c.job, pdf, recording));
    const std::string text = textOf(pdf);
    if (*c.reads != '\0') {
      EXPECT_NE(std::string::npos, text.find(c.reads)) << text;
    }
    int warnings = 0;
    for (const auto& m : recording.messages) warnings += m.first == 1;
    EXPECT_EQ(c.warning.empty() ? 0 : 1, warnings);
    if (!c.warning.empty()) {
      EXPECT_TRUE(recording.has(1, c.warning)) << c.warning;
    }
  }
}

// The words separated by blanks.
std::set<std::string> WordSet(const std::string& text) {
  std::set<std::string> words;
  std::string word;
  for (char c : text + " ") {
    if (c == ' ' || c == '\n' || c == '\f' || c == '\t' || c == '\r') {
      if (!word.empty()) words.insert(word);
      word.clear();
    } else {
      word += c;
    }
  }
  return words;
}

// With Tesseract's own data of the languages, every word that Tesseract
// reads in a list of languages is in the document with every letter;
// Romanian's comma letters read back as their cedilla twins.
TEST_F(TextLayerJobs, RealPluginKeepsTheLettersOfEveryLanguageOfAList) {
  if (!HaveTool("pdftotext") || !HaveTool("tesseract")) GTEST_SKIP() << "pdftotext or tesseract missing";
  for (const char* language : {"eng", "rus", "pol", "ron"})
    if (access((kTessdata + language + ".traineddata").c_str(), F_OK) != 0)
      GTEST_SKIP() << "Tesseract's " << language << " data is not installed";
  struct Case {
    const char* language;
    std::vector<std::string> lines;
    const char* letters;  // letters outside ASCII that Tesseract must read, or the test shows nothing
  } cases[] = {
      {"eng+rus",
       {"Москва и Санкт-Петербург", "Good morning to all of you", "Новосибирск Екатеринбург Казань"},
       "МПН"},
      {"eng+pol", {"Łódź i Gdańsk nad morzem", "źródło wiedzy, żółw, gęś i łąka"}, "ź"},
      {"pol", {"Łódź i Gdańsk nad morzem", "źródło wiedzy, żółw, gęś i łąka"}, "Łńźżęł"},
      {"ron", {"Științele exacte și tehnologia informației", "ștergere, țară, așa"}, "ș"},
  };
  const std::pair<std::string, std::string> twins[] = {{"Ș", "Ş"}, {"ș", "ş"}, {"Ț", "Ţ"}, {"ț", "ţ"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    const std::string page = linesPage(c.lines);
    std::string read = RunCommand("tesseract " + Quote(page) + " - -l " + c.language + " 2>/dev/null").out;
    for (const char* at = c.letters; *at != '\0';) {
      const size_t size = (static_cast<unsigned char>(*at) & 0xE0) == 0xC0 ? 2 : 3;
      EXPECT_NE(std::string::npos, read.find(std::string(at, size)))
          << std::string(at, size) << " in " << read;
      at += size;
    }
    for (const auto& twin : twins)
      for (size_t at = read.find(twin.first); at != std::string::npos; at = read.find(twin.first))
        read.replace(at, twin.first.size(), twin.second);
    const std::string pdf = dir_.file("languages.pdf");
    Recording recording;
    EXPECT_EQ(0, runOcr(page, "tessocr", c.language, pdf, recording));
    const std::set<std::string> kept = WordSet(textOf(pdf));
    for (const std::string& word : WordSet(read))
      EXPECT_EQ(1u, kept.count(word)) << word << " in " << textOf(pdf);
    for (const auto& m : recording.messages) EXPECT_NE(1, m.first) << m.second;
  }
}

}  // namespace
