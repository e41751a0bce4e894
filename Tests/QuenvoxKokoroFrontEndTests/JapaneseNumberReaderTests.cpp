// Japanese number readings: units, sound changes, the thousand that reads いっせん inside a
// larger number, empty ten-thousand groups, zeros and digit-by-digit reading from ten digits.

#include <gtest/gtest.h>

#include "Quenvox/TTS/ZoruviVov/G2P/Japanese/JapaneseNumberReader.hpp"

namespace {

using quenvox::JapaneseNumberReader::hiragana;

TEST(JapaneseNumberReaderTest, ReadsNumbersUpToNineDigitsWithTheirUnitsAndSoundChanges) {
  // Leading zeros vanish ("007" reads なな), an all-zero string reads ゼロ once, and commas are
  // skipped. The last case has 13 characters counting its commas, so it falls into digit-by-digit
  // reading.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", ""},
      {"0", "ゼロ"},
      {"000", "ゼロ"},
      {"05", "ご"},
      {"007", "なな"},
      {"7", "なな"},
      {"10", "じゅう"},
      {"11", "じゅういち"},
      {"20", "にじゅう"},
      {"25", "にじゅうご"},
      {"101", "ひゃくいち"},
      {"110", "ひゃくじゅう"},
      {"300", "さんびゃく"},
      {"600", "ろっぴゃく"},
      {"800", "はっぴゃく"},
      {"900", "きゅうひゃく"},
      {"1000", "せん"},
      {"1,000", "せん"},
      {"1001", "せんいち"},
      {"1010", "せんじゅう"},
      {"2024", "にせんにじゅうよん"},
      {"3000", "さんぜん"},
      {"6000", "ろくせん"},
      {"8000", "はっせん"},
      {"10000", "いちまん"},
      {"11000", "いちまんいっせん"},
      {"12345", "いちまんにせんさんびゃくよんじゅうご"},
      {"1000000", "ひゃくまん"},
      {"10000000", "いっせんまん"},
      {"100000000", "いちおく"},
      {"200000000", "におく"},
      {"200000001", "におくいち"},
      {"200010000", "におくいちまん"},
      {"300000000", "さんおく"},
      {"123456789", "いちおくにせんさんびゃくよんじゅうごまんろくせんななひゃくはちじゅうきゅう"},
      {"1,234,567,890", "いちにさんよんごろくななはちきゅうゼロ"},
  };
  // Each mismatch prints its input string, so a failing case names itself.
  for (const auto& [digits, reading] : cases) EXPECT_EQ(hiragana(digits), reading) << digits;
}

TEST(JapaneseNumberReaderTest, TenOrMoreCharactersAreReadOneByOneWithoutUnits) {
  // Every digit in its place, the 4 included.
  EXPECT_EQ(hiragana("2468013579"), "によんろくはちゼロいちさんごななきゅう");
  // Ten zeros are read one by one, unlike "000", which collapses to a single ゼロ.
  EXPECT_EQ(hiragana("0000000000"), "ゼロゼロゼロゼロゼロゼロゼロゼロゼロゼロ");
  // The point counts toward the ten characters and is read as てん between digits.
  EXPECT_EQ(hiragana("12345678.9"), "いちにさんよんごろくななはちてんきゅう");
}

}  // namespace
