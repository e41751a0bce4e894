// The segmentation processor: what reaches the model, the powerset conversion, and the
// outputs it refuses.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Quenvox/Diarizer/Segmentation/SegmentationProcessor.hpp"
#include "Quenvox/Shared/DiarizerError.hpp"
#include "Support/BundleBuilder.hpp"
#include "Support/ExpectError.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace quenvox {
namespace {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

// Builds a model bundle in a temporary folder whose callback copies the received audio into
// `seenAudio` and answers with whatever `output` produces, so the processor can be tested against
// a model with a known reply.
struct SegmentationDouble {
  // Kept as a member so the folder outlives the constructor and stays alongside the model loaded
  // from it.
  testsupport::TemporaryDirectory folder;
  // Shared between the double and the model callback, so the test can read the audio of the latest
  // call after the constructor has returned.
  std::shared_ptr<std::vector<float>> seenAudio = std::make_shared<std::vector<float>>();
  std::shared_ptr<platform::MLModel> model;

  // A model whose "segments" output is `output` (made per call), recording the audio it got.
  SegmentationDouble(std::function<std::shared_ptr<MLMultiArray>()> output, std::vector<std::int64_t> outputShape,
                     MLMultiArrayDataType outputType = MLMultiArrayDataType::float32) {
    // The callback captures this copy of the pointer rather than `this`, so it does not depend on
    // where the double itself lives.
    auto seen = seenAudio;
    const auto bundle = testsupport::writeBundle(
        folder.path(), "pyannote_segmentation.mlmodelc", {testsupport::arrayFeature("audio", {1, 1, -1})},
        {testsupport::arrayFeature("segments", std::move(outputShape), outputType)},
        [seen, output](const platform::FunctionModelCall& call) -> std::map<std::string, platform::MLFeatureValue> {
          const auto audio = call.input("audio");
          const auto* data = static_cast<const float*>(audio->dataPointer());
          // `assign` replaces the previous contents, so after each `getSegments` call the vector
          // holds only that call's audio.
          seen->assign(data, data + audio->count());
          // `output()` is called on every invocation, so each call gets a freshly built array.
          return {{"segments", platform::MLFeatureValue(output())}};
        });
    model = platform::MLModel::load(bundle);
  }
};

std::shared_ptr<MLMultiArray> segmentationScores(const std::vector<std::vector<float>>& frames) {
  // The class count comes from the first row, and is 7 when there are no rows; all rows are
  // assumed to be that wide.
  const auto classes = static_cast<std::int64_t>(frames.empty() ? 7 : frames[0].size());
  // Shape is {1, frames, classes}; for example, one row of seven scores gives {1, 1, 7}, and the
  // eight-wide row in the malformed test gives {1, 1, 8}.
  auto array = MLMultiArray::make({1, static_cast<std::int64_t>(frames.size()), classes}, MLMultiArrayDataType::float32);
  auto* data = static_cast<float*>(array->dataPointer());
  // `std::copy` returns the end of what it wrote, so each row lands directly after the previous
  // one in the flat buffer.
  for (const auto& frame : frames) data = std::copy(frame.begin(), frame.end(), data);
  return array;
}

// The model must always receive exactly the chunk size: shorter input is zero-padded at the end
// and longer input is cut.
TEST(SegmentationProcessor, FeedsExactlyChunkSizeSamples) {
  SegmentationDouble double_([] { return segmentationScores({{1, 0, 0, 0, 0, 0, 0}}); }, {1, -1, 7});
  const SegmentationProcessor processor;
  // Half the chunk size: index 79999 is the last copied sample, and from index 80000 onwards the
  // input must be zero padding.
  std::vector<float> shortChunk(80000, 0.5F);
  processor.getSegments(shortChunk, *double_.model, 160000);
  ASSERT_EQ(double_.seenAudio->size(), 160000U);
  EXPECT_EQ((*double_.seenAudio)[79999], 0.5F);
  EXPECT_EQ((*double_.seenAudio)[80000], 0.0F);
  EXPECT_EQ(double_.seenAudio->back(), 0.0F);

  std::vector<float> longChunk(170000);
  // Each sample equals its index, so the last value the model sees shows where the input was cut:
  // 159999 means the first 160000 samples were kept.
  for (std::size_t i = 0; i < longChunk.size(); ++i) longChunk[i] = static_cast<float>(i);
  processor.getSegments(longChunk, *double_.model, 160000);
  ASSERT_EQ(double_.seenAudio->size(), 160000U);
  EXPECT_EQ(double_.seenAudio->back(), 159999.0F);
}

TEST(SegmentationProcessor, PowersetClassesBecomeSpeakerActivity) {
  struct Row {
    std::vector<float> scores;
    std::vector<float> speakers;
  };
  // The seven classes map to speaker sets over three speakers by argmax: 0 none, 1 {0}, 2 {1}, 3
  // {2}, 4 {0,1}, 5 {0,2}, 6 {1,2}; for example, the first row peaks at class 2 (0.9) and so gives
  // {0,1,0}.
  const std::vector<Row> rows{
      {{0.1F, 0.2F, 0.9F, 0.1F, 0.3F, 0.0F, 0.0F}, {0, 1, 0}},
      {{0, 0, 0, 0, 0, 1, 0}, {1, 0, 1}},
      {{1, 0, 0, 0, 0, 0, 0}, {0, 0, 0}},
      {{0, 0.5F, 0, 0, 0.5F, 0, 0}, {1, 0, 0}},  // the first of equal maxima
      {{0, 0, 0, 0.2F, 0, 0, 0}, {0, 0, 1}},
      {{0, 0, 0, 0, 0.7F, 0, 0}, {1, 1, 0}},
      {{0, 0, 0, 0, 0, 0, 2}, {0, 1, 1}},
  };
  std::vector<std::vector<float>> frames;
  for (const auto& row : rows) frames.push_back(row.scores);
  SegmentationDouble double_([frames] { return segmentationScores(frames); }, {1, -1, 7});
  const SegmentationProcessor processor;
  // `segments` is indexed by batch, then frame, then speaker; there is one batch entry here, with
  // one frame per row.
  const auto result = processor.getSegments(std::vector<float>(160000), *double_.model, 160000);
  ASSERT_EQ(result.segments.size(), 1U);
  ASSERT_EQ(result.segments[0].size(), rows.size());
  ASSERT_TRUE(result.featureProvider);
  // The raw model output stays available under its own name beside the converted activity.
  EXPECT_TRUE(result.featureProvider->featureValue("segments"));
  // The static conversion must agree frame by frame with the model path on the same scores,
  // wrapped here as a single batch.
  const auto fallback = SegmentationProcessor::powersetConversionFallback({frames});
  for (std::size_t f = 0; f < rows.size(); ++f) {
    EXPECT_EQ(result.segments[0][f], rows[f].speakers) << "frame " << f;
    EXPECT_EQ(fallback[0][f], rows[f].speakers) << "frame " << f;
  }
}

// Each row gives the model an output the processor must reject: too few dimensions, an empty
// batch, no frames, or eight classes instead of seven.
TEST(SegmentationProcessor, RefusesMalformedOutputs) {
  struct Row {
    const char* name;
    std::function<std::shared_ptr<MLMultiArray>()> output;
    std::vector<std::int64_t> declared;
  };
  const std::vector<Row> rows{
      {"two dimensions", [] { return MLMultiArray::make({5, 7}, MLMultiArrayDataType::float32); }, {-1, -1}},
      {"no batch entry", [] { return MLMultiArray::make({0, 5, 7}, MLMultiArrayDataType::float32); }, {-1, -1, -1}},
      {"no frames", [] { return MLMultiArray::make({1, 0, 7}, MLMultiArrayDataType::float32); }, {-1, -1, -1}},
      {"a class beyond the seven",
       [] { return segmentationScores({{0, 0, 0, 0, 0, 0, 0, 1}}); }, {-1, -1, -1}},
  };
  // A fresh double for each row, because a double's output is fixed when it is built.
  for (const auto& row : rows) {
    SegmentationDouble double_(row.output, row.declared);
    const SegmentationProcessor processor;
    // Each malformed shape must fail as `processingFailed`, even though the ten-sample input
    // itself is acceptable.
    EXPECT_EQ(testsupport::expectError<DiarizerError>(
                  [&] { processor.getSegments(std::vector<float>(10), *double_.model, 160000); }, &DiarizerError::kind),
              DiarizerError::Kind::processingFailed)
        << row.name;
  }
  // A well-formed model, so only the chunk size of zero can cause the refusal below.
  SegmentationDouble good([] { return segmentationScores({{1, 0, 0, 0, 0, 0, 0}}); }, {1, -1, 7});
  EXPECT_EQ(testsupport::expectError<DiarizerError>(
                [&] { SegmentationProcessor().getSegments(std::vector<float>(10), *good.model, 0); }, &DiarizerError::kind),
            DiarizerError::Kind::processingFailed);
}

TEST(SegmentationProcessor, MissingOutputIsAProcessingFailure) {
  testsupport::TemporaryDirectory folder;
  // The model declares and returns only "other", so the processor finds no "segments" output at
  // all.
  const auto bundle = testsupport::writeBundle(
      folder.path(), "pyannote_segmentation.mlmodelc", {testsupport::arrayFeature("audio", {1, 1, -1})},
      {testsupport::arrayFeature("other", {1})},
      [](const platform::FunctionModelCall&) -> std::map<std::string, platform::MLFeatureValue> {
        return {{"other", platform::MLFeatureValue(MLMultiArray::make({1}, MLMultiArrayDataType::float32))}};
      });
  const auto model = platform::MLModel::load(bundle);
  const auto error = testsupport::expectError<DiarizerError>(
      [&] { SegmentationProcessor().getSegments(std::vector<float>(10), *model, 160000); });
  ASSERT_TRUE(error);
  // The description is the kind's prefix followed by the specific reason.
  EXPECT_EQ(error->errorDescription(), "Processing failed: Missing segments output from segmentation model");
}

// Only the class-3 and class-6 entries are set, which gives {0,0,1} and {0,1,1} through the same
// powerset mapping.
TEST(SegmentationProcessor, ReadsOtherElementTypesByValue) {
  SegmentationDouble double_(
      [] {
        // A float64 array, so the processor cannot read the buffer as float and must read each
        // element by value.
        auto array = MLMultiArray::make({1, 2, 7}, MLMultiArrayDataType::float64);
        array->setValue(3, 1.0);      // frame 0: class 3
        // Flat index 13 = 7 × 1 + 6 is frame 1, class 6, which maps to speakers {1,2}.
        array->setValue(7 + 6, 1.0);  // frame 1: class 6
        return array;
      },
      {1, -1, 7}, MLMultiArrayDataType::float64);
  const auto result = SegmentationProcessor().getSegments(std::vector<float>(10), *double_.model, 160000);
  ASSERT_EQ(result.segments[0].size(), 2U);
  EXPECT_EQ(result.segments[0][0], (std::vector<float>{0, 0, 1}));
  EXPECT_EQ(result.segments[0][1], (std::vector<float>{0, 1, 1}));
}

}  // namespace
}  // namespace quenvox
