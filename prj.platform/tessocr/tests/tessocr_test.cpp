// The Tesseract plug-in answers the OCR exchange with word boxes that lie on
// the words of a real scanned page.
#include "tessocr.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <leptonica/allheaders.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "ocr_request.h"
#include "scoped_environment.h"
namespace {

// The conversion library calls the plug-in from the threads of its page
// loop, where Tesseract's own parallel loops stay on the calling thread. The
// tests call it the same way, so that tests running side by side do not
// flood the machine with Tesseract's threads.
int Recognize(const std::string& request, char* reply, int size) {
  int result = 0;
#pragma omp parallel num_threads(2)
  {
#pragma omp master
    result = OcrRecognize(request.c_str(), reply, size);
  }
  return result;
}

const char* kFeyn = LANTERN_TESTDATA "/scans/feyn.tif";

// A private folder with the title block of a scanned magazine page, cut out
// as an uncompressed TIFF without resolution, as the conversion library
// writes its regions.
class TessocrTest : public ::testing::Test {
 protected:
  static constexpr int kLeft = 400, kTop = 400;

  void SetUp() override {
    char folder[] = "/tmp/tessocr-test-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    region_ = folder_ + "/region";
    ASSERT_TRUE(WriteGreyRegion(kFeyn, kLeft, kTop, 1500, 400, region_));
  }

  void TearDown() override {
    std::remove(region_.c_str());
    rmdir(folder_.c_str());
  }

  static std::string Request(const std::vector<std::string>& paths, const std::string& language) {
    return OcrRequestText(paths, language);
  }

  static Json::Value Parse(const char* text) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    EXPECT_TRUE(reader->parse(text, text + std::strlen(text), &value, &errors)) << text;
    return value;
  }

  std::string folder_;
  std::string region_;
};

TEST_F(TessocrTest, WordsOfTheTitleWithBoxesOnTheWords) {
  std::vector<char> reply(102400, 0);
  ASSERT_EQ(Recognize(Request({region_}, "eng"), reply.data(), 102400), 0);
  Json::Value root = Parse(reply.data());
  ASSERT_TRUE(root.isObject());
  ASSERT_TRUE(root[region_].isArray()) << reply.data();

  // Where a person reading the page finds the title words, in page pixels.
  struct Expected {
    const char* text;
    int left, top, right, bottom;
  } expected[] = {
      {"MEMORIES", 707, 460, 1394, 578}, {"RICHARD", 503, 611, 1115, 728}, {"FEYNMAN", 1168, 622, 1806, 741}};
  for (const auto& e : expected) {
    bool found = false;
    for (const auto& word : root[region_]) {
      ASSERT_EQ(word.size(), 3u);
      if (word[2].asString() != e.text) continue;
      found = true;
      EXPECT_EQ(word[0].asString(), "eng");
      const Json::Value& box = word[1];
      ASSERT_EQ(box.size(), 5u);
      double x0 = box[0].asDouble() + kLeft, y0 = box[1].asDouble() + kTop;
      double x1 = box[2].asDouble() + kLeft, y1 = box[3].asDouble() + kTop;
      double height = box[4].asDouble();
      // The line runs through the middle of the word from its left to its
      // right edge, and the height spans the letters.
      EXPECT_NEAR(x0, e.left, 12) << e.text;
      EXPECT_NEAR(x1, e.right, 12) << e.text;
      EXPECT_NEAR(y0, (e.top + e.bottom) / 2.0, 12) << e.text;
      EXPECT_NEAR(y1, y0, 12) << e.text;
      EXPECT_NEAR(height, e.bottom - e.top, 12) << e.text;
    }
    EXPECT_TRUE(found) << e.text << " in " << reply.data();
  }
}

TEST_F(TessocrTest, ReplyStaysValidWhenTheBufferIsSmall) {
  for (int size : {3, 120}) {
    std::vector<char> reply(size, 'x');
    Recognize(Request({region_}, "eng"), reply.data(), size);
    ASSERT_LT(std::strlen(reply.data()), static_cast<size_t>(size));  // terminated inside
    Json::Value root = Parse(reply.data());
    EXPECT_TRUE(root.isObject()) << size;
  }
}

