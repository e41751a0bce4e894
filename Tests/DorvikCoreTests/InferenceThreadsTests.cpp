/*
 * Checks the inference thread count: processors minus two, clamped to 1..8, so 4 gives 2, 11 caps
 * at 8, and 0 to 3 give 1.
 */
#include <gtest/gtest.h>

#include "DorvikCore/InferenceThreads.hpp"

namespace {

TEST(InferenceThreads, AllButTwoProcessorsFromOneToEight) {
  const struct {
    int processors, threads;
  } cases[] = {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 2}, {8, 6}, {10, 8}, {11, 8}, {64, 8}};
  for (const auto& c : cases) EXPECT_EQ(dorvik::InferenceThreads::count(c.processors), c.threads) << c.processors;
}

}  // namespace
