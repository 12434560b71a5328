// The option tree of the job text: parsing, writing, key paths and readers.
#include "options.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <clocale>

#include "outside_tools.h"

namespace {

using Texts = std::vector<std::string>;

// Writing uses no spaces and ends with exactly one newline, and members are written sorted by byte
// value rather than in the order they were set.
TEST(OptionTree, WritesCompactSortedTextWithOneNewline) {
  Json::Value tree;
  SetOptionValue(tree, "preprocOptions/deskewImage", "false");
  EXPECT_EQ("{\"preprocOptions\":{\"deskewImage\":\"false\"}}\n", WriteOptions(tree));

  Json::Value ordered;
  SetOptionValue(ordered, "b", "2");
  SetOptionValue(ordered, "a", "1");
  // "B" is set last but written first, because an upper-case letter sorts before lower-case ones
  // in byte order, giving B, a, b.
  SetOptionValue(ordered, "B", "0");
  EXPECT_EQ("{\"B\":\"0\",\"a\":\"1\",\"b\":\"2\"}\n", WriteOptions(ordered));
}

TEST(OptionTree, TextsKeepUtf8AndEscapeOnlyWhatJsonNeeds) {
  Json::Value tree;
  // The title holds non-ASCII UTF-8 bytes, a quote, a backslash, a slash and a tab. In the output
  // only the quote, the backslash and the tab are escaped, while the slash and the UTF-8 bytes are
  // written as they are.
  SetOptionValue(tree, "pdfaOptions/title", "Ré\xE2\x82\xAC \"q\" \\ /\t");
  EXPECT_EQ("{\"pdfaOptions\":{\"title\":\"Ré\xE2\x82\xAC \\\"q\\\" \\\\ /\\t\"}}\n", WriteOptions(tree));
  // What was written reads back the same.
  EXPECT_EQ("Ré\xE2\x82\xAC \"q\" \\ /\t",
            GetOptionValue(ParseOptions(WriteOptions(tree)), "pdfaOptions/title", "x"));
}

TEST(OptionTree, ParsesCommentsAndTreatsBrokenTextAsEmpty) {
  // The parser accepts both line comments and block comments.
  Json::Value tree = ParseOptions("// job\n{\"a\": /* inline */ \"1\"}");
  EXPECT_EQ("1", GetOptionValue(tree, "a", "d"));
  // Empty text, a cut-off object, text that is not JSON and a missing colon each yield a tree with
  // no leaf keys, so every read of it falls back to its default.
  for (const char* text : {"", "{\"a\":", "not json", "{\"a\" \"1\"}"}) {
    Json::Value broken = ParseOptions(text);
    EXPECT_TRUE(ListOptionKeys(broken).empty()) << text;
    EXPECT_EQ("d", GetOptionValue(broken, "a", "d")) << text;
  }
}

TEST(OptionTree, ReadsTextWithDefaults) {
  // The tree holds one member of each JSON kind, so every branch of the text reader is exercised.
  Json::Value tree = ParseOptions(R"({"s":"text","e":"","n":null,"t":true,"f":false,
      "num":12,"list":["a"],"obj":{"k":"v"},"str":"x"})");
  EXPECT_EQ("text", GetOptionValue(tree, "s", "d"));
  EXPECT_EQ("", GetOptionValue(tree, "e", "d"));
  // A null member reads as absent and gives the default, whereas an empty string is a real value
  // and is returned.
  EXPECT_EQ("d", GetOptionValue(tree, "n", "d"));
  EXPECT_EQ("d", GetOptionValue(tree, "absent", "d"));
  // Booleans and numbers are given back as their text: true reads "true" and 12 reads "12".
  EXPECT_EQ("true", GetOptionValue(tree, "t", "d"));
  EXPECT_EQ("false", GetOptionValue(tree, "f", "d"));
  EXPECT_EQ("12", GetOptionValue(tree, "num", "d"));
  EXPECT_EQ("v", GetOptionValue(tree, "obj/k", "d"));
  // Paths that cross a value which is not an object find nothing.
  EXPECT_EQ("d", GetOptionValue(tree, "str/k", "d"));
  // A tree whose root is an array rather than an object also finds nothing.
  EXPECT_EQ("d", GetOptionValue(ParseOptions("[1]"), "a", "d"));
  // Lists and objects are not texts.
  EXPECT_THROW(GetOptionValue(tree, "list", "d"), Json::LogicError);
  EXPECT_THROW(GetOptionValue(tree, "obj", "d"), Json::LogicError);

