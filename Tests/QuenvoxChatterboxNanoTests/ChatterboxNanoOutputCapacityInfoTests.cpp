/*
 * Checks the numbers each output capacity fixes: the speech-token budget of one call, plus the mel
 * and noise windows and the model file names.
 */
#include <gtest/gtest.h>

#include "Quenvox/TTS/Chatterbox/Nano/ChatterboxNanoOutputCapacityInfo.hpp"

namespace {

using quenvox::ChatterboxNanoOutputCapacity;
using Info = quenvox::ChatterboxNanoOutputCapacityInfo;

TEST(ChatterboxNanoOutputCapacity, BudgetsTheSpeechTokensOfOneCall) {
  struct Row {
    ChatterboxNanoOutputCapacity capacity;
    std::int64_t promptTokens, budget;
  };
  // The rows fit 497 minus the prompt tokens for standard and 997 minus them for extended, floored
  // at 0: 497 - 600 gives 0, and 997 - 600 gives 397.
  for (const auto& row : std::vector<Row>{{ChatterboxNanoOutputCapacity::standard, 150, 347},
                                          {ChatterboxNanoOutputCapacity::extended, 150, 847},
                                          {ChatterboxNanoOutputCapacity::standard, 497, 0},
                                          {ChatterboxNanoOutputCapacity::standard, 600, 0},
                                          {ChatterboxNanoOutputCapacity::extended, 600, 397}}) {
    EXPECT_EQ(Info::generationBudget(row.capacity, row.promptTokens), row.budget) << row.promptTokens;
  }
}

TEST(ChatterboxNanoOutputCapacity, NamesItsWindowsAndModels) {
  const auto extended = ChatterboxNanoOutputCapacity::extended;
  // Extended doubles the standard noise length, 960000 against 480000.
  EXPECT_EQ(Info::melFrameBucket(extended), 2000);
  EXPECT_EQ(Info::vocoderNoiseLength(ChatterboxNanoOutputCapacity::standard), 480000);
  EXPECT_EQ(Info::vocoderNoiseLength(extended), 960000);
  EXPECT_EQ(Info::flowModelFile(extended), "FlowMean-N1000-fp16.mlmodelc");
  EXPECT_EQ(Info::vocoderModelFile(ChatterboxNanoOutputCapacity::standard), "HiFT-T1000-fp16.mlmodelc");
}

}  // namespace
