/*
 * Tests TdtDecoderV3::decodeWithTimings against a decoder double and a scripted joint model, plus
 * the config adaptation TdtDecoderV2 applies. The joint's callback and the fixture share one
 * Script: tests set answers per (frame, last fed token) with at() or per call number with byIndex,
 * and afterwards read the frame and token of every joint call in order. A step the script does not
 * answer returns the blank with duration class 1, so an unscripted window walks forward frame by
 * frame. The fixture's TdtDecoderState holds hidden and cell arrays, the last token, a carried
 * projection and the time jump, and tests check what each decode leaves in it.
 */
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "Platform/Concurrency/CancellationError.hpp"
#include "Platform/NeuralRuntime/MLModelError.hpp"
#include "Quenvox/ASR/Parakeet/TdtDecoderV2.hpp"
#include "Quenvox/ASR/Parakeet/TdtDecoderV3.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"
#include "Support/ExpectError.hpp"
#include "Support/Parakeet/ParakeetModelDoubles.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace quenvox {
namespace {

using platform::MLModel;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using testsupport::EncoderLayout;
using testsupport::expectError;
using testsupport::JointDecision;
using testsupport::ParakeetJointOptions;
using Frames = std::vector<std::int64_t>;

// Hidden size shared by the config, the joint double and the encoder frames, so all three agree.
constexpr std::int64_t hidden = 32;
// Blank id set in the config; silence() answers with it.
constexpr std::int64_t blank = 1024;

// A joint scripted on (frame, last fed token), remembering every step it was asked.
struct JointCall {
  // The frame of the step and the token fed before it, as the joint double receives them.
  std::int64_t frame, lastToken;
  bool operator==(const JointCall&) const = default;
};

// Held through a shared_ptr, so the joint's callback and the test see the same steps and calls
// after the model is loaded.
struct Script {
  std::map<std::pair<std::int64_t, std::int64_t>, JointDecision> steps;
  // Answers by the number of the step instead, where it gives an answer.
  std::function<std::optional<JointDecision>(std::size_t index)> byIndex;
  // Runs before any answer is chosen, so it can cancel or throw at a chosen call.
  std::function<void(std::size_t index)> onCall;
  std::vector<JointCall> calls;
};

// Duration class 1 and probability 0.9 by default; the class indexes the config's duration bins,
// as the out-of-range class 7 below shows.
JointDecision token(std::int64_t id, std::int64_t durationClass = 1, float probability = 0.9f) {
  return {.token = id, .probability = probability, .durationClass = durationClass};
}
JointDecision silence(std::int64_t durationClass = 1) { return token(blank, durationClass); }

class TdtDecoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    decoderModel = MLModel::load(testsupport::writeParakeetDecoder(folder.path()));
    jointModel = makeJoint({});
  }

  // Writes a joint whose callback records the call, runs onCall, then tries byIndex and the step
  // map and falls back to silence(); jointCount gives each joint its own file name in the one
  // folder.
  std::shared_ptr<MLModel> makeJoint(ParakeetJointOptions options) {
    // Forced so the joint always matches the encoder frames decode() builds.
    options.hiddenSize = hidden;
    return MLModel::load(testsupport::writeParakeetJoint(
        folder.path(),
        [script = script](std::int64_t frame, std::int64_t lastToken) {
          const std::size_t index = script->calls.size();
          script->calls.push_back({frame, lastToken});
          if (script->onCall) script->onCall(index);
          if (script->byIndex) {
            if (auto answer = script->byIndex(index)) return *answer;
          }
          const auto found = script->steps.find({frame, lastToken});
          return found == script->steps.end() ? silence() : found->second;
        },
        "Joint" + std::to_string(jointCount++) + ".mlmodelc", options));
  }

  void at(std::int64_t frame, std::int64_t lastToken, JointDecision decision) {
    script->steps[{frame, lastToken}] = std::move(decision);
  }

  // A new TdtDecoderV3 is made from config on each call, so a test's config changes take effect;
  // actualFrames defaults to the whole window.
  TdtHypothesis decode(std::int64_t frames, const TdtDecodeOptions& options = {},
                       std::optional<std::int64_t> actualFrames = std::nullopt,
                       EncoderLayout layout = EncoderLayout::hiddenFirst) {
    TdtDecoderV3 decoder(config);
    return decoder.decodeWithTimings(testsupport::parakeetEncoderFrames(frames, hidden, layout), frames,
                                     actualFrames.value_or(frames), *decoderModel, *jointModel, state, options);
  }

  // Frames of the joint calls from index `from` on, in call order.
  Frames calledFrames(std::size_t from = 0) const {
    Frames frames;
    for (std::size_t i = from; i < script->calls.size(); ++i) frames.push_back(script->calls[i].frame);
    return frames;
  }
  static double valueOf(const std::shared_ptr<MLMultiArray>& array) { return array->value(0); }

  testsupport::TemporaryDirectory folder;
  std::shared_ptr<Script> script = std::make_shared<Script>();
  std::shared_ptr<MLModel> decoderModel, jointModel;
  int jointCount = 0;
  ASRConfig config{{.tdtConfig = {.blankId = blank}, .encoderHiddenSize = hidden}};
  // Depth 2; the last test shows the decoder double refuses a state of depth 1.
  TdtDecoderState state{2};
};

