// Long phoneme strings cut into pieces of at most a given number of characters.

#include <gtest/gtest.h>

#include <stdexcept>

#include "Quenvox/TTS/Shared/PhonemeChunker.hpp"

namespace quenvox {
namespace {

// Tests PhonemeChunker::chunk. It trims the text and splits it into pieces no longer than a given
// count of user-perceived characters. It prefers to cut just after a boundary punctuation mark
// within the limit, and cuts hard at the limit otherwise. Whitespace separates pieces and is
// dropped, so empty or blank text gives no pieces. A boundary mark at the very start does not make
// a piece of its own. A custom boundary set replaces the default one, and a zero limit throws
// std::invalid_argument.
TEST(PhonemeChunker, CutsAfterBreaksOrHard) {
  using Pieces = std::vector<std::string>;
  const struct {
    const char* text;
    std::size_t maxLength;
    Pieces pieces;
  } cases[] = {
      {"", 3, {}},
      {"   ", 10, {}},
      {"  abc  ", 10, {"abc"}},
      {"abc, def", 5, {"abc,", "def"}},
      {"abcdefgh", 3, {"abc", "def", "gh"}},
      {"ab.cdef", 4, {"ab.", "cdef"}},
      {"a.bcdef", 3, {"a.", "bcd", "ef"}},
      {",abcdef", 3, {",ab", "cde", "f"}},
      {"   abcdef", 3, {"abc", "def"}},
      {"ab   cd ef", 3, {"ab", "cd", "ef"}},
      {"ab\ncd\tef", 3, {"ab", "cd", "ef"}},
      {"h\xC9\x99l\xCB\x88o\xCA\x8A w\xC9\x9C\xCB\x90ld", 6, {"h\xC9\x99l\xCB\x88o\xCA\x8A", "w\xC9\x9C\xCB\x90ld"}},
      // A base letter with a combining mark is one character.
      {"e\xCC\x81" "e\xCC\x81" "e\xCC\x81" "e\xCC\x81", 2, {"e\xCC\x81" "e\xCC\x81", "e\xCC\x81" "e\xCC\x81"}},
      {"ab\xE2\x80\xA6" "cd\xE2\x80\x94" "ef", 3, {"ab\xE2\x80\xA6", "cd\xE2\x80\x94", "ef"}},
      {"x", 1, {"x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(PhonemeChunker::chunk(c.text, c.maxLength), c.pieces) << c.text;
}

TEST(PhonemeChunker, CustomBoundariesAndBadLength) {
  const PhonemeChunker::BoundarySet slash{"/"};
  // With only "/" as a boundary, the comma is an ordinary character, so "cd,e" is cut hard at
  // four.
  EXPECT_EQ(PhonemeChunker::chunk("ab/cd,ef", 4, slash), (std::vector<std::string>{"ab/", "cd,e", "f"}));
  EXPECT_EQ(PhonemeChunker::defaultBoundaryPunctuation().size(), 8u);
  EXPECT_THROW(PhonemeChunker::chunk("abc", 0), std::invalid_argument);
}

}  // namespace
}  // namespace quenvox
