// Word and piece splitting of option texts.
#include <locale>
#include <new>
#include <sstream>

#include "sunder.h"

std::string GetFirstToken(const std::string& text) {
  // Formatted extraction in the classic locale: the C locale's white space
  // separates words whatever locale the process runs under.
  std::istringstream stream(text);
  stream.imbue(std::locale::classic());
  std::string word;
  stream >> word;
  // A stream that could not allocate says so only in its state: the word
  // would come out empty.
  if (stream.bad()) throw std::bad_alloc();
  return word;
}

std::vector<std::string> SplitString(const std::string& text, char delimiter) {
  std::vector<std::string> pieces;
  std::istringstream stream(text);
  std::string piece;
  while (std::getline(stream, piece, delimiter)) {
    if (!piece.empty()) pieces.push_back(GetFirstToken(piece));
  }
  if (stream.bad()) throw std::bad_alloc();
  return pieces;
}
