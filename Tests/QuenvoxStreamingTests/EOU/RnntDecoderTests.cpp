// Greedy decoding of end-of-utterance encoder frames over the doubles of the prediction
// network, the joint with decision and the fused network.

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/EOU/RnntDecoder.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/EOU/RnntDecoderError.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/EOU/StreamingEouTable.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"
#include "Quenvox/ModelNames.hpp"
#include "Support/BundleBuilder.hpp"
#include "Support/ExpectError.hpp"
#include "Support/Streaming/EouModelDoubles.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace eournntdecodertests {

using namespace quenvox;
using platform::MLModel;
using platform::MLMultiArray;
using testsupport::JointDecision;
using testsupport::JointScript;
namespace table = StreamingEouTable;
namespace names = ModelNames::ParakeetEOU;

// The width of each encoder frame given to the decoder.
constexpr std::int64_t kHidden = 512;
constexpr std::int64_t kBlank = table::blankId;
constexpr std::int64_t kEou = table::eouId;

// [1, 512, T] frames whose every value is the frame's index.
std::shared_ptr<MLMultiArray> frames(std::int64_t count) {
  auto array = MLMultiArray::make({1, kHidden, count}, platform::MLMultiArrayDataType::float32);
  // In row-major [1, 512, T] order the last index is i % T, so every value of frame t equals t.
  for (std::int64_t i = 0; i < array->count(); ++i) array->setValue(i, static_cast<double>(i % count));
  return array;
}

// Loads the prediction-network and joint doubles from one temporary folder; fused stays empty
// unless a test fills it.
struct Models {
  testsupport::TemporaryDirectory folder;
  std::shared_ptr<MLModel> decoder, joint, fused;

  // By default the decoder has one layer and the joint has no token_prob or duration outputs;
  // tests drop more outputs to provoke errors.
  explicit Models(JointScript script, testsupport::ParakeetDecoderOptions decoderOptions = {.layers = 1},
                  std::set<std::string> omittedJointOutputs = {"token_prob", "duration"}) {
    decoder = MLModel::load(testsupport::writeParakeetDecoder(folder.path(), std::string(names::decoderFile), decoderOptions));
    joint = MLModel::load(testsupport::writeParakeetJoint(folder.path(), std::move(script), std::string(names::jointFile),
                                                          {.hiddenSize = kHidden, .omittedOutputs = omittedJointOutputs}));
  }
};

TEST(RnntDecoder, DecodesTheValidFramesUpToTwoTokensEach) {
  // Frame 1 plans three tokens, more than one frame may emit.
  Models models(testsupport::tokenPlan({{0, {10}}, {1, {11, 12, 13}}, {2, {14}}}, kBlank));
  RnntDecoder decoder(models.decoder, models.joint);
  // Each case gives the valid output length, the expected tokens and the frame of each token. Zero
  // decodes nothing, none and 16 decode all three frames, and 2 stops after frame 1.
  const struct {
    std::optional<std::int64_t> validOutLen;
    std::vector<std::int64_t> tokens, frames;
  } cases[] = {
      {0, {}, {}},
      {std::nullopt, {10, 11, 12, 14}, {0, 1, 1, 2}},  // frame 1 stops after its second token
      {16, {10, 11, 12, 14}, {0, 1, 1, 2}},
      {2, {10, 11, 12}, {0, 1, 1}},
  };
  for (const auto& c : cases) {
    // Each case starts from the blank token and a zero state.
    decoder.resetState();
    const auto result = decoder.decodeWithEOU(*frames(3), 0, 0, c.validOutLen);
    EXPECT_EQ(result.tokenIds, c.tokens);
    EXPECT_EQ(result.tokenFrames, c.frames);
    EXPECT_FALSE(result.eouDetected);
  }
  // The state follows the emitted tokens: one hidden step per token, the last token fed.
  EXPECT_EQ(decoder.state().lastToken, 12);
  EXPECT_EQ(decoder.state().hState->value(0), 3.0);
  EXPECT_EQ(decoder.state().cState->value(639), 11.0);
}

