/*
 * Computes one speaker embedding per frame mask by running the embedding model on a waveform input
 * and a mask input. getEmbeddings checks that every mask has the first mask's length and fills the
 * waveform once. For each mask it then rewrites the mask input and runs the model through a
 * provider built once around both arrays. Audio shorter than a row is repeated from its start, and
 * the mask's real part is repeated the same way, so the mask repeats at about the audio's period.
 * extractEmbeddingOptimized copies one 256-value row out of the model output.
 */
#include "Quenvox/Diarizer/Extraction/EmbeddingExtractor.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "Platform/NeuralRuntime/MLPredictionOptions.hpp"
#include "Quenvox/Shared/DiarizerError.hpp"
#include "Quenvox/Shared/ZeroCopyDiarizerFeatureProvider.hpp"

namespace quenvox {

using diarizer::embeddingDimension;
using diarizer::embeddingInputRows;
using diarizer::embeddingWaveformSamples;

namespace {

// Repeats the first `written` values of `row` until `length` are written, doubling each step.
void embeddingRepeatPrefix(float* row, std::int64_t written, std::int64_t length) {
  // Stops at once when nothing is written yet. Because step never exceeds written, the source and
  // destination never overlap. Example: 3 values into 10 copy 3, then 3, then 1.
  while (written > 0 && written < length) {
    const auto step = std::min(length - written, written);
    std::memcpy(row + written, row, static_cast<std::size_t>(step) * sizeof(float));
    written += step;
  }
}

}  // namespace

EmbeddingExtractor::EmbeddingExtractor(std::shared_ptr<platform::MLModel> embeddingModel)
    : wespeakerModel_(std::move(embeddingModel)),
      logger_("EmbeddingExtractor"),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()) {
  logger_.info("EmbeddingExtractor ready with ANE memory optimizer");
}

std::vector<std::vector<float>> EmbeddingExtractor::getEmbeddings(std::span<const float> audio,
                                                                  const std::vector<std::vector<float>>& masks,
                                                                  float minActivityThreshold) {
  std::vector<std::vector<float>> embeddings;
  if (masks.empty()) return embeddings;
  // The first mask sets the frame count for all masks; zero frames are allowed.
  const auto frames = static_cast<std::int64_t>(masks.front().size());
  for (std::size_t k = 1; k < masks.size(); ++k) {
    if (static_cast<std::int64_t>(masks[k].size()) != frames) {
      throw DiarizerError::processingFailed("Mask " + std::to_string(k) + " holds " + std::to_string(masks[k].size()) +
                                            " frames; the first holds " + std::to_string(frames));
    }
  }
  const auto waveform = memoryOptimizer_->createAlignedArray({embeddingInputRows, embeddingWaveformSamples},
                                                             platform::MLMultiArrayDataType::float32);
  const auto maskArray =
      memoryOptimizer_->createAlignedArray({embeddingInputRows, frames}, platform::MLMultiArrayDataType::float32);
  fillWaveformBuffer(audio, *waveform);

  // The mask frames the real (not repeated) audio spans, to the nearest frame.
  const auto samples = static_cast<std::int64_t>(audio.size());
  // The frame count is scaled by the share of a row that the real samples fill, rounded half up
  // and capped at frames. Example: 589 frames and 80000 samples give (47120000 + 80000) / 160000 =
  // 295. The guard takes frames whenever the product could overflow, since such audio fills the
  // row anyway. Very short audio gives 0, which leaves the mask all zeros.
  const std::int64_t covered =
      frames == 0 ? 0
                  : std::min<std::int64_t>(frames, samples >= (INT64_MAX - embeddingWaveformSamples / 2) / frames
                                                       ? frames
                                                       : (frames * samples + embeddingWaveformSamples / 2) /
                                                             embeddingWaveformSamples);
  auto* maskRow = static_cast<float*>(maskArray->dataPointer());
  const ZeroCopyDiarizerFeatureProvider provider(
      {{"waveform", platform::MLFeatureValue(waveform)}, {"mask", platform::MLFeatureValue(maskArray)}});

  embeddings.reserve(masks.size());
  for (const auto& mask : masks) {
    // Sums the whole mask, including frames past covered that the model never receives.
    float activity = 0;
    for (const float value : mask) activity += value;
    if (activity < minActivityThreshold) {
      embeddings.emplace_back(static_cast<std::size_t>(embeddingDimension), 0.0F);
      continue;
    }
    // Clears the previous mask's values; rows 1 and 2 of the mask input are never written, so they
    // stay zero.
    if (maskArray->storageByteCount() > 0) std::memset(maskRow, 0, maskArray->storageByteCount());
    std::copy_n(mask.begin(), covered, maskRow);
    embeddingRepeatPrefix(maskRow, covered, frames);

    const auto output = wespeakerModel_->prediction(provider, platform::MLPredictionOptions{});
    // A missing output or "embedding" feature yields zeros instead of an error; only row 0 of the
    // output is read.
    const auto value = output ? output->featureValue("embedding") : std::nullopt;
    const auto array = value ? value->multiArrayValue() : nullptr;
    if (array) {
      embeddings.push_back(extractEmbeddingOptimized(array, 0));
    } else {
      embeddings.emplace_back(static_cast<std::size_t>(embeddingDimension), 0.0F);
    }
  }
  return embeddings;
}

void EmbeddingExtractor::fillWaveformBuffer(std::span<const float> audio, platform::MLMultiArray& buffer) {
  auto* data = static_cast<float*>(buffer.dataPointer());
  const auto capacity = buffer.storageElementCount();
  // Writes no more than the array's storage holds. Repeating then stops at the end of row 0; for
  // example, 40000 samples are copied out to 80000, then to 160000.
  const auto written = std::min<std::int64_t>(capacity, static_cast<std::int64_t>(audio.size()));
  if (written > 0) std::memcpy(data, audio.data(), static_cast<std::size_t>(written) * sizeof(float));
  embeddingRepeatPrefix(data, written, std::min(capacity, embeddingWaveformSamples));
}

std::vector<float> EmbeddingExtractor::extractEmbeddingOptimized(const std::shared_ptr<platform::MLMultiArray>& output,
                                                                 std::int64_t speakerIndex) {
  if (output->dataType() != platform::MLMultiArrayDataType::float32) {
    throw DiarizerError::processingFailed("Embedding output holds " + std::string(platform::name(output->dataType())) +
                                          " values; 32-bit floats are needed");
  }
  const auto offset = speakerIndex * embeddingDimension;
  // Checks both the logical count and the storage, so the raw-pointer path below cannot read past
  // either; a negative row is refused.
  if (speakerIndex < 0 || output->count() < offset + embeddingDimension ||
      output->storageElementCount() < offset + embeddingDimension) {
    throw DiarizerError::processingFailed("Embedding output holds " + std::to_string(output->count()) +
                                          " values; row " + std::to_string(speakerIndex) + " needs " +
                                          std::to_string(offset + embeddingDimension));
  }
  const float* values = nullptr;
  std::shared_ptr<platform::MLMultiArray> view;
  // If building the view throws any std::exception, the same values are read directly from the
  // output's storage at the same offset.
  try {
    view = memoryOptimizer_->createZeroCopyView(output, {embeddingDimension}, offset);
    values = static_cast<const float*>(view->dataPointer());
  } catch (const std::exception&) {
    values = static_cast<const float*>(output->dataPointer()) + offset;
  }
  // The values are copied into a new vector, so the result does not depend on the view or the
  // output staying alive.
  return std::vector<float>(values, values + embeddingDimension);
}

}  // namespace quenvox
