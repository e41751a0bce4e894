#include <gtest/gtest.h>

#include "Quenvox/ASR/EncoderDecoder/AudioWindowPlan.hpp"
#include "Quenvox/ASR/EncoderDecoder/TokenStreamMerge.hpp"

namespace quenvox {
namespace {

using Tokens = std::vector<std::int64_t>;

TEST(TokenStreamMergeTest, JoinsAtTheLongestSharedRun) {
  struct Case {
    Tokens prefix;
    Tokens suffix;
    std::int64_t window;
    std::int64_t minMatch;
    Tokens merged;
  };
  const Case cases[] = {
      {{1, 2, 3, 4, 5, 6}, {3, 4, 5, 6, 7, 8}, 32, 4, {1, 2, 3, 4, 5, 6, 7, 8}},
      {{1, 2, 3, 4, 5, 6}, {9, 3, 4, 5}, 32, 4, {1, 2, 3, 4, 5, 6, 9, 3, 4, 5}},  // a run of 3 is too short
      {{}, {1, 2}, 32, 4, {1, 2}},
      {{1, 2}, {}, 32, 4, {1, 2}},
      // The run lies inside the tail: the prefix's later tokens stay, the suffix's after the
      // run follow them.
      {{1, 2, 3, 4, 5, 6, 7}, {2, 3, 4, 5, 9}, 32, 4, {1, 2, 3, 4, 5, 6, 7, 9}},
      // Equal runs: the one ending earliest in the tail wins ([1 2] before [5 6]).
      {{1, 2, 0, 5, 6}, {5, 6, 8, 1, 2, 9}, 32, 2, {1, 2, 0, 5, 6, 9}},
      // Only the last `window` prefix tokens and first `window` suffix tokens are compared.
      {{1, 2, 3, 4, 0, 0}, {1, 2, 3, 4, 7}, 2, 1, {1, 2, 3, 4, 0, 0, 1, 2, 3, 4, 7}},
  };
  for (const Case& c : cases) EXPECT_EQ(mergeTokenStreams(c.prefix, c.suffix, c.window, c.minMatch), c.merged);
}

TEST(TokenStreamMergeTest, WindowPlans) {
  struct Case {
    std::int64_t samples;
    std::int64_t length;
    std::int64_t hop;
    std::vector<AudioWindow> windows;
  };
  const Case cases[] = {
      {0, 240000, 192000, {{0, 0}}},
      {240000, 240000, 192000, {{0, 240000}}},
      {240001, 240000, 192000, {{0, 240000}, {192000, 240001}}},
      {480000, 240000, 192000, {{0, 240000}, {192000, 432000}, {384000, 480000}}},
      {560001, 560000, 480000, {{0, 560000}, {480000, 560001}}},
      {1040000, 560000, 480000, {{0, 560000}, {480000, 1040000}}},
      {1040001, 560000, 480000, {{0, 560000}, {480000, 1040000}, {960000, 1040001}}},
  };
  for (const Case& c : cases) EXPECT_EQ(audioWindows(c.samples, c.length, c.hop), c.windows) << c.samples;
}

}  // namespace
}  // namespace quenvox
