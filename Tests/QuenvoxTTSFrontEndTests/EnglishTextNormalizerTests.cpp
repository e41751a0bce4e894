// English running text with its numbers read as words, pass by pass, and the initialism rules.

#include <gtest/gtest.h>

#include "Quenvox/TTS/Shared/EnglishInitialisms.hpp"
#include "Quenvox/TTS/Shared/EnglishTextNormalizer.hpp"

namespace quenvox {
namespace {

// The cases cover each rule. Times with an a.m. or p.m. marker are read with "oh" for single-digit
// minutes and "o'clock" for zero. Bare times and hour 13 stay as written. Years are read in pairs,
// except 2000 to 2009 and round hundreds. "1,000" is untouched, and decades take "s". Decimals are
// read digit by digit after "point", unless there is a second dot. Ordinals convert only with the
// right suffix, and leading zeros are spelled digit by digit. Digits joined to letters and a
// 20-digit number stay as they are, and non-ASCII or invalid bytes around them pass through.
TEST(EnglishTextNormalizer, SpellsNumbersInRunningText) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"Room 101 opens at 9:05 a.m. on the 3rd", "Room one hundred one opens at nine oh five a m on the third"},
      {"In 1999 I paid 1,000 dollars", "In nineteen ninety nine I paid 1,000 dollars"},
      {"5:30 PM", "five thirty p m"},
      {"10:05am", "ten oh five a m"},
      {"12:00 a.m.", "twelve o'clock a m"},
      {"5:30", "5:30"},
      {"13:30pm", "13:30pm"},
      {"the 90s", "the nineties"},
      {"1990s", "nineteen nineties"},
      {"'80s", "eighties"},
      {"2000s", "two thousands"},
      {"1800s", "eighteen hundreds"},
      {"the 00s", "the 00s"},
      {"3.14", "three point one four"},
      {"0.5", "zero point five"},
      {"3.14.1", "3.14.1"},
      {"21st", "twenty first"},
      {"112th", "one hundred twelfth"},
      {"1th 2rd 11st", "1th 2rd 11st"},
      {"007", "zero zero seven"},
      {"05", "zero five"},
      {"0999", "zero nine nine nine"},
      {"0", "zero"},
      {"2024", "twenty twenty four"},
      {"2005", "two thousand five"},
      {"2100", "two thousand one hundred"},
      {"42", "forty two"},
      {"mp3 3D x2 4K", "mp3 3D x2 4K"},
      {"99999999999999999999 items", "99999999999999999999 items"},
      {"\xC3\xA9t\xC3\xA9 7", "\xC3\xA9t\xC3\xA9 seven"},
      {"\xFF 7 \xFE", "\xFF seven \xFE"},
  };
  for (const auto& c : cases) EXPECT_EQ(EnglishTextNormalizer::normalize(c.text), c.expected) << c.text;
}

// Without digits nothing is rewritten, not even "a.m." or bytes that are not valid UTF-8.
TEST(EnglishTextNormalizer, TextWithoutDigitsComesBackByteForByte) {
  const std::string texts[] = {"", "Hello, world!", "caf\xC3\xA9 \xF0\x9F\x98\x80 a.m.", "broken \xFF utf"};
  for (const std::string& text : texts) EXPECT_EQ(EnglishTextNormalizer::normalize(text), text);
}

TEST(EnglishInitialisms, CandidatesAndOverrides) {
  // Candidates are two to five ASCII capital letters; empty, one letter, six letters, dots,
  // lowercase, a non-ASCII capital and a digit are all refused.
  for (const char* word : {"US", "FBI", "NASA", "ABCDE"}) EXPECT_TRUE(EnglishInitialisms::isCandidate(word)) << word;
  for (const char* word : {"", "A", "ABCDEF", "U.S.", "Ab", "\xC3\x89U", "A1"})
    EXPECT_FALSE(EnglishInitialisms::isCandidate(word)) << word;
  // The override set has exactly two entries, and lookup is case-sensitive.
  const auto& overrides = EnglishInitialisms::letterNameOverrides();
  EXPECT_EQ(overrides.size(), 2u);
  EXPECT_TRUE(overrides.contains("US"));
  EXPECT_TRUE(overrides.contains("AI"));
  EXPECT_FALSE(overrides.contains("us"));
}

}  // namespace
}  // namespace quenvox