TEST_F(TessocrTest, RefusalsGiveAnEmptyReply) {
  struct Case {
    std::string request;
    int result;
  } cases[] = {
      {"not json", -1},
      {"[1,2]", -1},
      {"{\"language\":\"eng\"}", -1},
      {Request({region_}, "../../../tmp/x"), -2},  // no path through the language
      {Request({region_}, "xyz"), -2},             // no such language data
      {Request({region_}, "eng+xyz"), -2},         // one of two missing: not half an answer
      {Request({region_}, ""), -2},
      // A list longer than the plug-in takes is told apart from a missing one.
      {Request({region_}, "eng+eng+eng+eng+eng+eng+eng+eng+eng+eng+eng+eng+eng+eng+eng+eng+eng"), -5},
      {std::string(5000, '[') + std::string(5000, ']'), -1},  // nested deeper than jsoncpp reads
  };
  for (const auto& c : cases) {
    std::vector<char> reply(1024, 'x');
    EXPECT_EQ(Recognize(c.request, reply.data(), 1024), c.result) << c.request;
    EXPECT_STREQ(reply.data(), "{}") << c.request;
  }
  // An image that cannot be read has no member; the other images still do.
  std::vector<char> reply(102400, 0);
  std::string missing = folder_ + "/missing";
  ASSERT_EQ(Recognize(Request({missing, region_}, "eng"), reply.data(), 102400), 0);
  Json::Value root = Parse(reply.data());
  EXPECT_FALSE(root.isMember(missing));
  EXPECT_TRUE(root.isMember(region_));
}

// A stop test that says stop at its `at`-th question, and notes when.
struct StopAt {
  using Clock = std::chrono::steady_clock;
  int at;
  int asked = 0;
  Clock::time_point said{};
  static int Check(void* context) {
    auto* test = static_cast<StopAt*>(context);
    if (++test->asked < test->at) return 0;
    if (test->asked == test->at) test->said = Clock::now();
    return 1;
  }
};

int RecognizeStoppable(const std::string& request, char* reply, int size, StopAt& stop) {
  int result = 0;
#pragma omp parallel num_threads(2)
  {
#pragma omp master
    result = OcrRecognizeCancellable(request.c_str(), reply, size, &StopAt::Check, &stop);
  }
  return result;
}

TEST_F(TessocrTest, StopTestEndsTheRecognitionOfAWholePageWithinAMoment) {
  // The whole magazine page takes Tesseract seconds. The test is asked once
  // before each image, then after every word; it says stop at its 20th
  // question, while the page's words are being read.
  std::vector<char> reply(102400, 0);
  StopAt stop{20};
  ASSERT_EQ(RecognizeStoppable(Request({kFeyn, region_}, "eng"), reply.data(), 102400, stop), -3)
      << "the page was recognised before the stop: " << reply.data();
  const auto returned = StopAt::Clock::now();
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(returned - stop.said).count(), 1000);
  EXPECT_EQ(stop.asked, 20) << "not asked again once it said stop";
  // Neither the stopped page nor the image after it has words in the reply.
  EXPECT_STREQ(reply.data(), "{}");

  // A test that never says stop changes nothing.
  std::vector<char> plain(102400, 0);
  std::vector<char> tested(102400, 0);
  StopAt never{1 << 30};
  ASSERT_EQ(Recognize(Request({region_}, "eng"), plain.data(), 102400), 0);
  EXPECT_EQ(RecognizeStoppable(Request({region_}, "eng"), tested.data(), 102400, never), 0);
  EXPECT_STREQ(tested.data(), plain.data());
  EXPECT_GT(never.asked, 1);
}

// The reply text, collected from the streamed export's pieces; `refuseAt`
// makes the writer refuse that piece (counted from 1).
struct Collected {
  std::string text;
  int pieces = 0;
  int refuseAt = 0;
  static int Write(void* context, const char* text, int length) {
    auto* into = static_cast<Collected*>(context);
    if (++into->pieces == into->refuseAt) return 1;
    into->text.append(text, static_cast<size_t>(length));
    return 0;
  }
};

int RecognizeStreamed(const std::string& request, Collected& into) {
  int result = 0;
#pragma omp parallel num_threads(2)
  {
#pragma omp master
    result = OcrRecognizeStreamed(request.c_str(), &Collected::Write, &into, nullptr, nullptr);
  }
  return result;
}

int WordCount(const Json::Value& root) {
  int words = 0;
  for (const auto& member : root) words += static_cast<int>(member.size());
  return words;
}