TEST_F(TdtDecoderTest, AWindowOfOneFrameDecodesNothingAndTouchesNothing) {
  // Values that must survive a window of one frame untouched.
  state.hiddenState->setValue(0, 3);
  state.timeJump = 4;
  const auto hypothesis = decode(1);
  EXPECT_TRUE(hypothesis.ySequence.empty());
  EXPECT_FALSE(hypothesis.lastToken);
  EXPECT_TRUE(script->calls.empty());
  EXPECT_EQ(valueOf(state.hiddenState), 3);
  EXPECT_EQ(state.timeJump, 4);
}

TEST_F(TdtDecoderTest, AFreshStateIsZeroedAndPrimedWithTheBlank) {
  // Filling the hidden state with 7 checks that a state with no last token is zeroed before use.
  for (std::int64_t i = 0; i < state.hiddenState->count(); ++i) state.hiddenState->setValue(i, 7);
  at(0, blank, token(5, 1, 0.75f));
  const auto hypothesis = decode(4);
  EXPECT_EQ(script->calls.front(), (JointCall{0, blank}));  // the blank's projection, read through the strides
  EXPECT_EQ(script->calls[1], (JointCall{1, 5}));
  EXPECT_EQ(hypothesis.ySequence, (std::vector<std::int64_t>{5}));
  EXPECT_EQ(hypothesis.timestamps, (Frames{0}));
  EXPECT_EQ(hypothesis.tokenDurations, (Frames{1}));
  EXPECT_EQ(hypothesis.tokenConfidences, (std::vector<float>{0.75f}));
  EXPECT_EQ(hypothesis.score, 0.75f);
  EXPECT_EQ(hypothesis.lastToken, 5);
  // Zeroed, then one step for the blank and one for the token, written into the state's arrays.
  EXPECT_EQ(valueOf(state.hiddenState), 2);
  EXPECT_EQ(state.hiddenState->value(state.hiddenState->count() - 1), 2);
  EXPECT_EQ(valueOf(state.cellState), 5);
  EXPECT_EQ(state.lastToken, 5);
  EXPECT_FALSE(state.predictorOutput);
  EXPECT_EQ(state.timeJump, 0);
  ASSERT_TRUE(hypothesis.decState);
  EXPECT_EQ(hypothesis.decState->hiddenState, state.hiddenState);
  EXPECT_FALSE(hypothesis.decState->lastToken);
}

TEST_F(TdtDecoderTest, TheStartFrameFollowsTheTimeJumpAndAdjustment) {
  const struct {
    std::optional<std::int64_t> timeJump;
    std::int64_t adjustment;
    std::optional<std::int64_t> override;
    std::int64_t start;
  } cases[] = {
      {0, 0, std::nullopt, 25}, {3, -5, std::nullopt, 0}, {std::nullopt, 7, std::nullopt, 7},
      {2, 3, std::nullopt, 5},  {10, 0, 4, 4},
  };
  // Per the cases: 2 + 3 gives frame 5; 3 − 5 is held at 0; with no time jump the adjustment alone
  // gives 7; an override of 4 wins over a time jump of 10.
  for (const auto& c : cases) {
    // Each case starts from a fresh state and an empty call list, so only its own first joint
    // frame is checked.
    state = TdtDecoderState(2);
    state.timeJump = c.timeJump;
    script->calls.clear();
    decode(40, {.contextFrameAdjustment = c.adjustment, .initialTimeIndexOverride = c.override});
    ASSERT_FALSE(script->calls.empty());
    EXPECT_EQ(script->calls.front().frame, c.start) << c.adjustment;
  }
}

