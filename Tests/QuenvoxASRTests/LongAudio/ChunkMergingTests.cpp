/*
 * Tests how ChunkProcessor joins the timed tokens of two overlapping chunks into one list. It
 * covers the id tables derived from a vocabulary, mergeChunks' alignment of the overlap with and
 * without those tables, the repair of backward timestamps, and the collapse of a word repeated
 * across a seam in other capitals. The tokens helper builds lists from (id, frame) pairs, and
 * idsOf reduces results to ids, so most checks compare id sequences. Times in the case names treat
 * a frame as 80 ms.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "Quenvox/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"

namespace quenvox {
namespace chunkmergingtests {

using Tokens = ChunkProcessor::TimedTokens;
using Ids = std::vector<std::int64_t>;

// Word-initial pieces, a continuation piece and punctuation.
const TokenVocabulary vocabulary{
    {1, "\u2581the"}, {2, "\u2581The"}, {3, "\u2581cat"}, {4, "\u2581sat"}, {5, "\u2581on"},  {6, "\u2581mat"},
    {7, ","},         {8, "s"},         {9, "."},         {11, "\u2581THE"}, {12, "\u2581down"},
    {20, "\u2581a"},  {21, "\u2581b"},  {22, "\u2581c"},  {23, "\u2581d"},  {24, "\u2581e"},  {25, "\u2581f"},
    {26, "\u2581g"},  {27, "\u2581h"},  {28, "\u2581X"},  {29, "\u2581Z"},  {30, "\u2581Y"},  {31, "q"},
};

// Tokens from (id, frame) pairs with one confidence.
Tokens tokens(std::initializer_list<std::pair<std::int64_t, std::int64_t>> pairs, float confidence = 0.9f) {
  Tokens result;
  // Every token in one list gets the same confidence, so a result's confidence shows which input
  // list a token came from.
  for (const auto& [id, frame] : pairs) result.push_back({id, frame, confidence, 0});
  return result;
}

Ids idsOf(const Tokens& list) {
  Ids ids;
  for (const auto& token : list) ids.push_back(token.token);
  return ids;
}

class ChunkMergingTest : public ::testing::Test {
 protected:
  // Passing false gives both tables empty, so the same inputs can be merged with and without
  // vocabulary knowledge.
  Tokens merge(const Tokens& left, const Tokens& right, bool withTables = true) const {
    const auto none = ChunkProcessor::SpliceSafeIds();
    return chunker.mergeChunks(left, right, withTables ? ChunkProcessor::spliceSafeTokenIds(vocabulary) : none,
                               withTables ? ChunkProcessor::caseVariantCanonicalIds(vocabulary)
                                          : ChunkProcessor::CaseVariantIds());
  }

  ChunkProcessor chunker;  // overlap 2.0 s
};

TEST_F(ChunkMergingTest, IdTablesFromTheVocabulary) {
  const TokenVocabulary pieces{{1, "\u2581the"}, {2, "\u2581The"}, {3, "\u2581THE"}, {4, ","}, {5, "ing"},
                               {6, "\u2581"},    {7, ""},          {8, "\u20AC"},   {9, " x"}, {10, "Ab"}, {11, "AB"}};
  // These are splice safe: word-initial pieces, the bare word marker, punctuation, a non-letter
  // symbol and a space-led piece. These are not: the continuation piece "ing", the empty piece,
  // and plain letter pieces.
  EXPECT_EQ(ChunkProcessor::spliceSafeTokenIds(pieces), (std::unordered_set<std::int64_t>{1, 2, 3, 4, 6, 8, 9}));
  // Pieces that differ only in capitals map to the smallest id in their group, here 1 and 10.
  // Pieces without a variant are left out, and a vocabulary with no variants gives no table at
  // all.
  EXPECT_EQ(ChunkProcessor::caseVariantCanonicalIds(pieces),
            (std::unordered_map<std::int64_t, std::int64_t>{{1, 1}, {2, 1}, {3, 1}, {10, 10}, {11, 10}}));
  EXPECT_EQ(ChunkProcessor::caseVariantCanonicalIds({{1, "\u2581a"}, {2, "\u2581b"}}), std::nullopt);
  EXPECT_EQ(ChunkProcessor::spliceSafeTokenIds({}), std::nullopt);
  EXPECT_EQ(ChunkProcessor::caseVariantCanonicalIds({}), std::nullopt);
  EXPECT_TRUE(ChunkProcessor::isSpliceSafePiece("\u2581,"));
  EXPECT_FALSE(ChunkProcessor::isSpliceSafePiece("\u2581a"));
  EXPECT_FALSE(ChunkProcessor::isSpliceSafePiece(""));
}

TEST_F(ChunkMergingTest, MergesAlignTheOverlap) {
  struct Case {
    const char* name;
    Tokens left, right;
    Ids expected;
  };
  // At 80 ms a frame, a token at frame 10 ends at 0.88 s and one at frame 12 starts at 0.96 s;
  // frames 10 and 15 are 0.4 s apart, and frames 10 and 25 are 1.2 s apart.
  const Case cases[] = {
      {"an empty left side", {}, tokens({{3, 0}}), {3}},
      {"an empty right side", tokens({{3, 0}}), {}, {3}},
      {"no overlap: ends 0.88 s, starts 0.96 s", tokens({{3, 10}}), tokens({{4, 12}}), {3, 4}},
      {"agreed tokens are taken once",
       tokens({{1, 0}, {3, 5}, {4, 10}, {5, 15}, {1, 20}, {6, 25}}),
       tokens({{4, 11}, {5, 15}, {1, 20}, {6, 26}, {12, 40}}),
       {1, 3, 4, 5, 1, 6, 12}},
      {"case variants 0.4 s apart agree", tokens({{3, 0}, {2, 10}, {4, 20}}), tokens({{1, 15}, {4, 21}, {6, 25}}),
       {3, 2, 4, 6}},
      {"case variants 1.2 s apart do not: cut at the midpoint", tokens({{3, 0}, {2, 10}, {4, 30}}),
       tokens({{1, 25}, {6, 40}}), {3, 2, 6}},
      {"two overlap-left tokens: a single pair aligns", tokens({{3, 0}, {4, 40}, {5, 41}}), tokens({{4, 40}, {6, 42}}),
       {3, 4, 6}},
      // Eight overlap-left tokens need a run of four; the run of three falls back to the
      // common subsequence, whose equal stretches keep the left side.
      {"a short run falls back to the common subsequence",
       tokens({{20, 0}, {21, 1}, {22, 2}, {23, 3}, {24, 4}, {25, 5}, {26, 6}, {27, 7}}),
       tokens({{20, 0}, {21, 1}, {22, 2}, {28, 3}, {24, 4}, {25, 5}, {30, 6}, {27, 7}}),
       {20, 21, 22, 23, 24, 25, 26, 27}},
      {"a longer unmatched right stretch replaces the left one",
       tokens({{20, 0}, {21, 1}, {22, 2}, {23, 3}, {24, 4}, {25, 5}, {26, 6}, {27, 7}}),
       tokens({{20, 0}, {21, 1}, {22, 2}, {28, 3}, {29, 3}, {24, 4}, {25, 5}, {30, 6}, {27, 7}}),
       {20, 21, 22, 28, 29, 24, 25, 26, 27}},
      {"no alignment: the left side finishes its word, the right side starts at a word",
       tokens({{20, 0}, {21, 10}, {22, 20}, {8, 25}, {23, 30}}), tokens({{28, 18}, {30, 24}, {31, 26}, {29, 35}}),
       {20, 21, 22, 8, 29}},
  };
  for (const auto& c : cases) EXPECT_EQ(idsOf(merge(c.left, c.right)), c.expected) << c.name;

  // Without the tables the midpoint cut splits words, and case variants never agree.
  EXPECT_EQ(idsOf(merge(tokens({{20, 0}, {21, 10}, {22, 20}, {8, 25}, {23, 30}}),
                        tokens({{28, 18}, {30, 24}, {31, 26}, {29, 35}}), false)),
            (Ids{20, 21, 22, 31, 29}));
  // Id 4 matches exactly at frames 20 and 21, so this merge gives the same ids as with the tables.
  EXPECT_EQ(idsOf(merge(tokens({{3, 0}, {2, 10}, {4, 20}}), tokens({{1, 15}, {4, 21}, {6, 25}}), false)),
            (Ids{3, 2, 4, 6}));
}

TEST_F(ChunkMergingTest, MatchedTokensComeFromTheLeftAndSeamWordsStayWhole) {
  // "on" + "s" at the seam: the word is taken whole from the right chunk.
  const auto merged = merge(tokens({{1, 0}, {3, 5}, {4, 10}, {5, 15}}, 0.9f), tokens({{4, 10}, {5, 15}, {8, 16}, {6, 20}}, 0.5f));
  ASSERT_EQ(idsOf(merged), (Ids{1, 3, 4, 5, 8, 6}));
  EXPECT_FLOAT_EQ(merged[2].confidence, 0.9f);  // "sat", agreed: the left copy
  EXPECT_FLOAT_EQ(merged[3].confidence, 0.5f);  // "on", the seam word: the right copy
  // Without a splice-safe set, the left copy stays and the right tail follows it.
  const auto plain = merge(tokens({{1, 0}, {3, 5}, {4, 10}, {5, 15}}, 0.9f), tokens({{4, 10}, {5, 15}, {8, 16}, {6, 20}}, 0.5f), false);
  ASSERT_EQ(idsOf(plain), (Ids{1, 3, 4, 5, 8, 6}));
  EXPECT_FLOAT_EQ(plain[3].confidence, 0.9f);
}

TEST_F(ChunkMergingTest, AnOverlapThatIsNotANumberCountsAsNone) {
  // No overlap: tokens match only at the very same moment, so chunks are cut at the midpoint,
  // and no duplicate is collapsed. An overlap beyond an hour counts as an hour.
  ChunkProcessor odd;
  odd.overlapSeconds = std::numeric_limits<double>::quiet_NaN();
  const auto merged = odd.mergeChunks(tokens({{3, 0}, {4, 10}, {5, 11}}), tokens({{4, 10}, {6, 12}}),
                                      ChunkProcessor::spliceSafeTokenIds(vocabulary),
                                      ChunkProcessor::caseVariantCanonicalIds(vocabulary));
  // Only one id 4 survives although both lists hold it at frame 10, and the left side's id 5 at
  // frame 11 is dropped.
  EXPECT_EQ(idsOf(merged), (Ids{3, 4, 6}));
  // 'the' then 'The', 10 frames apart, are collapsed with the default overlap in the table below,
  // but both stay here.
  EXPECT_EQ(idsOf(odd.collapseSeamWordDuplicates(tokens({{1, 0}, {2, 10}}), vocabulary)), (Ids{1, 2}));
  odd.overlapSeconds = 1e300;
  // 1e300 seconds is held to an hour, which is 45000 frames of 80 ms: tokens 40000 frames apart
  // (3200 s) still collapse, and 50000 frames apart (4000 s) do not.
  EXPECT_EQ(idsOf(odd.collapseSeamWordDuplicates(tokens({{1, 0}, {2, 40000}}), vocabulary)), (Ids{1}));
  EXPECT_EQ(idsOf(odd.collapseSeamWordDuplicates(tokens({{1, 0}, {2, 50000}}), vocabulary)), (Ids{1, 2}));
}

TEST_F(ChunkMergingTest, TimestampsNeverGoBackwards) {
  // The frame 6 that follows frame 7 is raised to 7; ids and their order are unchanged.
  const auto raised = ChunkProcessor::enforceMonotonicTimestamps(tokens({{1, 5}, {2, 7}, {3, 6}, {4, 9}}));
  Ids frames;
  for (const auto& token : raised) frames.push_back(token.timestamp);
  EXPECT_EQ(frames, (Ids{5, 7, 7, 9}));
  EXPECT_EQ(idsOf(raised), (Ids{1, 2, 3, 4}));
  EXPECT_TRUE(ChunkProcessor::enforceMonotonicTimestamps({}).empty());
}

TEST_F(ChunkMergingTest, AWordRepeatedAcrossASeamInOtherCapitalsIsCollapsed) {
  struct Case {
    const char* name;
    Tokens input;
    Ids expected;
  };
  // With the fixture's 2.0 s overlap, words 10 frames (0.8 s) apart count as a seam repeat and
  // words 30 frames (2.4 s) apart do not. Which copy stays depends on the capitals. A sentence end
  // or another word between keeps both, and an unknown id stays with the word before it while the
  // later variant is dropped.
  const Case cases[] = {
      {"'the' then 'The' keeps 'the'", tokens({{1, 0}, {2, 10}}), {1}},
      {"'The' then 'the' keeps the second", tokens({{2, 0}, {1, 10}}), {1}},
      {"a sentence end keeps both", tokens({{1, 0}, {9, 1}, {2, 10}}), {1, 9, 2}},
      {"an exact repetition stays", tokens({{1, 0}, {1, 5}}), {1, 1}},
      {"'THE' then 'The' keeps 'THE'", tokens({{11, 0}, {2, 10}}), {11}},
      {"30 frames apart: both", tokens({{1, 0}, {2, 30}}), {1, 2}},
      {"another word between: both", tokens({{1, 0}, {3, 5}, {2, 10}}), {1, 3, 2}},
      {"an unknown id stays with its word", tokens({{1, 0}, {99, 1}, {2, 10}}), {1, 99}},
      {"one token", tokens({{1, 0}}), {1}},
  };
  for (const auto& c : cases) EXPECT_EQ(idsOf(chunker.collapseSeamWordDuplicates(c.input, vocabulary)), c.expected) << c.name;
  // An empty vocabulary leaves every piece unknown, so nothing is collapsed.
  EXPECT_EQ(idsOf(chunker.collapseSeamWordDuplicates(tokens({{1, 0}, {2, 10}}), {})), (Ids{1, 2}));
}

}  // namespace chunkmergingtests
}  // namespace quenvox
