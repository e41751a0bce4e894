/*
 * Runs the segmentation model on one chunk and turns its output into three local-speaker activity
 * flags per frame. getSegments copies the chunk into an aligned input array, runs the model and
 * reads "segments". processSegmentsOptimized then copies the first batch entry's class scores into
 * nested vectors. powersetConversionOptimized picks each frame's best class, maps it through the
 * powersetSpeakers table into a padded scratch array, and copies that out. When the scratch
 * allocation throws DiarizerError, the plain vector fallback is used instead. The model's raw
 * outputs are returned as well.
 */
#include "Quenvox/Diarizer/Segmentation/SegmentationProcessor.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "Platform/NeuralRuntime/MLPredictionOptions.hpp"
#include "Quenvox/Shared/DiarizerError.hpp"
#include "Quenvox/Shared/ZeroCopyDiarizerFeatureProvider.hpp"

namespace quenvox {

namespace {

// Renders a shape such as {1, 589, 7} as "[1, 589, 7]" for error messages.
std::string segmentationShapeText(const std::vector<std::int64_t>& shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
  return text + "]";
}

// The index of the first largest score; NaN never wins.
std::size_t segmentationBestClass(const float* scores, std::size_t count) {
  // Only a strictly larger score replaces the current best, so ties keep the earlier index: scores
  // {0.2, 0.5, 0.5} give class 1.
  std::size_t best = 0;
  for (std::size_t c = 1; c < count; ++c) {
    if (scores[c] > scores[best]) best = c;
  }
  return best;
}

const std::array<bool, diarizer::localSpeakerCount>& segmentationSpeakersOf(std::size_t bestClass) {
  // A model with more classes than the seven-entry table would index past it. Class 7 therefore
  // throws here.
  if (bestClass >= diarizer::powersetClassCount) {
    throw DiarizerError::processingFailed("Segmentation class " + std::to_string(bestClass) +
                                          " lies beyond the seven powerset classes");
  }
  return diarizer::powersetSpeakers[bestClass];
}

}  // namespace

SegmentationProcessor::SegmentationProcessor()
    : logger_("Segmentation"), memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()) {}

SegmentationProcessor::Result SegmentationProcessor::getSegments(std::span<const float> audioChunk,
                                                                 const platform::MLModel& segmentationModel,
                                                                 std::int64_t chunkSize) const {
  // Rejected before allocating, because the input shape needs a positive length.
  if (chunkSize < 1) {
    throw DiarizerError::processingFailed("Segmentation chunk size must be positive, not " + std::to_string(chunkSize));
  }
  // Zero-filled, so a short chunk is padded by leaving the rest alone.
  const auto input = memoryOptimizer_->createAlignedArray({1, 1, chunkSize}, platform::MLMultiArrayDataType::float32);
  // A longer chunk is cut to chunkSize. With chunkSize 160000 and 100000 samples, 100000 are
  // copied and the remaining 60000 stay zero.
  const auto copied = std::min<std::size_t>(static_cast<std::size_t>(chunkSize), audioChunk.size());
  // Skipped when nothing is copied, so an empty span's pointer never reaches memcpy.
  if (copied > 0) std::memcpy(input->dataPointer(), audioChunk.data(), copied * sizeof(float));

  const ZeroCopyDiarizerFeatureProvider provider({{"audio", platform::MLFeatureValue(input)}});
  auto output = segmentationModel.prediction(provider, platform::MLPredictionOptions{});
  // A null output and a missing feature both end in the same error below.
  const auto segments = output ? output->featureValue("segments") : std::nullopt;
  const auto array = segments ? segments->multiArrayValue() : nullptr;
  if (!array) throw DiarizerError::processingFailed("Missing segments output from segmentation model");
  // The provider is returned so a caller can read the prediction's other outputs.
  return {processSegmentsOptimized(*array), std::move(output)};
}