TEST_F(TdtDecoderTest, AStartAtTheEndDecodesNothingAndKeepsTheTimeJump) {
  state.timeJump = 10;
  // A time jump of 10 in a 10-frame window starts at the end: no joint or decoder step runs and
  // the jump is kept.
  const auto hypothesis = decode(10);
  EXPECT_TRUE(hypothesis.ySequence.empty());
  EXPECT_TRUE(script->calls.empty());
  EXPECT_EQ(state.timeJump, 10);
  EXPECT_EQ(valueOf(state.hiddenState), 0);  // no decoder step either
}

TEST_F(TdtDecoderTest, OnlyFramesOfRealAudioAreDecoded) {
  TdtDecoderV3 decoder(config);
  // 10 encoder frames of which 5 are real audio: the joint sees frames 0 to 4 only, and the jump
  // ends at 0.
  decoder.decodeWithTimings(testsupport::parakeetEncoderFrames(10, hidden), 10, 5, *decoderModel, *jointModel, state);
  EXPECT_EQ(calledFrames(), (Frames{0, 1, 2, 3, 4}));
  EXPECT_EQ(state.timeJump, 0);
}

TEST_F(TdtDecoderTest, BlanksJumpByTheirDurationAndAtLeastOneFrame) {
  // A zero-duration blank still moves one frame (0 → 1); a blank of 3 at frame 1 jumps to 4,
  // skipping 2 and 3.
  at(0, blank, silence(0));
  at(1, blank, silence(3));
  decode(8);
  EXPECT_EQ(calledFrames(), (Frames{0, 1, 4, 5, 6, 7}));
}

TEST_F(TdtDecoderTest, AZeroDurationTokenStaysOnItsFrameOnceThenMovesOn) {
  at(0, blank, token(5, 0));
  // The second zero-duration token on frame 0 is stored with duration 1, and calls[2] is at frame
  // 1 with token 6 fed.
  at(0, 5, token(6, 0));
  const auto hypothesis = decode(4);
  EXPECT_EQ(hypothesis.ySequence, (std::vector<std::int64_t>{5, 6}));
  EXPECT_EQ(hypothesis.timestamps, (Frames{0, 0}));
  EXPECT_EQ(hypothesis.tokenDurations, (Frames{0, 1}));
  EXPECT_EQ(script->calls[2], (JointCall{1, 6}));
}

TEST_F(TdtDecoderTest, WithOneSymbolPerStepEveryTokenPushesTheTimeOnButNotPastTheLastFrame) {
  // With one symbol per step the joint is asked at frames 0, 2, 3 and 3: frame 1 is skipped, and
  // time after token 6 is held at the last frame, 3.
  config.tdtConfig.maxSymbolsPerStep = 1;
  at(0, blank, token(5));
  at(2, 5, token(6));
  at(3, 6, token(7, 0));
  const auto hypothesis = decode(4);
  EXPECT_EQ(hypothesis.timestamps, (Frames{0, 2, 3}));
  EXPECT_EQ(hypothesis.tokenDurations, (Frames{1, 1, 0}));
  EXPECT_EQ(calledFrames(), (Frames{0, 2, 3, 3}));
}

TEST_F(TdtDecoderTest, ATokenWhoseDurationReachesTheEndIsNeitherEmittedNorFed) {
  at(0, blank, token(5, 4));
  // From frame 4, token 6's duration of 4 reaches frame 8, past the 6-frame window, so it is
  // dropped; the jump left over is 8 − 6 = 2, and the state still ends on token 5.
  at(4, 5, token(6, 4));
  const auto hypothesis = decode(6);
  EXPECT_EQ(hypothesis.ySequence, (std::vector<std::int64_t>{5}));
  EXPECT_EQ(state.lastToken, 5);
  EXPECT_EQ(valueOf(state.cellState), 5);
  EXPECT_EQ(state.timeJump, 2);
}

TEST_F(TdtDecoderTest, TheTokenCapStopsTheMainPassWithANegativeTimeJump) {
  config.tdtConfig.maxTokensPerChunk = 2;
  // Frame 0 answers the primed blank and each later frame answers the token fed before, a chain 5,
  // 6, 7, … one frame apart; the cap of 2 stops it after 5 and 6 with the jump 3 − 10.
  for (std::int64_t frame = 0; frame < 5; ++frame) at(frame, frame == 0 ? blank : 4 + frame, token(5 + frame));
  const auto hypothesis = decode(10);
  EXPECT_EQ(hypothesis.ySequence, (std::vector<std::int64_t>{5, 6}));
  EXPECT_EQ(state.lastToken, 6);
  EXPECT_EQ(state.timeJump, 3 - 10);
}

