/*
 * Checks the shared recognition helpers against fixed examples: encoder frame counts and sample
 * limits, sentence-final punctuation in a vocabulary, the language list and its scripts, script
 * detection in text, script-filtered choice among top-k candidates, and edit distances. The cases
 * pin edge behaviour such as empty input, non-finite logits, invalid UTF-8 and canonically equal
 * characters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Quenvox/Shared/ASRConstants.hpp"
#include "Quenvox/Shared/Language.hpp"
#include "Quenvox/Shared/StringUtils.hpp"
#include "Quenvox/Shared/TokenLanguageFilter.hpp"

namespace {

namespace ASRConstants = quenvox::ASRConstants;
using quenvox::Language;
using quenvox::Script;
using quenvox::TokenLanguageFilter;

// Boundary marker that the vocabulary entries below carry as a prefix.
const std::string kBoundary = "\u2581";

TEST(ASRConstants, FrameGeometry) {
  // Frames are the ceiling of samples over 1280: 1280 gives 1, 1281 gives 2, and 240000 / 1280 =
  // 187.5 rounds up to 188.
  const std::pair<std::int64_t, std::int64_t> frames[] = {{0, 0}, {1, 1}, {1280, 1}, {1281, 2}, {240000, 188}};
  for (const auto& [samples, expected] : frames) EXPECT_EQ(ASRConstants::calculateEncoderFrames(samples), expected);
  // Both results are 0.3 s of audio at the given rate: 16000 × 0.3 = 4800 and 44100 × 0.3 = 13230.
  EXPECT_EQ(ASRConstants::minimumRequiredSamples(16000), 4800);
  EXPECT_EQ(ASRConstants::minimumRequiredSamples(44100), 13230);
  EXPECT_EQ(ASRConstants::samplesPerEncoderFrame, ASRConstants::melHopSize * ASRConstants::encoderSubsampling);
  // The model's limit is 15 seconds at its sample rate.
  EXPECT_EQ(ASRConstants::maxModelSamples, ASRConstants::sampleRate * 15);
  EXPECT_EQ(ASRConstants::sentenceFinalPunctuation().size(), 6u);
}

TEST(ASRConstants, FindsSentenceFinalPunctuationTokens) {
  const std::unordered_map<int, std::string> vocabulary = {
      {1, kBoundary + "."}, {2, kBoundary + kBoundary + "."}, {3, " !"}, {4, "\uFF1F"}, {5, "a."},
      {6, "..."},           {7, kBoundary},                   {8, ""},   {9, "\u3002"}, {10, "  ?"}};
  // One leading boundary or one space before the mark is accepted (ids 1 and 3), but a doubled
  // prefix is not (2 and 10). A letter before the mark, a run of marks, a bare boundary and an
  // empty entry are rejected, while the single-character marks 4 and 9 pass.
  EXPECT_EQ(ASRConstants::punctuationTokenIds(vocabulary), (std::set<int>{1, 3, 4, 9}));
}

TEST(Language, CodesAndScripts) {
  ASSERT_EQ(quenvox::allLanguages().size(), 28u);
  EXPECT_EQ(quenvox::allLanguages().front(), Language::english);
  EXPECT_EQ(quenvox::allLanguages().back(), Language::greek);
  // Every language must come back from its own raw value.
  for (auto language : quenvox::allLanguages()) {
    EXPECT_EQ(quenvox::languageFromRawValue(quenvox::rawValue(language)), language);
  }
  EXPECT_EQ(quenvox::languageFromRawValue("sr"), Language::serbian);
  EXPECT_EQ(quenvox::script(Language::serbian), Script::cyrillic);
  EXPECT_EQ(quenvox::script(Language::greek), Script::greek);
  EXPECT_EQ(quenvox::script(Language::maltese), Script::latin);
  // Lookup is case-sensitive, so an uppercase code finds no language.
  EXPECT_EQ(quenvox::languageFromRawValue("EN"), std::nullopt);
  EXPECT_EQ(quenvox::languageFromRawValue(""), std::nullopt);
}

TEST(Language, TellsWhichScriptATextIsWrittenIn) {
  const struct {
    std::string text;
    bool latin, cyrillic, greek;
  } cases[] = {
      {"", true, true, true},
      {"12, 3!", true, true, true},
      {"hello", true, false, false},
      {"caf\u00E9 e\u0301", true, false, false},
      {"\u03B1\u0301", false, false, true},  // combining marks are in the Greek range, not the Cyrillic
      {"\u043F\u0440\u0438\u0432\u0435\u0442", false, true, false},
      {"\u03B3\u03B5\u03B9\u03AC", false, false, true},
      {"\u1F00", false, false, true},
      {"tab\there", false, false, false},
      {"\u0085", false, false, false},
      {"\xFF", false, false, false},  // invalid UTF-8
  };
  // Text with no letters counts as written in every script, while a tab, a control character or
  // invalid bytes count as none. A Latin letter with a combining accent stays Latin.
  for (const auto& c : cases) {
    EXPECT_EQ(quenvox::isWritten(c.text, Script::latin), c.latin) << c.text;
    EXPECT_EQ(quenvox::isWritten(c.text, Script::cyrillic), c.cyrillic) << c.text;
    EXPECT_EQ(quenvox::isWritten(c.text, Script::greek), c.greek) << c.text;
  }
}

TEST(TokenLanguageFilter, PicksTheBestTokenOfThePreferredScript) {
  const std::unordered_map<int, std::string> vocabulary = {
      {10, kBoundary + "\u043F\u0440\u0438"}, {11, kBoundary + "the"}, {12, kBoundary}, {13, "\u03B1"}, {14, "and"}};

  // Id 10 is Cyrillic and skipped, so 11 wins, but the softmax still spans both logits: e^2 / (e^5
  // + e^2) = e^-3 / (1 + e^-3), about 0.047.
  auto choice = TokenLanguageFilter::filterTopK({10, 11}, {5, 2}, vocabulary, Script::latin);
  ASSERT_TRUE(choice);
  EXPECT_EQ(choice->tokenId, 11);
  EXPECT_NEAR(choice->probability, std::exp(-3.0) / (1 + std::exp(-3.0)), 1e-6);

  // No candidate of the script, no candidates at all, or ids missing from the vocabulary each give
  // no choice.
  EXPECT_FALSE(TokenLanguageFilter::filterTopK({10}, {5}, vocabulary, Script::latin));
  EXPECT_FALSE(TokenLanguageFilter::filterTopK({}, {}, vocabulary, Script::latin));
  EXPECT_FALSE(TokenLanguageFilter::filterTopK({11}, {1}, {}, Script::latin));
  for (auto script : {Script::latin, Script::cyrillic, Script::greek}) {
    // A bare boundary token passes for every script.
    EXPECT_EQ(TokenLanguageFilter::filterTopK({12}, {0}, vocabulary, script)->tokenId, 12);
  }
  // Equal logits keep the earlier candidate; unknown ids are skipped.
  EXPECT_EQ(TokenLanguageFilter::filterTopK({99, 14, 11}, {9, 1, 1}, vocabulary, Script::latin)->tokenId, 14);
  // Only min(ids, logits) candidates take part, in the choice and in the softmax.
  choice = TokenLanguageFilter::filterTopK({11, 14, 13}, {1, 1}, vocabulary, Script::latin);
  EXPECT_EQ(choice->tokenId, 11);
  // Only 11 and 14 count, both with logit 1, so each gets 1/2.
  EXPECT_FLOAT_EQ(choice->probability, 0.5f);
  // A non-finite maximum gives probability 0; a NaN logit never becomes the maximum.
  const float inf = std::numeric_limits<float>::infinity();
  // The infinite logit belongs to Cyrillic id 10, which is not chosen, yet it still zeroes the
  // Latin pick's probability.
  EXPECT_EQ(TokenLanguageFilter::filterTopK({11, 10}, {1, inf}, vocabulary, Script::latin)->probability, 0.0f);
  choice = TokenLanguageFilter::filterTopK({11, 14}, {std::nanf(""), 2}, vocabulary, Script::latin);
  EXPECT_EQ(choice->tokenId, 11);  // the first passing candidate is kept: NaN is never beaten
  EXPECT_EQ(choice->probability, 0.0f);  // the NaN logit makes the sum NaN
}

TEST(StringUtils, EditDistances) {
  using quenvox::StringUtils::levenshteinDistance;
  EXPECT_EQ(levenshteinDistance("flaw", "lawn"), 2u);
  EXPECT_EQ(levenshteinDistance("", "abc"), 3u);
  EXPECT_EQ(levenshteinDistance("abc", ""), 3u);
  EXPECT_EQ(levenshteinDistance("kitten", "sitting"), 3u);
  EXPECT_EQ(levenshteinDistance("ab", "ba"), 2u);  // no transpositions
  // A precomposed letter and its decomposed form compare equal.
  EXPECT_EQ(levenshteinDistance("caf\u00E9", "cafe\u0301"), 0u);  // canonically equal characters
  // A joined emoji sequence counts as one character, so replacing it with x is one edit.
  EXPECT_EQ(levenshteinDistance("\U0001F468\u200D\U0001F469", "x"), 1u);  // one character
  EXPECT_EQ(levenshteinDistance(std::vector<int>{1, 2, 3}, std::vector<int>{1, 3}), 1u);
  EXPECT_EQ(levenshteinDistance(std::vector<std::string>{"a", "b"}, std::vector<std::string>{}), 2u);
}

}  // namespace
