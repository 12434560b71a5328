// Word and piece splitting of option texts.
#include <gtest/gtest.h>

#include "sunder.h"

namespace {

TEST(SplitText, FirstToken) {
  struct Case {
    const char* text;
    const char* word;
  };
  const Case cases[] = {{"  splitbinar  x", "splitbinar"},
                        {"auto", "auto"},
                        {"", ""},
                        {" \t\n ", ""},
                        {"\tlocal;w=3", "local;w=3"}};
  for (const Case& c : cases) EXPECT_EQ(c.word, GetFirstToken(c.text)) << '"' << c.text << '"';
}

TEST(SplitText, PiecesBetweenDelimiters) {
  using Pieces = std::vector<std::string>;
  // Runs of delimiters and a trailing delimiter yield no empty pieces.
  EXPECT_EQ((Pieces{"a", "b"}), SplitString("a;;b;", ';'));
  // A piece holding only a space is kept but comes back empty, and in the next case "deskewImage
  // x" comes back as "deskewImage", so each kept piece is cut to its first whitespace-delimited
  // word.
  EXPECT_EQ((Pieces{"a", "", "b"}), SplitString("a; ;b", ';'));
  EXPECT_EQ((Pieces{"preprocOptions", "deskewImage"}), SplitString("/preprocOptions//deskewImage x/", '/'));
  EXPECT_EQ(Pieces{}, SplitString("", '/'));
}

}  // namespace