TEST_F(TdtDecoderTest, TokensBeforeTheFirstFrameToEmitAreSuppressedButFedAndCounted) {
  at(5, blank, token(5));
  at(10, 5, token(6));
  // Frame 5 is global frame 95, before 100, so token 5 is suppressed; frame 10 is global 100 and
  // is emitted, and the score holds only its 0.9.
  const TdtDecodeOptions options{.globalFrameOffset = 90, .emitTokensAfterGlobalFrame = 100};
  const auto hypothesis = decode(20, options);
  EXPECT_EQ(hypothesis.suppressedTokens, (std::vector<std::int64_t>{5}));
  EXPECT_EQ(hypothesis.suppressedTimestamps, (Frames{95}));
  EXPECT_EQ(hypothesis.ySequence, (std::vector<std::int64_t>{6}));
  EXPECT_EQ(hypothesis.timestamps, (Frames{100}));
  EXPECT_EQ(hypothesis.score, 0.9f);

  state = TdtDecoderState(2);
  // With a cap of 1 the suppressed token uses up the cap: nothing is emitted, yet token 5 was fed.
  config.tdtConfig.maxTokensPerChunk = 1;
  EXPECT_TRUE(decode(20, options).ySequence.empty());
  EXPECT_EQ(state.lastToken, 5);
}

TEST_F(TdtDecoderTest, TopKIsReadOnlyWhenALanguageIsGiven) {
  // A joint with top-K ids but no logits only fails once a language asks for filtering.
  jointModel = makeJoint({.topK = ParakeetJointOptions::TopK::idsOnly});
  at(0, blank, token(5));
  EXPECT_EQ(decode(3).ySequence, (std::vector<std::int64_t>{5}));
  state = TdtDecoderState(2);
  const auto error = expectError<ASRError>([&] { decode(3, {.language = Language::english}); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), "Joint decision top-K outputs must be present as a pair (top_k_ids + top_k_logits)");
}

TEST_F(TdtDecoderTest, FiltersRunAtEveryJointStepOfTheMainPassAndTheBlankSearch) {
  jointModel = makeJoint({.topK = ParakeetJointOptions::TopK::pair});
  // Ids 1 and 3 both have logit 2, so the russian filter picks 3, and two equal logits give it
  // confidence 0.5.
  const TokenVocabulary vocabulary{{1, "\u2581hi"}, {3, "\u2581\u0434\u0430"}, {506, "\u2581the"}, {17, "\u2581le"}};
  JointDecision latin = token(1);
  latin.topKIds = {1, 3};
  latin.topKLogits = {2.0f, 2.0f};
  at(1, blank, latin);  // reached by the blank search from frame 0
  at(2, 3, latin);      // a main-pass step
  auto hypothesis = decode(4, {.language = Language::russian, .vocabulary = &vocabulary});
  EXPECT_EQ(hypothesis.ySequence, (std::vector<std::int64_t>{3, 3}));
  EXPECT_EQ(hypothesis.timestamps, (Frames{1, 2}));
  EXPECT_EQ(hypothesis.tokenConfidences, (std::vector<float>{0.5f, 0.5f}));

  state = TdtDecoderState(2);
  script->steps.clear();
  // For french, id 506 is swapped for 17, which has the same logit.
  JointDecision english = token(506, 2);
  english.topKIds = {506, 17};
  english.topKLogits = {3.0f, 3.0f};
  at(0, blank, english);
  hypothesis = decode(4, {.language = Language::french, .vocabulary = &vocabulary});
  EXPECT_EQ(hypothesis.ySequence, (std::vector<std::int64_t>{17}));
  EXPECT_EQ(hypothesis.tokenDurations, (Frames{2}));  // the joint's duration stays
  // Without a vocabulary the blocklist cannot run.
  state = TdtDecoderState(2);
  EXPECT_EQ(decode(4, {.language = Language::french}).ySequence, (std::vector<std::int64_t>{506}));
}

