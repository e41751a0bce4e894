/*
 * Tests the unified RNN-T greedy decoder against a prediction-network double and a joint double
 * whose answers come from a script of (encoder frame value, last token fed). makeDecoder wraps
 * each script so every joint call is recorded under a mutex. The tests compare that record, the
 * emissions, lastToken() and the hState()/cState() arrays. Cases cover the blank start, frame
 * numbers shifted by the offset argument, a range split over calls, the per-frame symbol limit,
 * missing or unreadable outputs, a failed call that can be retried, and reset().
 */
#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Quenvox/ASR/Parakeet/Unified/UnifiedRnntDecoder.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"
#include "Quenvox/ModelNamesRecognition.hpp"
#include "Support/ExpectError.hpp"
#include "Support/Parakeet/ParakeetModelDoubles.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace quenvox {
namespace unifiedrnntdecodertests {

using Emission = UnifiedRnntDecoder::Emission;
using testsupport::JointDecision;
using testsupport::JointScript;

// Token id the decoder starts from, and the one the scripts return to close a frame.
constexpr std::int64_t kBlank = 1024;
constexpr std::int64_t kHidden = 64;

// The prediction network and joint of the unified family as doubles: the network's output
// holds the token fed, its hidden state counts the tokens fed, and the joint answers what the
// script decides for (encoder frame value, token fed last).
class DecoderFixture : public testing::Test {
 protected:
  // Writes both doubles into the fixture's one folder and loads them; decoders made in the same
  // test also share the single call record.
  UnifiedRnntDecoder makeDecoder(JointScript script, testsupport::ParakeetJointOptions jointOptions = {},
                                 testsupport::ParakeetDecoderOptions decoderOptions = {}) {
    jointOptions.hiddenSize = kHidden;
    // The joint double is written without a "duration" output.
    jointOptions.omittedOutputs.insert("duration");
    const auto decoder = testsupport::writeParakeetDecoder(
        folder_.path(), std::string(ModelNames::ParakeetUnified::decoderFile), decoderOptions);
    const auto joint = testsupport::writeParakeetJoint(
        folder_.path(),
        [this, script = std::move(script)](std::int64_t frame, std::int64_t lastToken) {
          {
            // Appends take the same mutex that jointCalls() reads under, so a snapshot never sees
            // a vector being changed.
            std::lock_guard guard(lock_);
            jointCalls_.emplace_back(frame, lastToken);
          }
          return script(frame, lastToken);
        },
        std::string(ModelNames::ParakeetUnified::jointDecisionFile), jointOptions);
    return UnifiedRnntDecoder(platform::MLModel::load(decoder), platform::MLModel::load(joint), UnifiedConfig{});
  }
  std::vector<std::pair<std::int64_t, std::int64_t>> jointCalls() {
    std::lock_guard guard(lock_);
    return jointCalls_;
  }

  static JointDecision blank() { return {.token = kBlank}; }
  // One token per frame (100 + frame), then the blank.
  static JointDecision tokenPerFrame(std::int64_t frame, std::int64_t lastToken) {
    // For frame 2, the first call sees a last token other than 102 and emits 102; the next call
    // sees 102 and returns the blank, so each frame yields exactly one token.
    return lastToken == 100 + frame ? blank() : JointDecision{.token = 100 + frame, .probability = 0.75f};
  }

