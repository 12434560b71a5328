// The OCR bridge: plug-in names, the request, reading the reply, region
// files, and a whole round through a stand-in and through the Tesseract
// plug-in.
#include "ocrhelper.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "bix_file.h"
#include "imgaccess.h"
#include "utilities.h"

using Quire::OcrHelper;
using Quire::OcrOffset;
using Quire::OcrWord;

namespace {

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

bool Parse(const std::string& text, Json::Value& value) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  return reader->parse(text.data(), text.data() + text.size(), &value, &errors);
}

Json::Value Options(const std::string& proxy, const std::string& language = "") {
  Json::Value group(Json::objectValue);
  group["ocrProxy"] = proxy;
  if (!language.empty()) group["language"] = language;
  return group;
}

TEST(OcrHelperTest, OnlyBareFileNamesNamePlugins) {
  EXPECT_EQ(
      Quire::OcrPluginCandidates("/opt/q/lib/", "tessocr"),
      (std::vector<std::string>{"/opt/q/lib/tessocr", "/opt/q/lib/libtessocr.so", "/opt/q/lib/tessocr.so"}));
  for (const char* name : {"", ".", "..", "../evil", "/usr/lib/libevil.so", "sub/x", "..\\x"})
    EXPECT_TRUE(Quire::OcrPluginCandidates("/opt/q/lib/", name).empty()) << name;
}

TEST(OcrHelperTest, RequestIsCompactJsonInKeyOrder) {
  EXPECT_EQ(Quire::MakeOcrRequest({"/tmp/quireA", "/tmp/quireB"}, "ger"),
            "{\"imagePath\":[\"/tmp/quireA\",\"/tmp/quireB\"],\"language\":\"ger\"}\n");
  EXPECT_EQ(Quire::MakeOcrRequest({}, "eng"), "{\"imagePath\":[],\"language\":\"eng\"}\n");
}

TEST(OcrHelperTest, ReplyBecomesWordsInPagePixels) {
  const std::vector<std::string> files = {"/t/a", "/t/b"};
  const std::vector<OcrOffset> offsets = {{120, 900}, {0, 0}};
  struct Case {
    const char* reply;
    std::vector<OcrWord> words;
  } cases[] = {
      {R"({"/t/a":[["eng",[10,5,60,25,18],"Hello"]]})", {{"Hello", "eng", 130, 905, 180, 925, 18}}},
      {R"({"/t/b":[["fra",[1.5,2,3,4,5],"été"]], "/t/other":[["eng",[1,1,1,1,1],"x"]]})",
       {{"été", "fra", 1.5f, 2, 3, 4, 5}}},
      // Two or four members, or a box that is no list, are no word.
      {R"({"/t/b":[["eng",[1,2,3,4,5]], ["eng",[1,2,3,4,5],"a","b"], ["eng",7,"c"], "d",
                   ["eng",[1,2,3,4,5],"ok"]]})",
       {{"ok", "eng", 1, 2, 3, 4, 5}}},
      // Missing, null and false values are 0, true is 1; null texts are empty.
      {R"({"/t/b":[[null,[1,2,3,4],true], ["eng",null,false], ["eng",[null,true,false],"z"]]})",
       {{"true", "", 1, 2, 3, 4, 0}, {"false", "eng", 0, 0, 0, 0, 0}, {"z", "eng", 0, 1, 0, 0, 0}}},
      // Comments are read over.
      {"{/* one */ \"/t/b\": [[\"eng\", [1,2,3,4,5], \"c\"]]}", {{"c", "eng", 1, 2, 3, 4, 5}}},
      {"{}", {}},
      {R"({"/t/a":{"x":1}, "/t/b":"words"})", {}},
      {"[]", {}},
      {"not json", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    std::vector<OcrWord> words = Quire::ParseOcrReply(c.reply, files, offsets);
    ASSERT_EQ(words.size(), c.words.size());
    for (size_t i = 0; i < words.size(); ++i) {
      EXPECT_EQ(words[i].text, c.words[i].text);
      EXPECT_EQ(words[i].language, c.words[i].language);
      EXPECT_FLOAT_EQ(words[i].x0, c.words[i].x0);
      EXPECT_FLOAT_EQ(words[i].y0, c.words[i].y0);
      EXPECT_FLOAT_EQ(words[i].x1, c.words[i].x1);
      EXPECT_FLOAT_EQ(words[i].y1, c.words[i].y1);
      EXPECT_FLOAT_EQ(words[i].height, c.words[i].height);
    }
  }
}