// The streamed reply is the one a large enough buffer gets; a buffer too
// small for every word gets the words that fit, and the result counts the
// others; a writer that cannot take the reply stops the call with -4.
TEST_F(TessocrTest, StreamedRepliesAreWholeAndShortBuffersCountWhatTheyLeaveOut) {
  const std::string request = Request({region_}, "eng");
  Collected whole;
  ASSERT_EQ(RecognizeStreamed(request, whole), 0);
  std::vector<char> buffer(1 << 20, 0);
  ASSERT_EQ(Recognize(request, buffer.data(), static_cast<int>(buffer.size())), 0);
  EXPECT_EQ(whole.text, buffer.data());
  const int words = WordCount(Parse(whole.text.c_str()));
  ASSERT_GE(words, 3);
  for (int size : {60, 120}) {
    std::vector<char> reply(static_cast<size_t>(size), 'x');
    const int leftOut = Recognize(request, reply.data(), size);
    EXPECT_GT(leftOut, 0) << size;
    EXPECT_EQ(words, leftOut + WordCount(Parse(reply.data()))) << size;
  }
  Collected refused;
  refused.refuseAt = 1;
  EXPECT_EQ(RecognizeStreamed(request, refused), -4);
}

// Each word carries the language that recognised it, by Tesseract's code:
// one member of a "+"-joined list, never the list. The data is English data
// under other names, in a folder of the test's own.
TEST_F(TessocrTest, WordsCarryTheLanguageThatRecognisedThem) {
  const std::string installed = "/usr/share/tesseract-ocr/5/tessdata/eng.traineddata";
  if (access(installed.c_str(), F_OK) != 0) GTEST_SKIP() << "no English data";
  const std::string data = folder_ + "/tessdata";
  ASSERT_EQ(mkdir(data.c_str(), 0700), 0);
  for (const char* name : {"eng", "deu", "ces"})
    ASSERT_EQ(symlink(installed.c_str(), (data + "/" + name + ".traineddata").c_str()), 0);
  struct RemoveData {
    std::string folder;
    ~RemoveData() {
      for (const char* name : {"eng", "deu", "ces"})
        std::remove((folder + "/" + name + ".traineddata").c_str());
      rmdir(folder.c_str());
    }
  } removeData{data};
  lanterntest::ScopedEnv prefix("TESSDATA_PREFIX", data.c_str());
  struct Case {
    const char* language;
    std::set<std::string> tags;
  } cases[] = {{"eng", {"eng"}}, {"cze", {"ces"}}, {"ger+eng", {"deu", "eng"}}};
  std::vector<std::string> failures;
  for (const auto& c : cases) {
    Collected reply;
    if (RecognizeStreamed(Request({region_}, c.language), reply) != 0) {
      failures.push_back(std::string(c.language) + ": not recognised");
      continue;
    }
    const Json::Value root = Parse(reply.text.c_str());
    if (root[region_].size() == 0) failures.push_back(std::string(c.language) + ": no words");
    for (const auto& word : root[region_])
      if (c.tags.count(word[0].asString()) == 0)
        failures.push_back(std::string(c.language) + ": a word tagged " + word[0].asString());
  }
  EXPECT_TRUE(failures.empty()) << failures.front();
}

// The plug-in is loaded with dlopen, where glibc makes a module's block of
// thread-local variables for each thread on its first use there, and ends
// the process when it cannot: the plug-in's module has no such block.
TEST(TessocrModuleTest, KeepsNoThreadLocalVariables) {
  Dl_info plugin = {};
  ASSERT_NE(dladdr(dlsym(RTLD_DEFAULT, "OcrRecognize"), &plugin), 0);
  ASSERT_NE(plugin.dli_fname, nullptr);
  struct Search {
    std::string module;
    bool found = false;
    bool threadLocal = false;
  } search{plugin.dli_fname};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        if (info->dlpi_name == nullptr || s->module != info->dlpi_name) return 0;
        s->found = true;
        for (int i = 0; i < info->dlpi_phnum; ++i)
          if (info->dlpi_phdr[i].p_type == PT_TLS) s->threadLocal = true;
        return 1;
      },
      &search);
  ASSERT_TRUE(search.found) << search.module;
  EXPECT_FALSE(search.threadLocal) << search.module << " has thread-local variables";
}

}  // namespace
