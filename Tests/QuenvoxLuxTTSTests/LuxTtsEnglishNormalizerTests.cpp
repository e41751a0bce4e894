// The LuxTTS English normaliser: the character map, abbreviations and number passes as one
// table of cases (spaces folded, since the converter folds them too), cardinals and ordinals,
// and numbers that do not fit.

#include <gtest/gtest.h>

#include <limits>

#include "Quenvox/TTS/LuxTts/G2p/LuxTtsEnglishNormalizer.hpp"
#include "Quenvox/TTS/LuxTts/LuxTtsError.hpp"
#include "Support/ExpectError.hpp"

namespace quenvox {
namespace luxttsnormalizertests {

namespace N = LuxTtsEnglishNormalizer;

// Collapses runs of spaces into one and drops leading and trailing spaces, so "  a  b " becomes "a
// b"; only ' ' is folded, not tabs or other whitespace.
std::string luxFolded(std::string text) {
  std::string out;
  for (const char c : text) {
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

TEST(LuxTtsEnglishNormalizerTest, TableOfCases) {
  // Four-digit numbers vary by case: 1900 is "nineteen hundred", 1905 and 1001 use "oh", 2000 to
  // 2009 and round thousands are read as thousands, and 2019 is read as two pairs; a digit run too
  // long for int64 becomes "zero".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1,000", "one thousand"},
      {"1,234,567", "one million, two hundred thirty-four thousand, five hundred sixty-seven"},
      {"$1.50", "one dollar, fifty cents"},
      {"$2", "two dollars"},
      {"$.5", "five cents"},
      {"$0", "zero dollars"},
      {"$1.2.3", "one point two . three dollars"},
      {"\u00A35", "five pounds"},
      {"1/2", "one half"},
      {"3/4", "three quarters"},
      {"5/8", "five eighth"},
      {"3.14", "three point fourteen"},
      {"50%", "fifty percent"},
      {"21st", "twenty-first"},
      {"12th", "twelfth"},
      {"100th", "one hundredth"},
      {"1900", "nineteen hundred"},
      {"1905", "nineteen oh five"},
      {"1999", "nineteen ninety-nine"},
      {"2000", "two thousand"},
      {"2005", "two thousand five"},
      {"2019", "twenty nineteen"},
      {"1001", "ten oh one"},
      {"1000", "one thousand"},
      {"3000", "three thousand"},
      {"101", "one hundred one"},
      {"0", "zero"},
      {"Dr. Smith", "doctor. Smith"},
      {"ST", "saint"},
      {"St", "saint"},
      {"1st", "first"},
      {"12345678901234567890", "zero"},
      {"Mrs. and Mr. Lt. Col. etc btw", "misess. and mister. lieutenant. colonel. et cetera by the way"},
      {"The 3rd meeting starts at 10.", "The third meeting starts at ten ."},
      {"Hi\uFF0C you\u3002 \u201Cyes\u201D \u2018no\u2019 wait... \u22EF \u00B7\u00B7\u00B7 \u30FB\u30FB\u30FB",
       "Hi, you. \"yes\" 'no' wait\u2026 \u2026 \u2026 \u2026"},
      {"\uFF01\uFF1F\uFF1B\uFF1A\u3001", "!?;:,"},
      {"1000000000000000", "one thousand trillion"},
  };
  // Output is folded before comparing, so only word content and punctuation decide each case.
  for (const auto& [input, expected] : cases) EXPECT_EQ(luxFolded(N::normalize(input)), expected) << input;
}

TEST(LuxTtsEnglishNormalizerTest, CardinalsAndOrdinals) {
  // Negative numbers get "minus" before the words for their magnitude.
  EXPECT_EQ(N::cardinalWords(-42), "minus forty-two");
  // There is no scale word above trillion, so the leading groups of int64 max stack up as "nine
  // million, … thousand, three hundred seventy-two trillion", just as 10^15 reads "one thousand
  // trillion".
  EXPECT_EQ(N::cardinalWords(std::numeric_limits<std::int64_t>::max()),
            "nine million, two hundred twenty-three thousand, three hundred seventy-two trillion, thirty-six billion, "
            "eight hundred fifty-four million, seven hundred seventy-five thousand, eight hundred seven");
  // The most negative number has no positive counterpart: refused, not negated.
  const auto error = testsupport::expectError<LuxTtsError>([] { N::cardinalWords(std::numeric_limits<std::int64_t>::min()); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), LuxTtsError::Kind::tokenizerFailed);

  // The number is read from the digits alone, so the suffix does not have to fit it ("2th" gives
  // "second"); text with no digits, or digits that do not fit, comes back unchanged.
  EXPECT_EQ(N::ordinalWords("2th"), "second");
  EXPECT_EQ(N::ordinalWords("th"), "th");
  EXPECT_EQ(N::ordinalWords("99999999999999999999th"), "99999999999999999999th");
  // Only the last word becomes ordinal: "twenty" → "twentieth", and after a hyphen "one" →
  // "first".
  EXPECT_EQ(N::ordinalize("twenty"), "twentieth");
  EXPECT_EQ(N::ordinalize("twenty-one"), "twenty-first");
  EXPECT_EQ(N::ordinalize("one hundred"), "one hundredth");
}

}  // namespace luxttsnormalizertests
}  // namespace quenvox