// What of a reply cannot be read is left out and said, however the reply
// goes wrong; the words that can be read are kept.
TEST(OcrHelperTest, WhatAReplyCannotReadIsSaid) {
  const std::vector<std::string> files = {"/t/a"};
  const std::vector<OcrOffset> offsets = {{0, 0}};
  const std::string deep = "{\"/t/a\":" + std::string(2000, '[') + std::string(2000, ']') + "}";
  struct Case {
    std::string reply;
    size_t words;
    const char* said;
  } cases[] = {
      {R"({"/t/a":[["eng",[1,2,3,4,5],"ok"]]})", 1, ""},
      {R"({"/t/a":[["eng",[1,2,3,4,5],"ok"]], "/t/b":[]})", 1,
       "it holds words for 1 image that the request did not name"},
      {R"({"/t/a":[["eng",[1,2,3,4,5],"ok"])", 0, "it is not JSON"},
      {"", 0, "it is empty"},
      {R"({"/t/a":[["eng",[1,2,3,4,5],"\ud800"]]})", 0, "it is not JSON"},
      {"[1]", 0, "it is not a JSON object"},
      {R"({"/t/a":{"w":1}})", 0, "its words for the image are not a list"},
      {deep, 0, "its values nest deeper than the JSON reader goes"},
      // A text where a number belongs, a list where a text belongs, a NUL
      // in a text, a word of the wrong form.
      {R"({"/t/a":[["eng",["1",2,3,4,5],"x"], ["eng",[1,2,3,4,5],["x"]], ["eng",[1,2,3,4,5],"a\u0000b"],
                   [{},[1,2,3,4,5],"y"], "z", ["eng",[1,2,3,4,5],"ok"]]})",
       1, "5 of its 6 words are not a language, a box of numbers and a text free of NUL characters"},
      {R"({"/t/a":[["eng",7,"c"]], "/t/c":1, "/t/d":2})", 0,
       "it holds words for 2 images that the request did not name; 1 of its 1 word is not a language, a box "
       "of numbers and a text free of NUL characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.substr(0, 80));
    Quire::OcrReplyFaults faults;
    EXPECT_EQ(c.words, Quire::ParseOcrReply(c.reply, files, offsets, &faults).size());
    EXPECT_EQ(c.said, Quire::DescribeOcrReplyFaults(faults));
  }
  // Coordinates beyond a float's range become infinities, which the writer
  // refuses, rather than a conversion without a defined result.
  const std::vector<OcrWord> far =
      Quire::ParseOcrReply(R"({"/t/a":[["eng",[1e300,-1e300,3,4,5],"x"]]})", files, offsets);
  ASSERT_EQ(1u, far.size());
  EXPECT_TRUE(std::isinf(far[0].x0) && far[0].x0 > 0);
  EXPECT_TRUE(std::isinf(far[0].y0) && far[0].y0 < 0);
}

// A reply cut off inside its text is closed after its last whole word.
TEST(OcrHelperTest, CutReplyIsClosedAfterItsLastWholeWord) {
  struct Case {
    const char* cut;
    const char* closed;
  } cases[] = {
      {R"({"/t/a":[["eng",[1,2,3,4,5],"one"],["eng",[1,2,3,4,5],"tw)",
       R"({"/t/a":[["eng",[1,2,3,4,5],"one"]]})"},
      {R"({"/t/a":[["eng",[1,2,3,4,5],"o]n\"e"],["eng",[1,2)", R"({"/t/a":[["eng",[1,2,3,4,5],"o]n\"e"]]})"},
      {R"({"/t/a":[["eng",[1,2,3,4,5],"one"]],"/t/b":[["e)", R"({"/t/a":[["eng",[1,2,3,4,5],"one"]]})"},
      {R"({"/t/a":[["eng",[1,2,3,4)", ""},
      {R"({"/t/a)", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.closed, Quire::CloseCutReply(c.cut)) << c.cut;
}

TEST(OcrHelperTest, LanguageTable) {
  struct Case {
    const char* code;
    int index;
  } cases[] = {{"bul", 0},
               {"eng", 4},
               {"ger", 7},
               {"rum", 15},
               {"ukr", 21},
               {"ENG", -1},
               {"", -1},
               {"osd", -1},
               // Tesseract's codes of the table's languages.
               {"ces", 1},
               {"nld", 3},
               {"deu", 7},
               {"ron", 15},
               // A "+"-joined list: its first member that the table knows.
               {"eng+fra", 4},
               {"xyz+deu+eng", 7},
               {"osd+", -1},
               {"+", -1},
               {"+rus", 16}};
  for (const Case& c : cases) EXPECT_EQ(Quire::GetOcrLanguageIndex(c.code), c.index) << c.code;
}