TEST(RnntDecoder, StopsAtTheEndOfUtteranceTokenWithTheStateBeforeIt) {
  // Each case gives the plan, the tokens expected before the stop and the last token left in the
  // state.
  const struct {
    std::map<std::int64_t, std::vector<std::int64_t>> plan;
    std::vector<std::int64_t> tokens;
    std::int32_t lastToken;
  } cases[] = {
      {{{0, {10}}, {1, {kEou}}, {2, {14}}}, {10}, 10},  // later frames are not decoded
      {{{0, {10, kEou}}, {1, {14}}}, {10}, 10},         // a token, then the stop in the same frame
      {{{0, {kEou}}}, {}, static_cast<std::int32_t>(kBlank)},
  };
  for (const auto& c : cases) {
    Models models(testsupport::tokenPlan(c.plan, kBlank));
    RnntDecoder decoder(models.decoder, models.joint);
    const auto result = decoder.decodeWithEOU(*frames(3), 0, 0, std::nullopt);
    EXPECT_TRUE(result.eouDetected);
    EXPECT_EQ(result.tokenIds, c.tokens);
    // The end-of-utterance token is not fed, so the state keeps the token before it, or blank when
    // no token came first.
    EXPECT_EQ(decoder.state().lastToken, c.lastToken);
  }
}

TEST(RnntDecoder, StartsFromTheBlankAndZeroStateAfterAReset) {
  std::vector<std::int64_t> fed;
  // Records the last token fed at each joint call, and emits 5 only for frame 0 after blank.
  Models models([&](std::int64_t frame, std::int64_t lastToken) {
    fed.push_back(lastToken);
    return JointDecision{.token = frame == 0 && lastToken == kBlank ? 5 : kBlank};
  });
  RnntDecoder decoder(models.decoder, models.joint);
  decoder.decodeWithEOU(*frames(1), 0, 0, std::nullopt);
  EXPECT_EQ(decoder.state().lastToken, 5);
  // resetState() puts back the blank token and a zeroed hidden state.
  decoder.resetState();
  EXPECT_EQ(decoder.state().lastToken, kBlank);
  EXPECT_EQ(decoder.state().hState->value(0), 0.0);
  fed.clear();
  decoder.decodeWithEOU(*frames(1), 0, 0, std::nullopt);
  // The first joint call after the reset sees blank, not the 5 from before.
  EXPECT_EQ(fed.front(), kBlank);
}

TEST(RnntDecoder, HandsTheJointOnlyTheLastStepOfAWiderDecoderOutput) {
  testsupport::TemporaryDirectory folder;
  // The shape of the hidden and cell states of this hand-made decoder.
  const std::vector<std::int64_t> state{1, 1, 640};
  // Step 0 holds a value no token has; only step 1 holds the fed token.
  const auto decoder = MLModel::load(testsupport::writeBundle(
      folder.path(), "decoder.mlmodelc",
      {testsupport::arrayFeature("targets", {1, 1}, platform::MLMultiArrayDataType::int32),
       testsupport::arrayFeature("target_length", {1}, platform::MLMultiArrayDataType::int32),
       testsupport::arrayFeature("h_in", state), testsupport::arrayFeature("c_in", state)},
      {testsupport::arrayFeature("decoder", {1, 640, 2}), testsupport::arrayFeature("h_out", state),
       testsupport::arrayFeature("c_out", state)},
      [state](const platform::FunctionModelCall& call) {
        auto out = MLMultiArray::make({1, 640, 2}, platform::MLMultiArrayDataType::float32);
        // With T = 2 the last index is i % 2, so step 0 gets −77 and step 1 gets the fed target.
        for (std::int64_t i = 0; i < out->count(); ++i) out->setValue(i, i % 2 == 0 ? -77.0 : call.input("targets")->value(0));
        return std::map<std::string, platform::MLFeatureValue>{
            {"decoder", platform::MLFeatureValue(out)},
            {"h_out", platform::MLFeatureValue(MLMultiArray::make(state, platform::MLMultiArrayDataType::float32))},
            {"c_out", platform::MLFeatureValue(MLMultiArray::make(state, platform::MLMultiArrayDataType::float32))}};
      }));
  Models models(testsupport::tokenPlan({{0, {3, 4}}}, kBlank));
  RnntDecoder rnnt(decoder, models.joint);
  // Both planned tokens come out only if the joint was given step 1, which holds the fed token.
  EXPECT_EQ(rnnt.decodeWithEOU(*frames(2), 0, 0, std::nullopt).tokenIds, (std::vector<std::int64_t>{3, 4}));
}