  // Typed readers: an empty text reads false and 0; absent gives the default.
  EXPECT_FALSE(GetOptionValue(tree, "e", true));
  // The typed readers convert the stored text, so "" becomes 0 rather than falling back to the
  // default 7.
  EXPECT_EQ(0, GetOptionValue(tree, "e", 7));
  EXPECT_TRUE(GetOptionValue(tree, "absent", true));
  // Null counts as absent for the typed readers too, so the default 7 comes back.
  EXPECT_EQ(7, GetOptionValue(tree, "n", 7));
  EXPECT_TRUE(GetOptionValue(tree, "t", false));
  EXPECT_EQ(12, GetOptionValue(tree, "num", 0));
  EXPECT_DOUBLE_EQ(2.5, GetOptionValue(tree, "absent", 2.5));
}

TEST(OptionTree, TextConversions) {
  struct Case {
    const char* text;
    bool asBool;
    int asInt;
    double asDouble;
  };
  // Only the exact "true" and numeric text read as true, so "True", "yes" and "on" read false.
  // Numbers are read from their leading part after spaces and a sign: " -3x" gives -3, and "2.75"
  // gives 2 as an int but 2.75 as a double.
  const Case cases[] = {
      {"true", true, 0, 0.0},   {"1", true, 1, 1.0},      {"12", true, 12, 12.0},  {"0", false, 0, 0.0},
      {"True", false, 0, 0.0},  {"yes", false, 0, 0.0},   {"on", false, 0, 0.0},   {"", false, 0, 0.0},
      {"false", false, 0, 0.0}, {" -3x", true, -3, -3.0}, {"2.75", true, 2, 2.75}, {"+4", true, 4, 4.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.asBool, OptionToBool(c.text)) << '"' << c.text << '"';
    EXPECT_EQ(c.asInt, OptionToInt(c.text)) << '"' << c.text << '"';
    EXPECT_DOUBLE_EQ(c.asDouble, OptionToDouble(c.text)) << '"' << c.text << '"';
  }
}

// Under a locale that uses a decimal comma, a locale-bound conversion would stop at the point;
// here the point must still be read.
TEST(OptionTree, DoublesReadInTheCLocaleWhateverTheProcessLocale) {
  lanterntest::ScratchDir dir("optionlocale");
  lanterntest::CommaLocale locale(dir);  // builds a German locale when none is installed
  // The test is skipped rather than failed when no such locale is installed and none can be built.
  if (locale.name().empty()) GTEST_SKIP() << "no locale with a decimal comma can be had";
  EXPECT_DOUBLE_EQ(0.5, OptionToDouble("0.5"));
  EXPECT_DOUBLE_EQ(-1250.25, OptionToDouble("-1250.25"));
}

TEST(OptionTree, AppendBuildsLists) {
  Json::Value fresh;
  // Appending to an absent key creates a one-element list, and the second append extends that
  // list.
  AppendOptionValue(fresh, "inputImagePath", "a.tif");
  AppendOptionValue(fresh, "inputImagePath", "b.tif");
  EXPECT_EQ((Texts{"a.tif", "b.tif"}), GetOptionList(fresh, "inputImagePath"));
  EXPECT_EQ("{\"inputImagePath\":[\"a.tif\",\"b.tif\"]}\n", WriteOptions(fresh));

  Json::Value single;
  // A single text reads as a one-element list, and appending to it makes a two-element list with
  // the original text kept first.
  SetOptionValue(single, "inputImagePath", "a.tif");
  EXPECT_EQ((Texts{"a.tif"}), GetOptionList(single, "inputImagePath"));
  AppendOptionValue(single, "inputImagePath", "b.tif");
  EXPECT_EQ((Texts{"a.tif", "b.tif"}), GetOptionList(single, "inputImagePath"));

  Json::Value nulled = ParseOptions(R"({"x":{"l":null}})");
  // A null member is replaced by a new list holding the appended text.
  AppendOptionValue(nulled, "x/l", "c");
  EXPECT_EQ((Texts{"c"}), GetOptionList(nulled, "x/l"));
  // An absent path gives an empty list, not an error.
  EXPECT_EQ(Texts{}, GetOptionList(nulled, "x/absent"));
}