// The stand-in plug-in beside the library: the test sets its reply and
// reads the request it received.
class CannedPlugin {
 public:
  CannedPlugin() {
    std::string path = GetModuleDirectory() + "libcannedocr.so";
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) return;
    setReply_ = reinterpret_cast<void (*)(const char*, int)>(dlsym(handle_, "CannedOcrSetReply"));
    lastRequest_ = reinterpret_cast<const char* (*)()>(dlsym(handle_, "CannedOcrLastRequest"));
  }
  ~CannedPlugin() {
    if (handle_) dlclose(handle_);
  }
  bool loaded() const { return setReply_ && lastRequest_; }
  void setReply(const char* reply, int fill = 0) { setReply_(reply, fill); }
  std::string lastRequest() const { return lastRequest_(); }

 private:
  void* handle_ = nullptr;
  void (*setReply_)(const char*, int) = nullptr;
  const char* (*lastRequest_)() = nullptr;
};

// An 8-bit grey image filled with one value.
struct GreyImage {
  GreyImage(int width, int height, uint8_t value) {
    ImgSetup(&image, width, height, 1, TYP_UINT8, 0, 1);
    for (int y = 0; y < height; ++y)
      std::memset(static_cast<uint8_t*>(image.pixels) + y * image.stride, value, width);
  }
  ~GreyImage() { ImgFree(&image); }
  BixImg image = {};
};

TEST(OcrHelperTest, PluginLoadingFollowsTheName) {
  struct Case {
    const char* proxy;
    bool ready;
  } cases[] = {{"cannedocr", true},       {"libcannedocr.so", true},   {"cannedocr.so", false},
               {"no-such-plugin", false}, {"../lib/cannedocr", false}, {"", false}};
  for (const Case& c : cases) EXPECT_EQ(OcrHelper(Options(c.proxy)).isReady(), c.ready) << c.proxy;
}

TEST(OcrHelperTest, RoundThroughAPluginWithRegionFiles) {
  CannedPlugin plugin;
  ASSERT_TRUE(plugin.loaded());
  std::vector<std::string> files;
  {
    OcrHelper bridge(Options("cannedocr", "ger"));
    ASSERT_TRUE(bridge.isReady());
    GreyImage first(40, 20, 0), second(30, 10, 255);
    bridge.addRegion(&first.image, {120, 900});
    bridge.addRegion(&second.image, {7, 8});
    plugin.setReply(R"({"@0@":[["ger",[10,5,60,25,18],"Wort"]],"@1@":[["ger",[1,1,2,2,3],"zwei"]]})");
    bridge.recognize();

    // The request names both region files in order; they are TIFF files of
    // the regions, in the temporary folder, named "quire...".
    Json::Value request;
    std::string text = plugin.lastRequest();
    ASSERT_FALSE(text.empty());
    ASSERT_TRUE(Parse(text, request));
    for (const auto& path : request["imagePath"]) files.push_back(path.asString());
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(text, Quire::MakeOcrRequest(files, "ger"));
    for (const std::string& file : files) {
      EXPECT_EQ(GetFileName(file).rfind("quire", 0), 0u) << file;
      EXPECT_EQ(ImgFileDetectFormat(file.c_str()), FILEFMT_TIFF) << file;
    }
    Quire::BixImgAccess region(files[1], 0);
    ASSERT_NE(region.image(), nullptr);
    EXPECT_EQ(region.image()->width, 30);

    std::vector<OcrWord> words = bridge.words();
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0].text, "Wort");
    EXPECT_FLOAT_EQ(words[0].x0, 130);
    EXPECT_FLOAT_EQ(words[0].y0, 905);
    EXPECT_FLOAT_EQ(words[0].x1, 180);
    EXPECT_FLOAT_EQ(words[0].y1, 925);
    EXPECT_FLOAT_EQ(words[0].height, 18);
    EXPECT_FLOAT_EQ(words[1].x0, 8);

    // clear removes the files and keeps the words until the next round.
    bridge.clear();
    for (const std::string& file : files) EXPECT_FALSE(Exists(file)) << file;
    EXPECT_EQ(bridge.words().size(), 2u);

    // The last page's regions are removed by the destructor.
    bridge.addRegion(&first.image, {0, 0});
    plugin.setReply("{}");
    bridge.recognize();
    EXPECT_TRUE(bridge.words().empty());
    request.clear();
    ASSERT_TRUE(Parse(plugin.lastRequest(), request));
    files = {request["imagePath"][0].asString()};
    EXPECT_TRUE(Exists(files[0]));
  }
  EXPECT_FALSE(Exists(files[0]));
}

