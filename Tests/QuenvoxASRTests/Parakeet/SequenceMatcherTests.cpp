/*
 * Checks SequenceMatcher's three searches on integer tokens and on two distinct element types.
 * Each search reports SequenceMatch values of previous start, current start and length, as indices
 * into the full inputs. The comparator alone decides equality and receives the left element first.
 * suffixPrefix and bounded wrap spans and the equality lambda so the case tables can hold plain
 * vectors.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "Quenvox/ASR/Parakeet/TokenDeduplication/SequenceMatcher.hpp"

namespace quenvox {
namespace {

using Tokens = std::vector<int>;
const auto equal = [](int a, int b) { return a == b; };

// An overlap is a suffix of previous equal to a prefix of current, between 2 and maxOverlap long;
// the longest wins.
std::optional<SequenceMatch> suffixPrefix(const Tokens& previous, const Tokens& current, std::int64_t maxOverlap) {
  return SequenceMatcher::findSuffixPrefixMatch(std::span<const int>(previous), std::span<const int>(current), maxOverlap,
                                                equal);
}

// maxSearchLength bounds how many trailing previous elements are searched. boundarySearchFrames
// bounds the current index a run may start before.
std::optional<SequenceMatch> bounded(const Tokens& previous, const Tokens& current, std::int64_t maxSearchLength,
                                     std::int64_t boundarySearchFrames) {
  return SequenceMatcher::findBoundedSubstringMatch(std::span<const int>(previous), std::span<const int>(current),
                                                    maxSearchLength, boundarySearchFrames, equal);
}

TEST(SequenceMatcherTest, SuffixPrefixFindsTheLongestOverlapOfAtLeastTwo) {
  struct Case {
    const char* name;
    Tokens previous, current;
    std::int64_t maxOverlap;
    std::optional<SequenceMatch> expected;
  };
  // For {1,2,3} and {2,3,4}, suffix 2,3 at previous 1 equals the prefix at current 0, giving
  // {1,0,2}. For the repeated input, overlaps of 2 and 4 both exist and 4 is reported. With a
  // limit of 3, the 4-long full match is out, and no shorter suffix equals a prefix.
  const Case cases[] = {
      {"overlap of two", {1, 2, 3}, {2, 3, 4}, 12, SequenceMatch{1, 0, 2}},
      {"a single shared element is no overlap", {1, 2, 3}, {3, 4}, 12, std::nullopt},
      {"the full overlap exceeds the limit", {5, 6, 7, 8}, {5, 6, 7, 8}, 3, std::nullopt},
      {"the longest of two overlaps", {1, 2, 1, 2}, {1, 2, 1, 2, 9}, 12, SequenceMatch{0, 0, 4}},
      {"a limit below two finds nothing", {1, 2}, {1, 2}, 1, std::nullopt},
      {"empty current", {1, 2}, {}, 12, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(suffixPrefix(c.previous, c.current, c.maxOverlap), c.expected) << c.name;
}

TEST(SequenceMatcherTest, BoundedSearchPrefersLongRunsThenEarlyStarts) {
  struct Case {
    const char* name;
    Tokens previous, current;
    std::int64_t maxSearchLength, boundarySearchFrames;
    std::optional<SequenceMatch> expected;
  };
  // With maxSearchLength 2, only previous indices 2 and 3 are searched, so 7,8 at index 0 is out
  // of reach, while 3,4 is reported at its whole-array index 2. A run of 3 beats an earlier run of
  // 2. Between equal runs at previous 0 and 2, 0 wins.
  const Case cases[] = {
      {"run inside both", {4, 7, 8, 3}, {1, 2, 7, 8, 9}, 4, 20, SequenceMatch{1, 2, 2}},
      {"the run starts beyond the searched current positions", {4, 7, 8, 3}, {1, 2, 7, 8, 9}, 4, 2, std::nullopt},
      {"only the last two previous elements are searched", {7, 8, 3, 4}, {7, 8, 9}, 2, 20, std::nullopt},
      {"the last two previous elements", {7, 8, 3, 4}, {3, 4, 9}, 2, 20, SequenceMatch{2, 0, 2}},
      {"longer runs first", {1, 2, 5, 6, 7}, {1, 2, 0, 5, 6, 7}, 5, 20, SequenceMatch{2, 3, 3}},
      {"equal lengths: the earliest previous start", {1, 2, 1, 2}, {9, 1, 2}, 4, 20, SequenceMatch{0, 1, 2}},
      {"single elements never match", {8}, {8, 9}, 15, 20, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bounded(c.previous, c.current, c.maxSearchLength, c.boundarySearchFrames), c.expected) << c.name;
  }
}

TEST(SequenceMatcherTest, LongestCommonSubsequenceWalksBackMovingAlongTheRightOnTies) {
  struct Case {
    const char* name;
    Tokens left, right;
    std::vector<SequenceMatch> expected;
  };
  // Each match is one left/right index pair of length 1, in ascending order. In the crossed pair
  // both choices give length 1. Stepping back along the right on the tie keeps left 1 with right 0
  // rather than left 0 with right 1.
  const Case cases[] = {
      {"shared middle", {1, 2, 3}, {2, 3, 4}, {{1, 0, 1}, {2, 1, 1}}},
      {"crossed pair: one match, the tie moves along the right", {1, 2}, {2, 1}, {{1, 0, 1}}},
      {"gaps on both sides", {5, 1, 6, 2, 3}, {1, 7, 2, 8, 3}, {{1, 0, 1}, {3, 2, 1}, {4, 4, 1}}},
      {"nothing shared", {1, 2}, {3, 4}, {}},
      {"an empty side", {}, {1}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SequenceMatcher::findLongestCommonSubsequence(std::span<const int>(c.left), std::span<const int>(c.right),
                                                            equal),
              c.expected)
        << c.name;
  }
}

TEST(SequenceMatcherTest, TheMatcherAloneDecidesAndIsCalledLeftThenRight) {
  // Tokens of two kinds: the matcher sees a left element first, a right one second.
  struct Left {
    int id;
  };
  struct Right {
    int id;
    int frame;
  };
  const std::vector<Left> previous{{1}, {2}, {3}};
  const std::vector<Right> current{{2, 10}, {3, 99}, {4, 0}};
  // Rejects the 3 at frame 99. That breaks the 2,3 overlap, and one shared element is too short,
  // so nothing is found.
  const auto nearFrame = [](const Left& a, const Right& b) { return a.id == b.id && b.frame < 50; };
  EXPECT_FALSE(SequenceMatcher::findSuffixPrefixMatch(std::span<const Left>(previous), std::span<const Right>(current),
                                                      12, nearFrame));
  // Ignores frames, so the 2,3 overlap is found as {1,0,2}.
  const auto any = [](const Left& a, const Right& b) { return a.id == b.id; };
  EXPECT_EQ(SequenceMatcher::findSuffixPrefixMatch(std::span<const Left>(previous), std::span<const Right>(current), 12, any),
            (SequenceMatch{1, 0, 2}));
}

}  // namespace
}  // namespace quenvox