TEST(RnntDecoder, FusedModelDecidesWhenPresent) {
  Models models(testsupport::tokenPlan({{0, {10}}}, kBlank));
  const auto fused = MLModel::load(
      testsupport::writeEouFusedDecoderJoint(models.folder.path(), testsupport::tokenPlan({{0, {20, 21}}}, kBlank)));
  // The fused model, passed as the third argument, takes the place of the joint's decision.
  RnntDecoder decoder(models.decoder, models.joint, fused);
  EXPECT_TRUE(decoder.usesFusedModel());
  // The tokens come from the fused plan (20 and 21), not from the joint's 10, and the two tokens
  // advance the hidden state by two.
  EXPECT_EQ(decoder.decodeWithEOU(*frames(2), 0, 0, std::nullopt).tokenIds, (std::vector<std::int64_t>{20, 21}));
  EXPECT_EQ(decoder.state().hState->value(0), 2.0);
}

TEST(RnntDecoder, MissingOutputsAreNamed) {
  const auto script = testsupport::tokenPlan({{0, {10}}}, kBlank);
  {
    // The joint also leaves out token_id.
    Models models(script, {.layers = 1}, {"token_prob", "duration", "token_id"});
    RnntDecoder decoder(models.decoder, models.joint);
    const auto error = testsupport::expectError<RnntDecoderError>([&] { decoder.decodeWithEOU(*frames(1), 0, 0, std::nullopt); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->outputName(), "token_id");
    EXPECT_EQ(error->localizedDescription(), "RNNT decoder missing expected output: token_id");
  }
  {
    // The decoder double leaves out its projection, which is reported as the missing decoder
    // output.
    Models models(script, {.layers = 1, .omitsProjection = true});
    RnntDecoder decoder(models.decoder, models.joint);
    const auto error = testsupport::expectError<RnntDecoderError>([&] { decoder.decodeWithEOU(*frames(1), 0, 0, std::nullopt); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->outputName(), "decoder");
  }
  Models models(script);
  RnntDecoder decoder(models.decoder, models.joint);
  EXPECT_TRUE(testsupport::expectError<ASRError>([&] {
    // An encoder array of rank 2 instead of [1, 512, T] is refused with ASRError.
    decoder.decodeWithEOU(*MLMultiArray::make({kHidden, 3}, platform::MLMultiArrayDataType::float32), 0, 0, std::nullopt);
  }));
}

// A step that fails after tokens were emitted in the same call leaves the state where the call
// began, so decoding the same frames again gives each token once.
TEST(RnntDecoder, AFailedCallLeavesTheStateAsItBegan) {
  std::atomic<int> failures{1};
  // Frame 2 throws once; frames 0 and 1 emit 10 and 11.
  const auto plan = testsupport::tokenPlan({{0, {10}}, {1, {11}}, {2, {12}}}, kBlank);
  Models models([&](std::int64_t frame, std::int64_t lastToken) {
    if (frame == 2 && failures-- > 0) throw std::runtime_error("joint failed");
    return plan(frame, lastToken);
  });
  RnntDecoder decoder(models.decoder, models.joint);
  decoder.decodeWithEOU(*frames(1), 0, 0, std::nullopt);  // frame 0: token 10
  const auto before = decoder.state();
  // Token 11 was emitted before the failure at frame 2.
  EXPECT_ANY_THROW(decoder.decodeWithEOU(*frames(3), 0, 1, std::nullopt));
  EXPECT_EQ(decoder.state().lastToken, 10);
  // Compares the shared pointers: the failed call left the same state arrays in place.
  EXPECT_EQ(decoder.state().hState, before.hState);
  EXPECT_EQ(decoder.state().cState, before.cState);
  const auto retry = decoder.decodeWithEOU(*frames(3), 0, 1, std::nullopt);
  // The retry gives 11 and 12, once each.
  EXPECT_EQ(retry.tokenIds, (std::vector<std::int64_t>{11, 12}));
}

}  // namespace eournntdecodertests
