// Evidence records, the arbitration between replacements that claim the same words, and the
// text rebuilt from the replaced words.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "QuenvoxCustomVocabularyTests/RescorerFixtures.hpp"

namespace quenvox {
namespace {

using Rescorer = VocabularyRescorer;
using Outcome = Rescorer::LegacyApplicationOutcome;

// Negated for original scores that are not finite, and used as-is for an end time that is not
// finite.
constexpr float inf = std::numeric_limits<float>::infinity();

// Builds a single-word candidate with fixed tokens {1, 2} and times 0.5 to 1.0; spanLength is read
// before spanIndices takes the moved vector because designated initializers run in declaration
// order.
Rescorer::CTCMatchCandidate candidate(std::vector<std::int64_t> indices, std::string phrase, std::string term,
                                      float similarity) {
  return {.origin = Rescorer::CandidateOrigin::termCentricSingleWord,
          .originalPhrase = std::move(phrase),
          .vocabTerm = term,
          .matchedAlias = std::nullopt,
          .vocabTokens = {1, 2},
          .similarity = similarity,
          .spanLength = static_cast<std::int64_t>(indices.size()),
          .spanIndices = std::move(indices),
          .tokenRange = std::nullopt,
          .spanStartTime = 0.5,
          .spanEndTime = 1.0};
}

// Builds a result that passed its comparison with boosted score -1 and original -9 by default;
// rawOriginalCTCScore is left empty when the original is not finite. The reason text always quotes
// -9.00 whatever original is passed.
Rescorer::CTCMatchResult passed(const std::string& replacement, float original = -9.0f) {
  return {.shouldReplace = true,
          .comparisonWasPerformed = true,
          .originalScore = original,
          .boostedVocabScore = -1.0f,
          .rawVocabularyCTCScore = -4.0f,
          .rawOriginalCTCScore = std::isfinite(original) ? std::optional(original) : std::nullopt,
          .effectiveBoost = 3.0f,
          .replacement = replacement,
          .reason = "CTC-vs-CTC: '" + replacement + "'=-1.00 > 'x'=-9.00"};
}

// Pairs an evidence id with a candidate and a passing result, storing the similarity both in the
// candidate and in the pending entry.
Rescorer::PendingReplacement pending(std::int64_t id, std::vector<std::int64_t> indices, float similarity,
                                     std::string term = "Term") {
  auto made = candidate(std::move(indices), "words", term, similarity);
  return {id, made, passed(term), similarity};
}

// Lists accepted ids in the order arbitration accepted them; every accepted entry must carry a
// candidateID, since it is dereferenced.
std::vector<std::int64_t> acceptedIDs(const Rescorer::PendingReplacementArbitration& arbitration) {
  std::vector<std::int64_t> ids;
  for (const auto& accepted : arbitration.accepted) ids.push_back(*accepted.candidateID);
  return ids;
}

// Ranking runs bucket, then shorter span, then similarity, then the order found; a candidate wins
// only the words it claims, and any candidate overlapping it is dropped.
TEST(CandidateArbitration, HigherBucketThenShorterSpanThenSimilarityThenOrderFound) {
  const struct {
    const char* name;
    std::vector<Rescorer::PendingReplacement> pending;
    std::set<std::int64_t> occupied;
    std::vector<std::int64_t> accepted;
  } cases[] = {
      {"higher bucket", {pending(0, {3}, 0.82f), pending(1, {3}, 0.86f)}, {}, {1}},
      {"shorter span within a bucket", {pending(0, {2, 3}, 0.84f), pending(1, {3}, 0.83f)}, {}, {1}},
      {"higher similarity with equal spans", {pending(0, {2, 3}, 0.84f), pending(1, {3, 4}, 0.83f)}, {}, {0}},
      {"first found on a full tie", {pending(0, {3}, 0.8f), pending(1, {3}, 0.8f)}, {}, {0}},
      {"halves round away from zero", {pending(0, {1}, 0.82f), pending(1, {1}, 0.825f)}, {}, {1}},
      {"disjoint spans both stay", {pending(0, {0}, 0.7f), pending(1, {1, 2}, 0.9f)}, {}, {1, 0}},
      {"occupied words are taken", {pending(0, {4}, 0.9f), pending(1, {5}, 0.6f)}, {4}, {1}},
      {"no indices take nothing", {pending(0, {}, 0.9f), pending(1, {2}, 0.6f)}, {}, {0, 1}},
  };
  // In the cases, 0.84 and 0.83 share a bucket while 0.825 lands above 0.82; disjoint winners come
  // back best first ({1, 0}); an occupied word blocks candidate 0; an empty span claims no word
  // and blocks nothing.
  for (const auto& c : cases) {
    EXPECT_EQ(acceptedIDs(Rescorer::arbitratePendingReplacements(c.pending, c.occupied)), c.accepted) << c.name;
  }
}

// Each finalize call rebuilds modified from the given words, all timed 0.0 to 0.1, with fresh
// replaced and replacement lists; evidence persists between calls and stays empty unless a test
// sets it.
class Finalizing : public ::testing::Test {
 protected:
  Rescorer::RescoreOutput finalize(const std::vector<std::string>& words,
                                   const std::vector<Rescorer::PendingReplacement>& pendingList) {
    modified.clear();
    for (const auto& word : words) modified.push_back({word, 0.0, 0.1});
    std::set<std::int64_t> replaced;
    std::vector<Rescorer::RescoringResult> replacements;
    // modified is edited in place, so tests can inspect the emptied words afterwards.
    return rescorer.finalizeReplacements(pendingList, modified, replaced, replacements, evidence);
  }
  Rescorer::PendingReplacement replacing(std::vector<std::int64_t> indices, const std::string& phrase,
                                         const std::string& term, float similarity = 0.8f) {
    auto made = candidate(std::move(indices), phrase, term, similarity);
    // No candidateID here, so nothing ties these replacements to evidence records.
    return {std::nullopt, made, passed(term), similarity};
  }