SegmentationFrames SegmentationProcessor::processSegmentsOptimized(const platform::MLMultiArray& output) const {
  const auto& shape = output.shape();
  // shape[2] may still be 0. Every row is then empty, conversion skips it, and each frame comes
  // out as silence.
  if (shape.size() < 3 || shape[0] < 1 || shape[1] < 1) {
    throw DiarizerError::processingFailed("Segmentation output has shape " + segmentationShapeText(shape) +
                                          "; expected [batch, frames, classes] with a batch entry and a frame");
  }
  const auto frames = static_cast<std::size_t>(shape[1]);
  const auto classes = static_cast<std::size_t>(shape[2]);
  // Only the first batch entry is read; for more than three dimensions each frame's scores
  // are the first `classes` values of its row.
  std::int64_t rowElements = 1;
  // For [1, 589, 7] a row is 7 values. For [1, 589, 7, 2] it is 14, of which the first 7 are read.
  for (std::size_t d = 2; d < shape.size(); ++d) rowElements *= shape[d];
  // Built in place: one allocation per frame row, not a temporary copied in.
  SegmentationFrames scores(1);
  scores[0].assign(frames, std::vector<float>(classes, 0.0F));
  // The memory is copied directly only for contiguous float32. Any other layout or type goes
  // through value() with a flat index, one element at a time.
  const bool direct = output.dataType() == platform::MLMultiArrayDataType::float32 && output.isContiguous();
  const auto* data = static_cast<const float*>(output.dataPointer());
  for (std::size_t f = 0; f < frames; ++f) {
    auto& row = scores[0][f];
    // Offset of frame f inside batch entry 0: frame 3 of 7-value rows starts at element 21.
    const auto first = static_cast<std::int64_t>(f) * rowElements;
    if (direct) {
      std::copy_n(data + first, classes, row.begin());
    } else {
      for (std::size_t c = 0; c < classes; ++c) row[c] = static_cast<float>(output.value(first + static_cast<std::int64_t>(c)));
    }
  }
  // Conversion keeps the single batch entry, giving [1][frames][3].
  return powersetConversionOptimized(scores);
}

SegmentationFrames SegmentationProcessor::powersetConversionOptimized(const SegmentationFrames& scores) const {
  // No batch entries means no scratch array is made and the result is empty.
  if (scores.empty()) return {};
  const auto batches = static_cast<std::int64_t>(scores.size());
  const auto frames = static_cast<std::int64_t>(scores[0].size());
  std::shared_ptr<platform::MLMultiArray> scratch;
  try {
    // Frames are clamped to at least 1 so the array shape stays valid. With zero frames the loops
    // below do nothing.
    scratch = memoryOptimizer_->createAlignedArray({batches, std::max<std::int64_t>(frames, 1), 3},
                                                   platform::MLMultiArrayDataType::float32);
  } catch (const DiarizerError&) {
    return powersetConversionFallback(scores);
  }
  // [B, F, 3] with the last dimension padded to 16: frame f of batch b starts at
  // b * strides[0] + f * strides[1].
  auto* dense = static_cast<float*>(scratch->dataPointer());
  const auto& strides = scratch->strides();
  for (std::int64_t b = 0; b < batches; ++b) {
    const auto& batch = scores[static_cast<std::size_t>(b)];
    // A later batch entry is read as far as it reaches the first one's frame count.
    const auto batchFrames = std::min<std::int64_t>(frames, static_cast<std::int64_t>(batch.size()));
    for (std::int64_t f = 0; f < batchFrames; ++f) {
      const auto& row = batch[static_cast<std::size_t>(f)];
      // An empty row is skipped and its frame stays silent.
      if (row.empty()) continue;
      const auto& speakers = segmentationSpeakersOf(segmentationBestClass(row.data(), row.size()));
      float* out = dense + b * strides[0] + f * strides[1];
      for (std::size_t s = 0; s < diarizer::localSpeakerCount; ++s) {
        // Only ones are written; the zeros rely on the scratch array starting zero-filled, as the
        // input array in getSegments does.
        if (speakers[s]) out[s] = 1.0F;
      }
    }
  }
  SegmentationFrames result(static_cast<std::size_t>(batches));
  // Every batch entry gets the first entry's frame count. A shorter later entry therefore ends in
  // zero rows.
  for (auto& batch : result) batch.assign(static_cast<std::size_t>(frames), std::vector<float>(3, 0.0F));
  for (std::int64_t b = 0; b < batches; ++b) {
    for (std::int64_t f = 0; f < frames; ++f) {
      const float* in = dense + b * strides[0] + f * strides[1];
      // Copies the three speaker values and skips the row padding that the strides step over.
      std::copy_n(in, 3, result[static_cast<std::size_t>(b)][static_cast<std::size_t>(f)].begin());
    }
  }
  return result;
}

// Each batch entry keeps its own frame count, unlike the scratch path. Entries of 5 and 3 frames
// give 5 and 3 rows here, but 5 and 5 there.
SegmentationFrames SegmentationProcessor::powersetConversionFallback(const SegmentationFrames& scores) {
  SegmentationFrames result;
  result.reserve(scores.size());
  for (const auto& batch : scores) {
    auto& out = result.emplace_back(batch.size(), std::vector<float>(3, 0.0F));
    for (std::size_t f = 0; f < batch.size(); ++f) {
      const auto& row = batch[f];
      if (row.empty()) continue;
      const auto& speakers = segmentationSpeakersOf(segmentationBestClass(row.data(), row.size()));
      for (std::size_t s = 0; s < diarizer::localSpeakerCount; ++s) {
        if (speakers[s]) out[f][s] = 1.0F;
      }
    }
  }
  return result;
}

}  // namespace quenvox