  testsupport::TemporaryDirectory folder_;
  std::mutex lock_;
  std::vector<std::pair<std::int64_t, std::int64_t>> jointCalls_;
};

// Flattens an array into floats so that whole states compare in one EXPECT_EQ.
std::vector<float> values(const platform::MLMultiArray& array) {
  std::vector<float> result;
  for (std::int64_t i = 0; i < array.count(); ++i) result.push_back(static_cast<float>(array.value(i)));
  return result;
}

TEST_F(DecoderFixture, StartsFromTheBlankAndZeroStatesAndKeepsThemThroughBlanks) {
  auto decoder = makeDecoder([](std::int64_t, std::int64_t) { return blank(); });
  const auto frames = testsupport::parakeetEncoderFrames(5, kHidden);
  EXPECT_TRUE(decoder.decode(*frames, 0, 3, 0).empty());
  EXPECT_TRUE(decoder.decode(*frames, 3, 5, 3).empty());
  // Each frame gets exactly one joint call, always with the blank as last token, because a blank
  // never changes what is fed.
  EXPECT_EQ(jointCalls(), (std::vector<std::pair<std::int64_t, std::int64_t>>{
                              {0, kBlank}, {1, kBlank}, {2, kBlank}, {3, kBlank}, {4, kBlank}}));
  EXPECT_EQ(decoder.lastToken(), kBlank);
  // All zero, because the double's hidden state counts tokens fed and no token was fed.
  EXPECT_EQ(values(*decoder.hState()), std::vector<float>(2 * 640, 0.0f));
  EXPECT_EQ(decoder.hState()->shape(), (std::vector<std::int64_t>{2, 1, 640}));

  // An empty range runs the network once and changes nothing.
  EXPECT_TRUE(decoder.decode(*frames, 2, 2, 0).empty());
  EXPECT_EQ(decoder.lastToken(), kBlank);
}

TEST_F(DecoderFixture, EmitsUntilTheBlankAndFeedsEachTokenOnce) {
  auto decoder = makeDecoder(tokenPerFrame);
  const auto frames = testsupport::parakeetEncoderFrames(4, kHidden);
  // The last argument is added to the frame index, so frames 0..3 are reported as 70..73.
  const auto emissions = decoder.decode(*frames, 0, 4, 70);
  EXPECT_EQ(emissions, (std::vector<Emission>{{100, 70, 0.75f}, {101, 71, 0.75f}, {102, 72, 0.75f}, {103, 73, 0.75f}}));
  // The state is the one before the last token was fed: three tokens fed after the blank.
  EXPECT_EQ(decoder.lastToken(), 103);
  EXPECT_EQ(values(*decoder.hState()), std::vector<float>(2 * 640, 4.0f));
  // The cell state holds 102, the last token fed, not 103, which is emitted but not yet fed.
  EXPECT_EQ(values(*decoder.cState()), std::vector<float>(2 * 640, 102.0f));
}

TEST_F(DecoderFixture, ConsecutiveCallsDecodeAsOneStream) {
  // The same checks run for both encoder layouts of the double.
  for (const auto layout : {testsupport::EncoderLayout::hiddenFirst, testsupport::EncoderLayout::reversedTime}) {
    auto whole = makeDecoder(tokenPerFrame);
    auto split = makeDecoder(tokenPerFrame);
    const auto frames = testsupport::parakeetEncoderFrames(10, kHidden, layout);
    const auto expected = whole.decode(*frames, 0, 10, 0);
    // Guards against the comparison passing with two empty results.
    ASSERT_EQ(expected.size(), 10u);
    auto emissions = split.decode(*frames, 0, 5, 0);
    // Offset 0 with start 5 must still yield frames 5..9, and this call continues from the token
    // and state the first call left.
    const auto rest = split.decode(*frames, 5, 10, 0);
    emissions.insert(emissions.end(), rest.begin(), rest.end());
    EXPECT_EQ(emissions, expected);
    EXPECT_EQ(split.lastToken(), whole.lastToken());
    EXPECT_EQ(values(*split.hState()), values(*whole.hState()));
  }
}

TEST_F(DecoderFixture, AFrameEndsAfterTheSymbolBudget) {
  // The joint never answers the blank, so only the decoder's per-frame limit can end a frame.
  auto decoder = makeDecoder([](std::int64_t, std::int64_t) { return JointDecision{.token = 7}; });
  const auto frames = testsupport::parakeetEncoderFrames(2, kHidden);
  const auto emissions = decoder.decode(*frames, 0, 2, 3);
  ASSERT_EQ(emissions.size(), 20u);
  // Ten symbols per frame: the first ten at frame 3 (offset 3 plus index 0), the next ten at 4.
  for (std::size_t i = 0; i < emissions.size(); ++i) EXPECT_EQ(emissions[i].frame, i < 10 ? 3 : 4);
}

TEST_F(DecoderFixture, AMissingProbabilityIsZero) {
  // Without a token_prob output, the emission's probability is 0.
  auto decoder = makeDecoder(tokenPerFrame, {.omittedOutputs = {"token_prob"}});
  const auto frames = testsupport::parakeetEncoderFrames(1, kHidden);
  EXPECT_EQ(decoder.decode(*frames, 0, 1, 0), (std::vector<Emission>{{100, 0, 0.0f}}));
}

TEST_F(DecoderFixture, RefusesMissingOutputsAndFramesItCannotRead) {
  struct Case {
    const char* name;
    testsupport::ParakeetJointOptions joint;
    testsupport::ParakeetDecoderOptions decoder;
    std::int64_t frameEnd;
    platform::MLMultiArrayDataType type;
    const char* message;
  };
  const auto f32 = platform::MLMultiArrayDataType::float32;
  const Case cases[] = {
      {"joint without a token", {.omittedOutputs = {"token_id"}}, {}, 2, f32, "Unified joint decision missing token_id"},
      {"network without its output", {}, {.omitsProjection = true}, 2, f32, "Unified decoder failed"},
      {"frames beyond the encoder output", {}, {}, 4, f32, "Frames 0..<4 are outside the 3 encoder frames"},
      {"half-precision frames", {}, {}, 2, platform::MLMultiArrayDataType::float16,
       "Unified encoder output must be [1, D, T] float32; got 3 dimensions of float16"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoder = makeDecoder(tokenPerFrame, c.joint, c.decoder);
    // Frames are made directly as a [1, 64, 3] array of the case's type, so the range check sees 3
    // frames and the type check sees float16.
    auto frames = platform::MLMultiArray::make({1, kHidden, 3}, c.type);
    const auto error = testsupport::expectError<ASRError>([&] { decoder.decode(*frames, 0, c.frameEnd, 0); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), c.message);
  }
}

TEST_F(DecoderFixture, AFailedCallLeavesTheStateAsItWasSoItCanBeRepeated) {
  // std::exchange makes the joint throw only on its first visit to frame 3.
  bool failOnce = true;
  auto decoder = makeDecoder([&failOnce](std::int64_t frame, std::int64_t lastToken) {
    if (frame == 3 && std::exchange(failOnce, false)) throw std::runtime_error("joint failed");
    return tokenPerFrame(frame, lastToken);
  });
  const auto frames = testsupport::parakeetEncoderFrames(5, kHidden);
  decoder.decode(*frames, 0, 2, 0);
  // This call fails at frame 3, after frame 2 has already produced 102.
  EXPECT_ANY_THROW(decoder.decode(*frames, 2, 5, 0));
  // Still 101 from the first call, so state is kept only when a whole call succeeds, and the retry
  // below decodes 2..5 from the same start.
  EXPECT_EQ(decoder.lastToken(), 101);
  EXPECT_EQ(decoder.decode(*frames, 2, 5, 0),
            (std::vector<Emission>{{102, 2, 0.75f}, {103, 3, 0.75f}, {104, 4, 0.75f}}));
}

TEST_F(DecoderFixture, ResetReturnsToTheBlankAndZeroStates) {
  auto decoder = makeDecoder(tokenPerFrame);
  const auto frames = testsupport::parakeetEncoderFrames(3, kHidden);
  decoder.decode(*frames, 0, 3, 0);
  // Brings back the blank token and zeroed states after three tokens had been fed.
  decoder.reset();
  EXPECT_EQ(decoder.lastToken(), kBlank);
  EXPECT_EQ(values(*decoder.hState()), std::vector<float>(2 * 640, 0.0f));
  EXPECT_EQ(values(*decoder.cState()), std::vector<float>(2 * 640, 0.0f));
}

}  // namespace unifiedrnntdecodertests
}  // namespace quenvox
