/*
 * Tests the per-step pieces of TDT decoding, using model doubles and failure messages checked word
 * for word. EncoderFrameView reads one encoder frame out of a 3-D output in any of its layouts,
 * and normalizeDecoderProjection copies a decoder output into a strided [1, 640, 1] step array.
 * ReusableJointInputProvider hands the joint those same two arrays on every call. runJointPrepared
 * copies a frame into the encoder step, runs the joint with its outputs bound to preallocated
 * arrays, and reads the decision back from them. The extract helpers pull typed arrays out of a
 * prediction result.
 */
#include <gtest/gtest.h>

#include "Platform/NeuralRuntime/MLDictionaryFeatureProvider.hpp"
#include "Platform/NeuralRuntime/MLModelError.hpp"
#include "Quenvox/ASR/Parakeet/EncoderFrameView.hpp"
#include "Quenvox/ASR/Parakeet/TdtDecoderV3.hpp"
#include "Quenvox/ASR/Parakeet/TdtModelInference.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"
#include "Quenvox/Shared/ANEMemoryUtils.hpp"
#include "Support/ExpectError.hpp"
#include "Support/Parakeet/ParakeetModelDoubles.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace quenvox {
namespace {

using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using testsupport::EncoderLayout;
using testsupport::JointDecision;
using testsupport::ParakeetJointOptions;
using Shape = std::vector<std::int64_t>;

// The message of the processing failure a call ends with.
template <class F>
std::string failure(F&& call) {
  // expectError gives an empty result when the call does not throw ASRError, so the placeholder
  // text makes the caller's EXPECT_EQ fail with a readable diff instead of dereferencing nothing.
  const auto error = testsupport::expectError<ASRError>(std::forward<F>(call));
  if (!error) return "(no ASRError)";
  EXPECT_EQ(error->kind(), ASRError::Kind::processingFailed);
  return error->message();
}

// The buffer holds twice hiddenSize values, all set to -1, and the copy uses destination stride 2.
// Only even slots are written, so any odd slot still holding -1 shows the stride was kept.
std::vector<float> copied(const EncoderFrameView& view, std::int64_t frame) {
  std::vector<float> values(static_cast<std::size_t>(view.hiddenSize) * 2, -1);
  view.copyFrame(frame, values.data(), 2);  // every other element
  return values;
}

// A double of 188 frames by 1024 hidden units, cut to 150 valid frames. In the default
// hidden-first [1, H, T] layout, one step along hidden skips a whole row of 188 frames, so the
// hidden stride is 188 and the time stride is 1.
TEST(EncoderFrameViewTest, ReadsFramesOfEitherLayoutUpToTheValidLength) {
  const EncoderFrameView hiddenFirst(testsupport::parakeetEncoderFrames(188, 1024), 150, 1024);
  EXPECT_EQ(hiddenFirst.timeAxis, 2);
  EXPECT_EQ(hiddenFirst.hiddenAxis, 1);
  EXPECT_EQ(hiddenFirst.count, 150);
  EXPECT_EQ(hiddenFirst.timeStride, 1);
  EXPECT_EQ(hiddenFirst.hiddenStride, 188);

  const EncoderFrameView timeFirst(testsupport::parakeetEncoderFrames(188, 1024, EncoderLayout::timeFirst), 150, 1024);
  EXPECT_EQ(timeFirst.timeAxis, 1);
  EXPECT_EQ(timeFirst.hiddenAxis, 2);
  // Frame 149 is the last valid one (count 150); both layouts must give the same values for it.
  EXPECT_EQ(copied(timeFirst, 149), copied(hiddenFirst, 149));
  const auto values = copied(hiddenFirst, 149);
  EXPECT_EQ(values[0], 149);
  // Index 2046 is 2 × 1023, the last hidden unit written at destination stride 2. Like index 0, it
  // holds the frame number.
  EXPECT_EQ(values[2046], 149);
  EXPECT_EQ(values[1], -1);  // the destination stride is honoured

  // Square: read as [1, H, T].
  EXPECT_EQ(EncoderFrameView(MLMultiArray::make({1, 1024, 1024}, MLMultiArrayDataType::float32), 1024, 1024).timeAxis, 2);
}

// Across three layouts, each frame f of the double reads back as 48 copies of f, so every layout
// maps frame indices the same way.
TEST(EncoderFrameViewTest, AReversedTimeAxisIsReadFrameByFrameInsideTheArray) {
  for (const auto layout : {EncoderLayout::reversedTime, EncoderLayout::hiddenFirst, EncoderLayout::timeFirst}) {
    const EncoderFrameView view(testsupport::parakeetEncoderFrames(10, 48, layout), 10, 48);
    for (std::int64_t frame = 0; frame < 10; ++frame) {
      std::vector<float> values(48);
      view.copyFrame(frame, values.data(), 1);
      EXPECT_EQ(values, std::vector<float>(48, static_cast<float>(frame))) << frame;
    }
  }
  // With reversed time, the time stride is -1 and the base offset is 9 (10 frames − 1). Frame f is
  // read from position 9 − f, so frame 0 comes from the last slot.
  const EncoderFrameView reversed(testsupport::parakeetEncoderFrames(10, 48, EncoderLayout::reversedTime), 10, 48);
  EXPECT_EQ(reversed.timeStride, -1);
  EXPECT_EQ(reversed.timeBaseOffset, 9);
}

TEST(EncoderFrameViewTest, RefusesMalformedOutputsAndFramesOutsideTheView) {
  const auto make = [](Shape shape, MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
    return MLMultiArray::make(std::move(shape), type);
  };
  // Rank, batch, hidden size, valid count and element type are each checked when the view is
  // built, and each has its own message.
  EXPECT_EQ(failure([&] { EncoderFrameView(make({1, 1024}), 5, 1024); }), "Invalid encoder output shape: [1, 1024]");
  EXPECT_EQ(failure([&] { EncoderFrameView(make({2, 1024, 5}), 5, 1024); }), "Unsupported batch dimension: 2");
  EXPECT_EQ(failure([&] { EncoderFrameView(make({1, 512, 10}), 10, 1024); }),
            "Encoder hidden size mismatch: [1, 512, 10], expected 1024");
  // A count of 0 is refused even though the array holds 10 frames.
  EXPECT_EQ(failure([&] { EncoderFrameView(make({1, 1024, 10}), 0, 1024); }), "Encoder output has no frames");
  EXPECT_EQ(failure([&] { EncoderFrameView(make({1, 1024, 10}, MLMultiArrayDataType::float16), 10, 1024); }),
            "Unsupported encoder output type: float16");

  // The array holds 12 frames but the view allows only 8, so index 8 is refused even though its
  // memory exists.
  const EncoderFrameView view(testsupport::parakeetEncoderFrames(12, 16), 8, 16);
  std::vector<float> sink(16);
  EXPECT_EQ(failure([&] { view.copyFrame(8, sink.data(), 1); }), "Encoder frame index out of range: 8");
  EXPECT_EQ(failure([&] { view.copyFrame(-1, sink.data(), 1); }), "Encoder frame index out of range: -1");

  // A four-float buffer is described as [1, 4, 4] with strides {4, 0, 1}. The view is built
  // without error, and the zero hidden stride is only refused when a frame is copied.
  float memory[4] = {};
  const EncoderFrameView flat(std::make_shared<MLMultiArray>(memory, Shape{1, 4, 4}, MLMultiArrayDataType::float32,
                                                             Shape{4, 0, 1}, nullptr),
                              4, 4);
  EXPECT_EQ(failure([&] { flat.copyFrame(0, sink.data(), 1); }), "Invalid hidden stride: 0");
  // A destination stride of 2^40 is refused as out of range.
  EXPECT_EQ(failure([&] { view.copyFrame(0, sink.data(), std::int64_t{1} << 40); }),
            "Destination stride exceeds supported range");
}

TEST(DecoderProjectionTest, EitherLayoutLandsInTheStridedDecoderStep) {
  // The padded step array has a hidden stride of 16 rather than 1, so the copy must go through the
  // destination's strides.
  const auto step = ANEMemoryUtils::createAlignedArray({1, 640, 1}, MLMultiArrayDataType::float32, true);
  ASSERT_EQ(step->strides()[1], 16);
  // Projections in [1, 640, 1] and [1, 1, 640] layouts both fill the same step. Element i comes
  // back as i + 0.5, and the passed destination itself is returned.
  for (const Shape& shape : {Shape{1, 640, 1}, Shape{1, 1, 640}}) {
    auto projection = MLMultiArray::make(shape, MLMultiArrayDataType::float32);
    for (std::int64_t i = 0; i < 640; ++i) projection->setValue(i, static_cast<double>(i) + 0.5);
    EXPECT_EQ(TdtModelInference::normalizeDecoderProjection(*projection, step), step);
    for (std::int64_t i = 0; i < 640; ++i) ASSERT_EQ(step->value(i), static_cast<double>(i) + 0.5) << i;
  }
  // Without a destination, a fresh array is returned in the [1, 640, 1] layout.
  const auto fresh = TdtModelInference::normalizeDecoderProjection(*MLMultiArray::make({1, 1, 640}, MLMultiArrayDataType::float32));
  EXPECT_EQ(fresh->shape(), (Shape{1, 640, 1}));
}

TEST(DecoderProjectionTest, RefusesProjectionsAndDestinationsOfAnotherShapeOrType) {
  const auto array = [](Shape shape, MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
    return MLMultiArray::make(std::move(shape), type);
  };
  const auto normalize = [](const std::shared_ptr<MLMultiArray>& projection,
                            const std::shared_ptr<MLMultiArray>& destination = nullptr) {
    return [=] { TdtModelInference::normalizeDecoderProjection(*projection, destination); };
  };
  // Rank, batch, type, hidden size 640 and time length 1 are checked in turn, then the
  // destination's shape and type.
  EXPECT_EQ(failure(normalize(array({640, 1}))), "Invalid decoder projection rank: [640, 1]");
  EXPECT_EQ(failure(normalize(array({2, 1, 640}))), "Unsupported decoder batch dimension: 2");
  EXPECT_EQ(failure(normalize(array({1, 640, 1}, MLMultiArrayDataType::float16))),
            "Unsupported decoder projection type: float16");
  EXPECT_EQ(failure(normalize(array({1, 320, 1}))), "Decoder projection hidden size mismatch: [1, 320, 1]");
  EXPECT_EQ(failure(normalize(array({1, 640, 2}))), "Decoder projection time axis must be 1: [1, 640, 2]");
  EXPECT_EQ(failure(normalize(array({1, 640, 1}), array({1, 640, 2}))), "Prepared decoder step shape mismatch: 1x640x2");
  // A float16 destination of the right shape is reported as a shape mismatch; the message shows
  // only its dimensions.
  EXPECT_EQ(failure(normalize(array({1, 640, 1}), array({1, 640, 1}, MLMultiArrayDataType::float16))),
            "Prepared decoder step shape mismatch: 1x640x1");
}

// The provider answers "encoder_step" and "decoder_step" with the exact arrays it was built with,
// on every call, and returns an empty value for any other name.
TEST(ReusableJointInputProviderTest, PresentsTheSameTwoArraysAtEveryCall) {
  const auto encoder = MLMultiArray::make({1, 4, 1}, MLMultiArrayDataType::float32);
  const auto decoder = MLMultiArray::make({1, 640, 1}, MLMultiArrayDataType::float32);
  const ReusableJointInputProvider provider(encoder, decoder);
  EXPECT_EQ(provider.featureNames(), (std::set<std::string>{"encoder_step", "decoder_step"}));
  EXPECT_EQ(provider.featureValue("encoder_step")->multiArrayValue(), encoder);
  EXPECT_EQ(provider.featureValue("encoder_step")->multiArrayValue(), encoder);
  EXPECT_EQ(provider.featureValue("decoder_step")->multiArrayValue(), decoder);
  EXPECT_FALSE(provider.featureValue("joint"));
}

// One joint step over a double, as the decoder runs it.
class JointStepTest : public ::testing::Test {
 protected:
  static constexpr std::int64_t hidden = 32;

