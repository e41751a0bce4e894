/*
 * Checks two filters of the v3 decoder that may swap the joint's chosen token for another
 * candidate: one follows the script of a language hint, the other an English blocklist. When a
 * swap happens, the highest-logit qualifying candidate wins and the score becomes its softmax
 * probability. Otherwise label and score stay as passed.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Quenvox/ASR/Parakeet/TdtDecoderV3.hpp"

namespace quenvox {
namespace {

constexpr std::int64_t v3Blank = 8192;

// Shifts every logit by 3.0 before exponentiating; the shift cancels in the ratio, and 3.0 is the
// largest logit in every vector given here.
float softmax(const std::vector<float>& logits, std::size_t index) {
  float sum = 0;
  for (const float logit : logits) sum += std::exp(logit - 3.0f);
  return std::exp(logits[index] - 3.0f) / sum;
}

struct Outcome {
  std::int64_t label;
  float score;
};

// Starts from score 0.5, so a score still at 0.5 shows the filter left the token alone.
Outcome scriptFiltered(std::int64_t label, std::optional<Language> language, const std::vector<int>* ids,
                       const std::vector<float>* logits, const TokenVocabulary* vocabulary) {
  float score = 0.5f;
  TdtDecoderV3::tokenLanguageFilter(label, score, ids, logits, language, vocabulary, v3Blank);
  return {label, score};
}

TEST(TokenLanguageFilterTest, AChosenTokenOutsideTheScriptGivesWayToTheBestCandidateInIt) {
  const TokenVocabulary vocabulary{{1, "\u2581hello"}, {2, "\u2581\u043f\u0440\u0438"}, {3, "\u2581\u0434\u0430"},
                                   {4, "\u2581"},      {5, "\u2581,"},                  {6, "\u2581Hallo"}};
  const std::vector<float> logits{3.0f, 1.0f, 2.0f};
  const std::vector<int> ids{1, 2, 3};

  // Label 1 is Latin and the hint is Russian. Of the candidates 2 (logit 1) and 3 (logit 2), id 3
  // wins, and its score is the softmax at its position, index 2.
  const auto replaced = scriptFiltered(1, Language::russian, &ids, &logits, &vocabulary);
  EXPECT_EQ(replaced.label, 3);
  EXPECT_FLOAT_EQ(replaced.score, softmax(logits, 2));

  // Only word marks, punctuation, a Latin piece for German, no Cyrillic candidate: unchanged.
  EXPECT_EQ(scriptFiltered(4, Language::russian, &ids, &logits, &vocabulary).label, 4);
  EXPECT_EQ(scriptFiltered(5, Language::russian, &ids, &logits, &vocabulary).label, 5);
  EXPECT_EQ(scriptFiltered(6, Language::german, &ids, &logits, &vocabulary).label, 6);
  const std::vector<int> latinOnly{1, 6};
  // With no candidate in the hinted script, both the label and the score stay as they were.
  const auto kept = scriptFiltered(1, Language::russian, &latinOnly, &logits, &vocabulary);
  EXPECT_EQ(kept.label, 1);
  EXPECT_EQ(kept.score, 0.5f);

  // Anything missing: unchanged.
  const std::vector<int> none;
  const TokenVocabulary empty;
  EXPECT_EQ(scriptFiltered(1, Language::russian, nullptr, &logits, &vocabulary).label, 1);
  EXPECT_EQ(scriptFiltered(1, Language::russian, &ids, nullptr, &vocabulary).label, 1);
  EXPECT_EQ(scriptFiltered(1, Language::russian, &none, &logits, &vocabulary).label, 1);
  EXPECT_EQ(scriptFiltered(1, Language::russian, &ids, &logits, nullptr).label, 1);
  EXPECT_EQ(scriptFiltered(1, Language::russian, &ids, &logits, &empty).label, 1);
  EXPECT_EQ(scriptFiltered(1, std::nullopt, &ids, &logits, &vocabulary).label, 1);
  // A label missing from the vocabulary is kept, as is the blank on the next line.
  EXPECT_EQ(scriptFiltered(99, Language::russian, &ids, &logits, &vocabulary).label, 99);
  EXPECT_EQ(scriptFiltered(v3Blank, Language::russian, &ids, &logits, &vocabulary).label, v3Blank);

  // Equal logits: the earlier candidate wins.
  const std::vector<float> tied{3.0f, 2.0f, 2.0f};
  // Ids 2 and 3 tie at logit 2; the earlier one, 2, is chosen.
  EXPECT_EQ(scriptFiltered(1, Language::russian, &ids, &tied, &vocabulary).label, 2);
}

// Same starting score of 0.5 as above, for the blocklist filter.
Outcome blocklisted(std::int64_t label, const std::vector<int>& ids, const std::vector<float>& logits,
                    const TokenVocabulary& vocabulary) {
  float score = 0.5f;
  TdtDecoderV3::applyEnglishBlocklist(label, score, ids, logits, vocabulary, v3Blank);
  return {label, score};
}

TEST(EnglishBlocklistTest, ABlocklistedPieceGivesWayToTheBestLatinCandidate) {
  // The blocklist holds exactly 44 ids.
  EXPECT_EQ(TdtDecoderV3::englishBlocklistIds().size(), 44u);
  const TokenVocabulary vocabulary{{506, "\u2581the"}, {1502, "\u2581and"}, {17, "\u2581le"}, {18, "\u2581la"},
                                   {19, "\u2581\u0434\u0430"}, {42, "\u2581of"}};
  const std::vector<float> logits{3.0f, 2.5f, 1.0f};

  // Both 506 and 1502 are on the list, so 1502 is passed over despite its logit of 2.5, and 17
  // (logit 1) wins.
  const auto replaced = blocklisted(506, {506, 1502, 17}, logits, vocabulary);
  EXPECT_EQ(replaced.label, 17);
  EXPECT_FLOAT_EQ(replaced.score, softmax(logits, 2));

  // The softmax runs over every logit, also past the ids.
  const std::vector<float> longer{3.0f, 1.0f, 0.0f};
  // Ids {506, 17} against three logits: 17's score is its softmax over all three, 3, 1 and 0.
  EXPECT_FLOAT_EQ(blocklisted(506, {506, 17}, longer, vocabulary).score, softmax(longer, 1));

  // Only blocklisted, blank, unknown or non-Latin candidates: unchanged.
  const auto kept = blocklisted(506, {506, 1502, static_cast<int>(v3Blank), 77, 19}, {3, 2, 1, 0, 0}, vocabulary);
  EXPECT_EQ(kept.label, 506);
  EXPECT_EQ(kept.score, 0.5f);
  // Not on the list, even if English: unchanged.
  EXPECT_EQ(blocklisted(42, {42, 17}, {1, 2}, vocabulary).label, 42);
  // With no candidates at all, the label stays.
  EXPECT_EQ(blocklisted(506, {}, {}, vocabulary).label, 506);
  // Equal logits: the earlier candidate wins.
  EXPECT_EQ(blocklisted(506, {506, 18, 17}, {3, 1, 1}, vocabulary).label, 18);
}

}  // namespace
}  // namespace quenvox
