/*
 * Tests the option scorer's pieces and the manager that joins them. BrindleInput turns a context
 * and options into padded byte ids and a mask, and refuses bad requests. BrindleOutput checks the
 * model's 32-slot logits and probabilities and recomputes a softmax over the live options.
 * BrindleManager checks the model's interface on construction, and its score builds the input,
 * runs the model and builds the output. The manager tests run against the byte-counting double,
 * whose Script records calls and context bytes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Concurrency/CancellationError.hpp"
#include "Platform/Concurrency/CancellationToken.hpp"
#include "Platform/NeuralRuntime/MLMultiArray.hpp"
#include "Quenvox/Decision/Brindle/BrindleError.hpp"
#include "Quenvox/Decision/Brindle/BrindleInput.hpp"
#include "Quenvox/Decision/Brindle/BrindleManager.hpp"
#include "Quenvox/Decision/Brindle/BrindleOutput.hpp"
#include "BrindleModelDouble.hpp"
#include "Support/ExpectError.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using quenvox::BrindleError;
using quenvox::BrindleInput;
using quenvox::BrindleManager;
using quenvox::BrindleOutput;
using testsupport::expectError;

// Counts the non-zero ids in [from, from + count).
int scorerNonZero(const std::vector<std::int32_t>& values, std::size_t from, std::size_t count) {
  int n = 0;
  for (std::size_t i = from; i < from + count; ++i) n += values[i] != 0;
  return n;
}

// Each byte is stored as its unsigned value plus one, so zero stays free for padding; 'a' becomes
// 98, and a NUL byte becomes 1, which still counts.
TEST(BrindleInputTest, EncodesBytesPlusOneAndFlagsTruncation) {
  struct Case {
    std::string context;
    int nonZero;
    bool truncated;
    std::int32_t last;  // the value at index nonZero - 1
  };
  const std::string e = "\xC3\xA9";  // é
  // The context is cut at 224 bytes with no regard to characters, so 223 'a's plus é keep only
  // 0xC3, stored as 196, and the truncation flag is set.
  const std::vector<Case> cases{
      {std::string(224, 'a'), 224, false, 'a' + 1},
      {std::string(225, 'a'), 224, true, 'a' + 1},
      {std::string(223, 'a') + e, 224, true, 0xC3 + 1},  // the character is split at the edge
      {std::string(1, '\0'), 1, false, 1},
      {"\xF0\x9F\x98\x80", 4, false, 0x80 + 1},
      {" ", 1, false, ' ' + 1},
  };
  for (const auto& c : cases) {
    const BrindleInput input(c.context, {"x", "y"});
    EXPECT_EQ(scorerNonZero(input.contextIds, 0, 224), c.nonZero) << c.context.size();
    EXPECT_EQ(input.contextWasTruncated, c.truncated) << c.context.size();
    EXPECT_EQ(input.contextIds[static_cast<std::size_t>(c.nonZero - 1)], c.last) << c.context.size();
  }
  // 0xF0 is read as unsigned, giving 240 + 1 = 241 rather than a negative value.
  EXPECT_EQ(BrindleInput("\xF0\x9F\x98\x80", {"a", "b"}).contextIds[0], 241);

  // Each option gets a row of 96 ids: 96 'b's fit exactly, while 97 and 200 bytes are cut to 96
  // and reported at indices 2 and 3.
  const BrindleInput options("c", {std::string(96, 'b'), "ok", std::string(97, 'q'), std::string(200, 'z')});
  EXPECT_EQ(options.truncatedOptionIndices, (std::vector<int>{2, 3}));
  EXPECT_EQ(scorerNonZero(options.optionIds, 0, 96), 96);
  // "ok" fills only 2 of its row's 96 ids.
  EXPECT_EQ(scorerNonZero(options.optionIds, 96, 96), 2);
  EXPECT_EQ(options.optionIds[96], 'o' + 1);
  EXPECT_EQ(scorerNonZero(options.optionIds, 2 * 96, 96), 96);
  // Rows 4 to 31 stay zero, and the mask marks only the four live options.
  EXPECT_EQ(scorerNonZero(options.optionIds, 4 * 96, 28 * 96), 0);
  EXPECT_EQ(options.optionMask, (std::vector<std::int32_t>{1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// The checks run in order: an empty context first, then an option count outside 2 to 32, then the
// first empty option, so {"a", "", ""} reports option 1.
TEST(BrindleInputTest, RefusesBadRequestsInOrderWithTheirMessages) {
  struct Case {
    std::string context;
    std::vector<std::string> options;
    std::string message;
  };
  const std::vector<Case> cases{
      {"", {"only"}, "BRINDLE requires a nonempty context."},
      {"c", {"only"}, "BRINDLE requires 2\u201332 options; received 1."},
      {"c", std::vector<std::string>(33, "o"), "BRINDLE requires 2\u201332 options; received 33."},
      {"c", {"a", "", ""}, "BRINDLE option 1 is empty."},
  };
  for (const auto& c : cases) {
    const auto error = expectError<BrindleError>([&] { BrindleInput(c.context, c.options); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->localizedDescription(), c.message);
  }
  // Whitespace counts as content, and exactly 32 options are allowed.
  EXPECT_NO_THROW(BrindleInput("c", std::vector<std::string>(32, " ")));
  EXPECT_NO_THROW(BrindleInput("c", {"a", " "}));
}

// Pads the live values out to the model's 32 slots with zeros.
std::vector<float> scorerSlots(std::vector<float> live) {
  live.resize(32, 0.0f);
  return live;
}

// The bounds are inclusive, so 1.0 passes and 1.0000001 fails. Any positive mass on a padding slot
// fails, while -0.0 passes because it compares equal to zero.
TEST(BrindleOutputTest, ChecksTheAnswerBeforeUsingIt) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<float> logits;
    std::vector<float> raw;
    int count;
    std::string reason;  // empty: accepted
  };
  const std::vector<Case> cases{
      {scorerSlots({1, 2}), scorerSlots({0.3f, 0.7f}), 2, ""},
      {scorerSlots({1, 2}), scorerSlots({0.0f, 1.0f}), 2, ""},
      {scorerSlots({1, 2}), scorerSlots({0.0f, 1.0000001f}), 2, "Probabilities must be between zero and one"},
      {scorerSlots({1, 2}), scorerSlots({-0.1f, 0.5f}), 2, "Probabilities must be between zero and one"},
      {scorerSlots({1, 2}), scorerSlots({0.5f, 0.5f, 0.000001f}), 2, "Padded options received probability mass"},
      {scorerSlots({1, 2}), scorerSlots({0.5f, 0.5f, -0.0f}), 2, ""},
      {scorerSlots({1, nan}), scorerSlots({0.5f, 0.5f}), 2, "Model outputs contain a nonfinite value"},
      {scorerSlots({1, 2, 0, std::numeric_limits<float>::infinity()}), scorerSlots({0.5f, 0.5f}), 2,
       "Model outputs contain a nonfinite value"},
      {scorerSlots({1, 2}), scorerSlots({0.5f, nan}), 2, "Model outputs contain a nonfinite value"},
      {std::vector<float>(31, 0.0f), scorerSlots({}), 2, "Unexpected output size"},
      {scorerSlots({1, 2}), scorerSlots({0.5f, 0.5f}), 1, "Unexpected output size"},
      {scorerSlots({1, 2}), scorerSlots({0.5f, 0.5f}), 33, "Unexpected output size"},
  };
  // Nonfinite values are caught in padding slots too, as the infinity at slot 3 with two options
  // shows; 31 logits, or a count of 1 or 33, is a size error.
  for (const auto& c : cases) {
    if (c.reason.empty()) {
      EXPECT_NO_THROW(BrindleOutput(c.logits, c.raw, c.count));
      continue;
    }
    const auto error = expectError<BrindleError>([&] { BrindleOutput(c.logits, c.raw, c.count); });
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, BrindleError::invalidOutput(c.reason));
    // The description puts "Invalid BRINDLE output: " before the reason.
    EXPECT_EQ(error->localizedDescription(), "Invalid BRINDLE output: " + c.reason);
  }
}

TEST(BrindleOutputTest, RecomputesProbabilitiesFromLiveLogitsAndBreaksTiesLow) {
  // A padding slot's huge logit must not shift the softmax of the live ones.
  auto logits = scorerSlots({0.0f, std::log(3.0f), std::log(3.0f)});
  logits[20] = 80.0f;
  // The live logits 0, ln 3 and ln 3 give 1/7, 3/7 and 3/7. Slots 1 and 2 tie and the lower index
  // wins, although the raw probabilities would pick slot 0.
  const BrindleOutput output(logits, scorerSlots({0.9f, 0.05f, 0.05f}), 3);
  EXPECT_EQ(output.selectedIndex, 1);
  ASSERT_EQ(output.probabilities.size(), 3u);
  EXPECT_NEAR(output.probabilities[0], 1.0 / 7.0, 1e-6);
  EXPECT_NEAR(output.probabilities[1], 3.0 / 7.0, 1e-6);
  // Raw probabilities and logits are kept only for the three live slots.
  EXPECT_EQ(output.rawProbabilities, (std::vector<float>{0.9f, 0.05f, 0.05f}));
  EXPECT_EQ(output.logits.size(), 3u);
}

// An extra output is tolerated, but the input names must match exactly, and each expected
// feature's shape and type are checked, with the feature named in the reason.
TEST(BrindleModelCheckTest, AcceptsOnlyTheScorersInterface) {
  testsupport::TemporaryDirectory folder;
  using brindletest::Interface;
  struct Case {
    std::function<void(Interface&)> change;
    std::string reason;  // empty: accepted
  };
  const std::vector<Case> cases{
      {[](Interface&) {}, ""},
      {[](Interface& i) { i.outputs.push_back(testsupport::arrayFeature("extra", {1, 4})); }, ""},
      {[](Interface& i) { i.inputs.push_back(testsupport::arrayFeature("extra", {1}, platform::MLMultiArrayDataType::int32)); },
       "Unexpected input names"},
      {[](Interface& i) { i.inputs.pop_back(); }, "Unexpected input names"},
      {[](Interface& i) { i.inputs[2].multiArrayConstraint->dataType = platform::MLMultiArrayDataType::float32; },
       "Unexpected shape or type for option_mask"},
      {[](Interface& i) { i.inputs[1].multiArrayConstraint->shape = {1, 32, -1}; },
       "Unexpected shape or type for option_ids"},
      {[](Interface& i) { i.outputs.erase(i.outputs.begin()); }, "Unexpected shape or type for logits"},
      {[](Interface& i) { i.outputs[1].multiArrayConstraint->dataType = platform::MLMultiArrayDataType::float16; },
       "Unexpected shape or type for probabilities"},
  };
  for (std::size_t n = 0; n < cases.size(); ++n) {
    Interface interface = brindletest::scorerInterface();
    cases[n].change(interface);
    // Each case writes brindle.mlmodelc again into the same folder and loads it.
    const auto model = brindletest::loadDouble(folder.path(), interface, std::make_shared<brindletest::Script>());
    if (cases[n].reason.empty()) {
      // Construction alone runs the interface check.
      EXPECT_NO_THROW(BrindleManager{model}) << n;
    } else {
      EXPECT_EQ(expectError<BrindleError>([&] { BrindleManager{model}; }),
                BrindleError::invalidModel(cases[n].reason))
          << n;
    }
  }
}

TEST(BrindleManagerTest, ScoresThroughTheModelAndReportsTruncation) {
  testsupport::TemporaryDirectory folder;
  auto script = std::make_shared<brindletest::Script>();
  BrindleManager manager(brindletest::loadDouble(folder.path(), brindletest::scorerInterface(), script));
  const std::vector<std::string> options{"tea", "coffee please", std::string(100, 'w'), "no"};
  // The 300-byte context is cut to 224 bytes, and the 100-byte option to 96.
  const auto result = manager.score(std::string(300, 'c'), options);
  // The double favours the option with the most bytes in its slot.
  EXPECT_EQ(result.selectedIndex, 2);
  EXPECT_EQ(result.selectedOption, options[2]);
  // Each logit equals its option's byte count: "tea" 3, "coffee please" 13, the cut option 96 and
  // "no" 2.
  EXPECT_EQ(result.logits, (std::vector<float>{3, 13, 96, 2}));
  EXPECT_TRUE(result.contextWasTruncated);
  EXPECT_EQ(result.truncatedOptionIndices, (std::vector<int>{2}));
  EXPECT_EQ(result.rawProbabilities.size(), 4u);
  EXPECT_EQ(script->calls, 1);
  EXPECT_EQ(script->contextBytes, 224);

  // A failed call leaves the manager ready for the next.
  script->paddingMass = 0.5f;
  // With paddingMass 0.5 on slot 31 and only two options, the output check refuses the answer.
  EXPECT_EQ(expectError<BrindleError>([&] { manager.score("c", {"a", "b"}); }),
            BrindleError::invalidOutput("Padded options received probability mass"));
  script->paddingMass = 0.0f;
  // The manager scores normally once the padding mass is cleared.
  EXPECT_EQ(manager.score("c", {"a", "bb"}).selectedIndex, 1);

  platform::CancellationSource cancelled;
  cancelled.cancel();
  const auto calls = script->calls;
  // A token that is already cancelled stops score before the model runs, so the call count does
  // not move.
  EXPECT_THROW(manager.score("c", {"a", "b"}, cancelled.token()), platform::CancellationError);
  EXPECT_EQ(script->calls, calls);
}

}  // namespace