  // The joint double's decision sets the token to frame × 100 + last token. With the default frame
  // 3 and the decoder step filled with 5, the label is 305, which proves which frame and which
  // last token the model saw.
  TdtJointDecision step(ParakeetJointOptions options, bool needsTopK, std::int64_t frame = 3,
                        std::vector<float> logits = {1.5f, 0.5f, -1.0f}, std::int64_t encoderStepWidth = hidden) {
    options.hiddenSize = hidden;
    const auto bundle = testsupport::writeParakeetJoint(
        folder.path(),
        [logits](std::int64_t atFrame, std::int64_t lastToken) {
          return JointDecision{.token = atFrame * 100 + lastToken,
                               .probability = 0.25f,
                               .durationClass = 2,
                               .topKIds = {7, 8, 9},
                               .topKLogits = logits};
        },
        "Joint.mlmodelc", options);
    // encoderStepWidth can be set below hidden to test the size check on the encoder step.
    const auto model = platform::MLModel::load(bundle);
    const auto encoderStep =
        ANEMemoryUtils::createAlignedArray({1, encoderStepWidth, 1}, MLMultiArrayDataType::float32, true);
    const auto decoderStep = ANEMemoryUtils::createAlignedArray({1, 640, 1}, MLMultiArrayDataType::float32, true);
    for (std::int64_t i = 0; i < 640; ++i) decoderStep->setValue(i, 5);  // the last token fed: 5
    const ReusableJointInputProvider provider(encoderStep, decoderStep);
    // The view has 6 frames of 32 units, so frame 6 is the first out of range.
    const EncoderFrameView frames(testsupport::parakeetEncoderFrames(6, hidden), 6, hidden);
    return inference.runJointPrepared(frames, frame, *model, provider, tokenId, tokenProb, duration, needsTopK);
  }