TEST(OptionTree, WritesThroughValuesThatAreNotObjects) {
  // A path through a text makes that member an object; the tree stays valid.
  Json::Value tree = ParseOptions(R"({"a":"text","k":"kept"})");
  // Writing through "a", which holds a text, replaces it with an object, and the sibling "k" is
  // kept.
  SetOptionValue(tree, "a/b", "v");
  EXPECT_EQ("{\"a\":{\"b\":\"v\"},\"k\":\"kept\"}\n", WriteOptions(tree));
  Json::Value list = ParseOptions("[\"x\"]");
  // A root that is an array is replaced by an object, and its element "x" is lost.
  AppendOptionValue(list, "l", "y");
  EXPECT_EQ("{\"l\":[\"y\"]}\n", WriteOptions(list));
  Json::Value empties;
  // An empty segment between two slashes is kept as a member with an empty name instead of being
  // skipped.
  SetOptionValue(empties, "a//b", "v");
  EXPECT_EQ("{\"a\":{\"\":{\"b\":\"v\"}}}\n", WriteOptions(empties));
}

TEST(OptionTree, LeafKeysAndPresence) {
  Json::Value tree = ParseOptions(R"({"d":"x","a":{"c":{},"b":"y"},"n":null,"l":["1"]})");
  // Only leaves are listed, sorted. The empty object "a/c" and the null "n" are left out, while
  // the list "l" counts as a leaf.
  EXPECT_EQ((Texts{"a/b", "d", "l"}), ListOptionKeys(tree));
  EXPECT_TRUE(HasOption(tree, "a/b"));
  // HasOption is true only for listed leaves: a group, an empty object and a null all report
  // absent.
  EXPECT_FALSE(HasOption(tree, "a"));
  EXPECT_FALSE(HasOption(tree, "a/c"));
  EXPECT_FALSE(HasOption(tree, "n"));

  Json::Value split = ParseOptions(R"({"splitScheme":"splitbinar","ocrProxy":null})");
  EXPECT_TRUE(HasOption(split, "splitScheme"));
  EXPECT_FALSE(HasOption(split, "ocrProxy"));
}

// The reader's report of a refused text blames memory only for a number
// that reads whole: a number that is malformed, or another fault, is the
// text's.
TEST(OptionTree, RefusalsForWantOfMemoryAreToldFromMalformedText) {
  // Only a quoted token that is itself a well-formed number, such as 17.5 or -1.25e-3, is blamed
  // on memory. Malformed numbers, other messages and empty text are not.
  const struct {
    const char* errors;
    bool memory;
  } cases[] = {
      {"* Line 1, Column 45\n  '17.5' is not a number.\n", true},
      {"* Line 3, Column 2\n  '-1.25e-3' is not a number.\n", true},
      {"* Line 1, Column 4\n  '1.2.3' is not a number.\n", false},
      {"* Line 1, Column 4\n  '1e' is not a number.\n", false},
      {"* Line 1, Column 9\n  Missing ',' or '}' in object declaration\n", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(RefusedForWantOfMemory(c.errors), c.memory) << c.errors;
}

TEST(OptionTree, Subtrees) {
  // "splitOptions" holds a text where a group would stand, to exercise reads through a value that
  // is not an object.
  Json::Value tree = ParseOptions(R"({"preprocOptions":{"deskewImage":"false"},"splitOptions":"text"})");
  Json::Value group = GetOptionSubtree(tree, "preprocOptions");
  EXPECT_EQ("false", GetOptionValue(group, "deskewImage", "true"));
  // Names are reduced to their first word and empty names dropped.
  EXPECT_EQ("false", GetOptionValue(GetOptionSubtree(tree, "/ preprocOptions x//"), "deskewImage", "true"));
  // A group that is missing comes back as a null value.
  EXPECT_TRUE(GetOptionSubtree(tree, "ocrOptions").isNull());
  // A group that is a text comes back as that text; reads through it give defaults.
  Json::Value text = GetOptionSubtree(tree, "splitOptions");
  EXPECT_EQ("text", text.asString());
  EXPECT_EQ("none", GetOptionValue(text, "splitScheme", "none"));
  // A path through the text group yields null, the same result as an absent group.
  EXPECT_TRUE(GetOptionSubtree(tree, "splitOptions/splitScheme").isNull());
  // A subtree that is a text has no leaf keys.
  EXPECT_TRUE(ListOptionKeys(text).empty());
}

}  // namespace