  Rescorer rescorer = quenvoxtests::letterRescorer({});
  std::vector<Rescorer::ModifiedWord> modified;
  std::optional<Rescorer::CandidateEvidenceCollector> evidence;
};

TEST_F(Finalizing, ReplacedWordsBecomeTheTermAndTheTextIsRebuilt) {
  // Both words of the span go to one term: the first word becomes "Okonkwo", the second is
  // emptied, and the rebuilt text skips it.
  const auto output = finalize({"okon", "quo", "said"}, {replacing({0, 1}, "okon quo", "Okonkwo")});
  EXPECT_EQ(output.text, "Okonkwo said");
  EXPECT_TRUE(output.wasModified);
  ASSERT_EQ(output.replacements.size(), 1u);
  const auto& applied = output.replacements[0];
  EXPECT_EQ(applied.originalWord, "okon quo");
  EXPECT_EQ(applied.replacementWord, "Okonkwo");
  // Scores come from passed(): original -9 and boosted vocabulary score -1 as the replacement
  // score.
  EXPECT_EQ(applied.originalScore, -9.0f);
  EXPECT_EQ(applied.replacementScore, -1.0f);
  EXPECT_TRUE(applied.shouldReplace);
  EXPECT_EQ(modified[1].word, "") << "the second word is emptied, its times kept";
  EXPECT_TRUE(output.detectedTerms.empty());

  // With nothing pending, the text is the words joined by spaces, punctuation untouched.
  const auto untouched = finalize({"hello,", "world"}, {});
  EXPECT_EQ(untouched.text, "hello, world");
  EXPECT_FALSE(untouched.wasModified);
  EXPECT_TRUE(untouched.replacements.empty());
}

TEST_F(Finalizing, ReplacedWordsKeepThePunctuationAroundThem) {
  const struct {
    std::vector<std::string> words;
    std::vector<std::int64_t> indices;
    const char* term;
    const char* text;
  } cases[] = {
      {{"okonqo,", "said"}, {0}, "Okonkwo", "Okonkwo, said"},
      {{"\"okon", "quo.\""}, {0, 1}, "Okonkwo", "\"Okonkwo.\""},
      {{"(okon", "quo)", "said"}, {0, 1}, "Okonkwo", "(Okonkwo) said"},
      {{"yahu!"}, {0}, "Yahoo!", "Yahoo!"},
      {{"okon", "—"}, {0, 1}, "Okonkwo", "Okonkwo—"},
  };
  for (const auto& c : cases) {
    std::string phrase;
    // The phrase joins the chosen words with spaces, as the rescorer would report them in
    // originalPhrase.
    for (const auto index : c.indices) phrase += (phrase.empty() ? "" : " ") + c.words[static_cast<std::size_t>(index)];
    const auto output = finalize(c.words, {replacing(c.indices, phrase, c.term)});
    // Leading and trailing punctuation of the span's first and last words is carried over
    // ("(Okonkwo)"), a term ending in "!" is not given a second one, and a lone "—" in the span
    // stays attached.
    EXPECT_EQ(output.text, c.text) << phrase;
    EXPECT_EQ(output.replacements.at(0).replacementWord, c.term) << "the applied term is reported bare";
  }
}

TEST_F(Finalizing, EvidenceOutcomesAreReconciledWithWhatWasApplied) {
  // The collector starts from the base text and its words; the two remaining fields are left
  // empty.
  evidence = Rescorer::CandidateEvidenceCollector{"okonqo said", {"okonqo", "said"}, {}, {}};
  // recordCandidateEvidence hands out ids in recording order, so the four records below get 0 to
  // 3; pending similarity starts at 0 and is set afterwards.
  auto recorded = [&](Rescorer::CTCMatchCandidate made, Rescorer::CTCMatchResult result) {
    const auto id = Rescorer::recordCandidateEvidence(made, result, evidence);
    return Rescorer::PendingReplacement{id, std::move(made), std::move(result), 0};
  };
  auto weaker = recorded(candidate({0}, "okonqo", "Okonkwa", 0.82f), passed("Okonkwa"));
  weaker.similarity = 0.82f;
  // An original of -inf leaves rawOriginalCTCScore empty, which changes this record's reason.
  auto stronger = recorded(candidate({0}, "okonqo", "Okonkwo", 0.86f), passed("Okonkwo", -inf));
  stronger.similarity = 0.86f;
  Rescorer::CTCMatchResult rejected = passed("Said");
  rejected.shouldReplace = false;
  recorded(candidate({1}, "said", "Said", 0.9f), rejected);
  // A result with no comparison performed is recorded as unavailable evidence, keeping its own
  // reason.
  Rescorer::CTCMatchResult uncompared{false, false, -inf, -2.0f, -2.0f, std::nullopt, std::nullopt,
                                      "Sad", "No tokenizer available"};
  recorded(candidate({1}, "said", "Sad", 0.7f), uncompared);

  // Only the two overlapping candidates are pending; the stronger one takes word 0 and the weaker
  // is marked superseded, while records 2 and 3 keep outcomes drawn from their results alone.
  const auto output = finalize({"okonqo", "said"}, {weaker, stronger});
  EXPECT_EQ(output.text, "Okonkwo said");
  ASSERT_EQ(evidence->candidates.size(), 4u);
  const auto& records = evidence->candidates;
  for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i].candidateID, static_cast<std::int64_t>(i));
  EXPECT_EQ(records[0].legacyOutcome, Outcome::supersededByOverlap);
  EXPECT_EQ(records[1].legacyOutcome, Outcome::applied);
  EXPECT_EQ(records[2].legacyOutcome, Outcome::rejectedByComparison);
  EXPECT_FALSE(records[2].comparisonPassed);
  EXPECT_EQ(records[3].legacyOutcome, Outcome::unavailableEvidence);
  EXPECT_EQ(records[3].reason, "No tokenizer available");