TEST_F(TdtDecoderTest, TheFlushCyclesOverTheLastFramesAndStampsTokensAtTheLastFrame) {
  // Calls 0 to 4 are the main pass over frames 0 to 4; calls 5 and 6, both in the flush, answer
  // token 7 with duration 0 and token 8.
  script->byIndex = [](std::size_t index) -> std::optional<JointDecision> {
    if (index == 5) return token(7, 0);
    if (index == 6) return token(8, 1);
    return std::nullopt;  // the blank
  };
  const auto hypothesis = decode(5, {.isLastChunk = true, .globalFrameOffset = 100});
  // The flush then asks frames 4, 4, 3, 4, 4, 3, 4, and both tokens are stamped at the last frame
  // plus the offset, 4 + 100 = 104.
  EXPECT_EQ(calledFrames(0), (Frames{0, 1, 2, 3, 4, 4, 4, 3, 4, 4, 3, 4}));
  EXPECT_EQ(hypothesis.ySequence, (std::vector<std::int64_t>{7, 8}));
  EXPECT_EQ(hypothesis.timestamps, (Frames{104, 104}));
  EXPECT_EQ(hypothesis.tokenDurations, (Frames{0, 1}));
  EXPECT_EQ(script->calls[6].lastToken, 7);
  // A last chunk leaves no time jump.
  EXPECT_FALSE(state.timeJump);
}

TEST_F(TdtDecoderTest, ASilentTailEndsTheFlushAfterTheBlankLimitAndNoFlushWithoutSymbols) {
  // After the 5 main-pass calls an all-blank flush stops after 5 more.
  decode(5, {.isLastChunk = true});
  EXPECT_EQ(script->calls.size(), 5u + 5u);
  EXPECT_FALSE(state.timeJump);

  state = TdtDecoderState(2);
  script->calls.clear();
  // With no symbols allowed per step the flush is skipped and only the 5 main-pass calls run.
  config.tdtConfig.maxSymbolsPerStep = 0;
  decode(5, {.isLastChunk = true});
  EXPECT_EQ(script->calls.size(), 5u);
}

TEST_F(TdtDecoderTest, TheFlushAppliesNoFilter) {
  jointModel = makeJoint({.topK = ParakeetJointOptions::TopK::pair});
  const TokenVocabulary vocabulary{{1, "\u2581hi"}, {3, "\u2581\u0434\u0430"}};
  JointDecision latin = token(1);
  latin.topKIds = {1, 3};
  latin.topKLogits = {1.0f, 2.0f};
  // The blank of 3 at frame 0 ends the main pass at frame 3, so frame 2 is seen only by the flush,
  // which keeps id 1 despite id 3's higher logit.
  at(0, blank, silence(3));
  at(2, blank, latin);  // only the flush evaluates frame 2
  const auto hypothesis = decode(3, {.isLastChunk = true, .language = Language::russian, .vocabulary = &vocabulary});
  EXPECT_EQ(hypothesis.ySequence, (std::vector<std::int64_t>{1}));
  EXPECT_EQ(hypothesis.timestamps, (Frames{2}));
}

TEST_F(TdtDecoderTest, ABroughtProjectionIsUsedAndKeptUnlessTheLastTokenIsPunctuation) {
  // A projection of shape 1 × 640 × 1 filled with 5, brought in through the state.
  const auto projection = MLMultiArray::make({1, 640, 1}, MLMultiArrayDataType::float32);
  for (std::int64_t i = 0; i < 640; ++i) projection->setValue(i, 5);
  for (const bool punctuation : {false, true}) {
    state = TdtDecoderState(2);
    state.lastToken = 5;
    state.predictorOutput = projection;
    script->calls.clear();
    const std::set<int> ids{5};
    // With the projection brought, the first joint step feeds token 5 with no decoder step; the
    // projection survives unless 5 is in the punctuation set.
    decode(3, {.punctuationTokenIds = punctuation ? &ids : nullptr});
    EXPECT_EQ(script->calls.front(), (JointCall{0, 5}));
    EXPECT_EQ(valueOf(state.hiddenState), 0);  // no decoder step at all
    EXPECT_EQ(state.predictorOutput, punctuation ? nullptr : projection);
  }
  state.lastToken = 7883;  // one of the default punctuation ids
  state.predictorOutput = projection;
  // Clears the jump the last decode left, so this decode's start does not come from it.
  state.timeJump.reset();
  decode(3);
  EXPECT_FALSE(state.predictorOutput);

  // A last token without a projection is fed again before the first joint step.
  state = TdtDecoderState(2);
  // No projection: token 9 runs through the decoder once (hidden value 1) before the first joint
  // step.
  state.lastToken = 9;
  script->calls.clear();
  decode(3);
  EXPECT_EQ(script->calls.front(), (JointCall{0, 9}));
  EXPECT_EQ(valueOf(state.hiddenState), 1);
}