  testsupport::TemporaryDirectory folder;
  TdtModelInference inference;
  // These [1, 1, 1] arrays are bound as output backings. The decision is read from them after the
  // prediction, and a joint whose outputs do not fit them fails in the runtime.
  std::shared_ptr<MLMultiArray> tokenId = MLMultiArray::make({1, 1, 1}, MLMultiArrayDataType::int32);
  std::shared_ptr<MLMultiArray> tokenProb = MLMultiArray::make({1, 1, 1}, MLMultiArrayDataType::float32);
  std::shared_ptr<MLMultiArray> duration = MLMultiArray::make({1, 1, 1}, MLMultiArrayDataType::int32);
};

TEST_F(JointStepTest, ReadsTheDecisionWrittenIntoTheBoundArrays) {
  const auto decision = step({}, false);
  EXPECT_EQ(decision.label, 305);  // frame 3, last token 5, read back through the padded steps
  EXPECT_EQ(decision.probability, 0.25f);
  EXPECT_EQ(decision.durationBin, 2);
  // With needsTopK false, neither top-K list is read.
  EXPECT_FALSE(decision.topKIds || decision.topKLogits);
  EXPECT_EQ(tokenId->value(0), 305);
  // The bound output array is registered in the inference's prediction options under its output
  // name.
  EXPECT_EQ(inference.predictionOptions.outputBackings.at("duration"), duration);
}

TEST_F(JointStepTest, TopKListsAreReadThroughTheirStrides) {
  // The double writes its top-K arrays either contiguously or with strides; both must read back as
  // the same lists.
  for (const bool strided : {false, true}) {
    const auto decision = step({.topK = ParakeetJointOptions::TopK::pair, .stridedTopK = strided}, true);
    ASSERT_TRUE(decision.topKIds && decision.topKLogits);
    EXPECT_EQ(*decision.topKIds, (std::vector<int>{7, 8, 9})) << strided;
    EXPECT_EQ(*decision.topKLogits, (std::vector<float>{1.5f, 0.5f, -1.0f})) << strided;
  }
}

TEST_F(JointStepTest, MalformedDecisionsFailTheStep) {
  using TopK = ParakeetJointOptions::TopK;
  EXPECT_EQ(failure([&] { step({.topK = TopK::idsOnly}, true); }),
            "Joint decision top-K outputs must be present as a pair (top_k_ids + top_k_logits)");
  EXPECT_EQ(step({.topK = TopK::idsOnly}, false).label, 305);  // not read when not wanted
  // The ids list has 3 entries but the logits list has 2, so the step fails.
  EXPECT_EQ(failure([&] { step({.topK = TopK::pair}, true, 3, {1.0f, 2.0f}); }), "Joint decision top-K length mismatch: 3 vs 2");
  // Float32 ids are refused, and the message reports the array's type as a numeric code.
  EXPECT_EQ(failure([&] { step({.topK = TopK::pair, .topKIdsType = MLMultiArrayDataType::float32}, true); }),
            "Expected Int32 for top_k_ids, got 65568");
  EXPECT_EQ(failure([&] { step({}, false, 6); }), "Encoder frame index out of range: 6");
  // A frame is never copied into a step array too small for it.
  EXPECT_EQ(failure([&] { step({}, false, 3, {1.5f, 0.5f, -1.0f}, hidden / 2); }),
            "Prepared encoder step shape mismatch: 1x16x1");

  // A joint without a decision output, or with one of another size, cannot take the bound
  // arrays: the runtime refuses the prediction and names the output.
  for (const ParakeetJointOptions& options :
       {ParakeetJointOptions{.omittedOutputs = {"duration"}}, ParakeetJointOptions{.tokenIdElements = 2}}) {
    // These failures come from the runtime as MLModelError, not ASRError, because the bound arrays
    // are refused before any decision is read.
    const auto error = testsupport::expectError<platform::MLModelError>([&] { step(options, false); });
    ASSERT_TRUE(error);
    // The message must name the offending output: token_id when it has 2 elements, duration when
    // it is omitted.
    EXPECT_NE(error->message().find(options.tokenIdElements == 2 ? "token_id" : "duration"), std::string::npos);
  }
}

// extractInt32Array and extractFloat32Array return empty for an absent name or a non-array
// feature, but throw for an array of the wrong type. extractFeatureValue throws the given message
// when the name is absent.
TEST(TopKListTest, ListsOfUnequalLengthOrTypeAreRefused) {
  const auto ids = MLMultiArray::make({1, 1, 3}, MLMultiArrayDataType::int32);
  const auto logits = MLMultiArray::make({1, 1, 2}, MLMultiArrayDataType::float32);
  const platform::MLDictionaryFeatureProvider result({{"top_k_ids", MLFeatureValue(ids)}, {"top_k_logits", MLFeatureValue(logits)},
                                                      {"number", MLFeatureValue::withInt64(1)}});
  EXPECT_EQ(TdtModelInference::extractInt32Array(result, "top_k_ids")->size(), 3u);
  EXPECT_FALSE(TdtModelInference::extractInt32Array(result, "absent"));
  EXPECT_FALSE(TdtModelInference::extractFloat32Array(result, "number"));
  EXPECT_EQ(failure([&] { TdtModelInference::extractFloat32Array(result, "top_k_ids"); }),
            "Expected Float32 for top_k_ids, got 131104");
  EXPECT_EQ(failure([&] { TdtDecoderV3::extractFeatureValue(result, "decoder", "Invalid decoder output"); }),
            "Invalid decoder output");
}

}  // namespace
}  // namespace quenvox