  // The applied result keeps the comparison text with -inf; its evidence does not show it.
  EXPECT_EQ(output.replacements.at(0).reason, "CTC-vs-CTC: 'Okonkwo'=-1.00 > 'x'=-9.00");
  EXPECT_EQ(records[1].reason, "CTC comparison passed: one or more finite diagnostic scores were unavailable");
  EXPECT_FALSE(records[1].rawOriginalCTCScore);
  EXPECT_EQ(records[0].reason, "CTC-vs-CTC: 'Okonkwa'=-1.00 > 'x'=-9.00");
  // One word at index 0 gives the range {0, 1}.
  EXPECT_EQ(records[0].wordRange, (Rescorer::IndexRange{0, 1}));
  EXPECT_EQ(records[0].startTime, 0.5);
}

TEST(CandidateEvidence, BaseTextRangesOnlyWhereTheWordsStandInTheText) {
  // "Call " takes 5 bytes, so the span of "okon quo," starts at byte 5.
  const std::string text = "Call okon quo, now";
  const std::vector<std::string> words{"Call", "okon", "quo,", "now"};
  std::optional<Rescorer::CandidateEvidenceCollector> collector =
      Rescorer::CandidateEvidenceCollector{text, words, VocabularyText::alignBaseWordsToUTF8Ranges(text, words), {}};
  const auto result = passed("Okonkwo");
  Rescorer::recordCandidateEvidence(candidate({1, 2}, "okon quo,", "Okonkwo", 0.8f), result, collector);
  // Same words, but the phrase does not match the text slice, so no byte range is recorded.
  Rescorer::recordCandidateEvidence(candidate({1, 2}, "something else", "Okonkwo", 0.8f), result, collector);
  // Indices 1 and 3 skip a word, so there is neither a byte range nor a word range beyond {0, 0}.
  Rescorer::recordCandidateEvidence(candidate({1, 3}, "okon now", "Okonkwo", 0.8f), result, collector);
  auto timeless = candidate({3}, "now", "Now", 0.8f);
  // A non-finite end time drops endTime while startTime is kept.
  timeless.spanEndTime = inf;
  Rescorer::recordCandidateEvidence(timeless, result, collector);

  const auto& records = collector->candidates;
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].baseTextUTF8Range, (VocabularyText::ByteRange{5, 13}));
  EXPECT_FALSE(records[1].baseTextUTF8Range) << "the slice reads otherwise";
  EXPECT_FALSE(records[2].baseTextUTF8Range) << "not one run of words";
  EXPECT_EQ(records[2].wordRange, (Rescorer::IndexRange{0, 0}));
  EXPECT_FALSE(records[3].endTime);
  EXPECT_EQ(records[3].startTime, 0.5);

  // With no collector, nothing is recorded and no id is returned.
  std::optional<Rescorer::CandidateEvidenceCollector> none;
  EXPECT_FALSE(Rescorer::recordCandidateEvidence(candidate({0}, "x", "X", 0.8f), result, none));
}

}  // namespace
}  // namespace quenvox