TEST_F(TdtDecoderTest, CancellingEndsTheDecodeAtTheNextStep) {
  platform::CancellationSource source;
  // Cancels during the fourth joint call; the decode throws before a fifth.
  script->onCall = [&](std::size_t index) {
    if (index == 3) source.cancel();
  };
  EXPECT_TRUE(expectError<platform::CancellationError>([&] { decode(20, {.cancellation = source.token()}); }));
  EXPECT_EQ(script->calls.size(), 4u);
}

TEST_F(TdtDecoderTest, EveryEncoderLayoutDecodesTheSame) {
  at(2, blank, token(5, 2));
  at(4, 5, token(6, 1));
  // Each layout of the same encoder frames must give tokens 5 and 6 at frames 2 and 4.
  for (const auto layout : {EncoderLayout::hiddenFirst, EncoderLayout::timeFirst, EncoderLayout::reversedTime}) {
    state = TdtDecoderState(2);
    const auto hypothesis = decode(8, {}, std::nullopt, layout);
    EXPECT_EQ(hypothesis.ySequence, (std::vector<std::int64_t>{5, 6}));
    EXPECT_EQ(hypothesis.timestamps, (Frames{2, 4}));
  }
}

TEST_F(TdtDecoderTest, MalformedModelsAndSettingsFailTheDecode) {
  // Class 7 has no duration bin.
  at(1, blank, token(5, 7));
  auto error = expectError<ASRError>([&] { decode(4); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), "Duration bin index out of range: 7");

  // A negative bin is refused, and the message lists the bins.
  config.tdtConfig.durationBins = {0, -1, 2};
  error = expectError<ASRError>([&] { decode(4); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), "Invalid duration bins: [0, -1, 2]");
  // Restores valid bins so the following checks reach the models.
  config.tdtConfig.durationBins = {0, 1, 2, 3, 4};

  // A decoder written without its projection output fails the decode.
  decoderModel = MLModel::load(testsupport::writeParakeetDecoder(folder.path(), "NoProjection.mlmodelc", {.omitsProjection = true}));
  error = expectError<ASRError>([&] { decode(4); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), "Invalid decoder output");

  // A state of the wrong depth is refused by the runtime, never read past.
  decoderModel = MLModel::load(testsupport::writeParakeetDecoder(folder.path()));
  state = TdtDecoderState(1);
  EXPECT_TRUE(expectError<platform::MLModelError>([&] { decode(4); }));

  // A failing model's error passes unchanged.
  state = TdtDecoderState(2);
  // Every joint call now throws; the runtime_error reaches the caller.
  script->onCall = [](std::size_t) { throw std::runtime_error("joint went away"); };
  EXPECT_TRUE(expectError<std::runtime_error>([&] { decode(4); }));
}

// When the blank id is not already 1024 it is set to 1024 and seam-gap repair is forced on with a
// 1.5 s minimum, other fields kept; a config whose blank is already 1024 passes unchanged, even
// with repair off.
TEST(TdtDecoderV2Test, AdaptsTheBlankIdAndTakesTheSeamDefaults) {
  const TdtDecoderV2 fromDefault(ASRConfig::defaultConfig);
  EXPECT_EQ(fromDefault.config.tdtConfig.blankId, 1024);
  EXPECT_EQ(fromDefault.config.tdtConfig.maxTokensPerChunk, 150);
  EXPECT_TRUE(fromDefault.config.seamGapRepair);
  EXPECT_EQ(fromDefault.config.seamGapRepairMinGapSeconds, 1.5);

  const ASRConfig custom({.tdtConfig = {.maxSymbolsPerStep = 3}, .encoderHiddenSize = 512, .seamGapRepair = false,
                          .seamGapRepairMinGapSeconds = 3});
  const TdtDecoderV2 adapted(custom);
  EXPECT_EQ(adapted.config.tdtConfig.blankId, 1024);
  EXPECT_EQ(adapted.config.tdtConfig.maxSymbolsPerStep, 3);
  EXPECT_EQ(adapted.config.encoderHiddenSize, 512);
  EXPECT_TRUE(adapted.config.seamGapRepair);
  EXPECT_EQ(adapted.config.seamGapRepairMinGapSeconds, 1.5);

  const ASRConfig already({.tdtConfig = {.blankId = 1024}, .seamGapRepair = false});
  EXPECT_EQ(TdtDecoderV2(already).config, already);
}

}  // namespace
}  // namespace quenvox