TEST(OcrHelperTest, UnterminatedReplyIsCutInsideTheBuffer) {
  CannedPlugin plugin;
  ASSERT_TRUE(plugin.loaded());
  OcrHelper bridge(Options("cannedocr"));
  GreyImage region(8, 8, 128);
  bridge.addRegion(&region.image, {0, 0});
  plugin.setReply("", 1);  // every one of the 102400 bytes set, no NUL
  bridge.recognize();
  EXPECT_TRUE(bridge.words().empty());
  EXPECT_EQ(bridge.unreadable(),
            "it is cut off at the end of the 102400 bytes it may take: the text layer keeps the 0 whole words "
            "before the cut");
  EXPECT_FALSE(bridge.replyFilled());  // said once, as cut
  plugin.setReply("{}");
}

// The stand-in reads each region it is given, as a real plug-in does, and
// finds no words in one it cannot read: a region file cut short (a save
// that failed writes no directory, which comes last) or empty.
TEST(OcrHelperTest, StandInFindsNoWordsInARegionItCannotRead) {
  CannedPlugin plugin;
  ASSERT_TRUE(plugin.loaded());
  OcrHelper bridge(Options("cannedocr"));
  GreyImage region(8, 8, 128);
  for (int i = 0; i < 3; ++i) bridge.addRegion(&region.image, {0, 0});
  plugin.setReply("{}");
  bridge.recognize();
  Json::Value request;
  ASSERT_TRUE(Parse(plugin.lastRequest(), request));
  ASSERT_EQ(request["imagePath"].size(), 3u);
  ASSERT_EQ(0, truncate(request["imagePath"][1].asCString(), 8));
  ASSERT_EQ(0, truncate(request["imagePath"][2].asCString(), 0));
  plugin.setReply(R"({"@0@":[["eng",[1,1,2,2,3],"whole"]],"@1@":[["eng",[1,1,2,2,3],"cut"]],)"
                  R"("@2@":[["eng",[1,1,2,2,3],"empty"]]})");
  bridge.recognize();
  const std::vector<OcrWord> words = bridge.words();
  ASSERT_EQ(words.size(), 1u);
  EXPECT_EQ(words[0].text, "whole");
  plugin.setReply("{}");
}

TEST(OcrHelperTest, TesseractFindsTheWordsOfAScannedPage) {
  Quire::BixImgAccess page(std::string(LANTERN_TESTDATA) + "/scans/feyn.tif", 0);
  ASSERT_NE(page.image(), nullptr);
  OcrHelper bridge(Options("tessocr"));
  ASSERT_TRUE(bridge.isReady());
  // The title block, handed over as a region at its place on the page.
  BixImg title = {};
  ASSERT_EQ(ImgViewRegion(&title, page.image(), 400, 400, 1500, 400, 1), 0);
  bridge.addRegion(&title, {400, 400});
  // From a thread of a parallel team, as the page loop calls it: Tesseract's
  // own parallel loops then stay on this thread.
#pragma omp parallel num_threads(2)
  {
#pragma omp master
    bridge.recognize();
  }

  struct Expected {
    const char* text;
    int left, top, right, bottom;  // where a reader sees the word on the page
  } expected[] = {
      {"MEMORIES", 707, 460, 1394, 578}, {"RICHARD", 503, 611, 1115, 728}, {"FEYNMAN", 1168, 622, 1806, 741}};
  std::vector<OcrWord> words = bridge.words();
  for (const Expected& e : expected) {
    auto it = std::find_if(words.begin(), words.end(), [&](const OcrWord& w) { return w.text == e.text; });
    ASSERT_NE(it, words.end()) << e.text;
    EXPECT_EQ(it->language, "eng");
    EXPECT_NEAR(it->x0, e.left, 12) << e.text;
    EXPECT_NEAR(it->x1, e.right, 12) << e.text;
    EXPECT_NEAR(it->y0, (e.top + e.bottom) / 2.0, 12) << e.text;
    EXPECT_NEAR(it->y1, (e.top + e.bottom) / 2.0, 12) << e.text;
    EXPECT_NEAR(it->height, e.bottom - e.top, 12) << e.text;
  }
}

}  // namespace
