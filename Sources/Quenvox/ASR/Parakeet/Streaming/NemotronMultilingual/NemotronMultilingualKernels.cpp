/*
 * Wraps the shared StreamingArrays steps with this family's feature names from
 * NemotronMultilingualTable, and adds a loudness measure. Only prependMelCachePure checks its own
 * geometry and allocates the array it fills; the other wrappers forward straight to the shared
 * step.
 */
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualKernels.hpp"

#include <cmath>

#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualErrors.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualTable.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/StreamingArrays.hpp"

namespace quenvox::NemotronMultilingualKernels {

namespace table = NemotronMultilingualTable;
using platform::MLMultiArray;

std::shared_ptr<MLMultiArray> prependMelCachePure(const MLMultiArray* melCache, const MLMultiArray& chunkMel,
                                                  std::int64_t totalMelFrames, std::int64_t melFeatures,
                                                  std::int64_t preEncodeCache) {
  // Checked before the geometry sizes the input.
  if (melFeatures < 1 || preEncodeCache < 0 || preEncodeCache >= totalMelFrames) {
    // For example, totalMelFrames 121 with preEncodeCache 121 is refused, because no frame of the
    // chunk itself would reach the encoder.
    throw NemotronMultilingualErrors::unreadableArray(
        table::mel, "no encoder input of " + std::to_string(totalMelFrames) + " frames with " +
                        std::to_string(preEncodeCache) + " carried and " + std::to_string(melFeatures) + " bands");
  }
  // A fresh float32 [1, F, T] on every call, so inputs made for two chunks never share storage.
  auto input = MLMultiArray::make({1, melFeatures, totalMelFrames}, platform::MLMultiArrayDataType::float32);
  StreamingArrays::prependMelCache(*input, melCache, chunkMel, preEncodeCache);
  return input;
}

std::shared_ptr<MLMultiArray> extractMelCachePure(const MLMultiArray& chunkMel, std::int64_t melFeatures,
                                                  std::int64_t preEncodeCache) {
  return StreamingArrays::extractMelCache(chunkMel, melFeatures, preEncodeCache);
}

float rootMeanSquare(std::span<const float> samples) {
  // An empty span returns before the division by its size.
  if (samples.empty()) return 0;
  double sum = 0;
  // Summed in double so that many float squares lose less precision. For example, samples {3, 4}
  // give sqrt(25 / 2) ≈ 3.54.
  for (const float sample : samples) sum += static_cast<double>(sample) * sample;
  return static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
}

std::shared_ptr<MLMultiArray> sliceDecoderOutput(const MLMultiArray& decoderOut) {
  // Always step 0. The prediction network's output is cut along U, its last dimension.
  return StreamingArrays::timeStep(decoderOut, 0, table::decoderOut);
}

void fillEncoderStep(MLMultiArray& destination, const MLMultiArray& encoded, std::int64_t t) {
  StreamingArrays::fillTimeStep(destination, encoded, t, table::encoded);
}

std::shared_ptr<MLMultiArray> extractEncoderStep(const MLMultiArray& encoded, std::int64_t t) {
  return StreamingArrays::timeStep(encoded, t, table::encoded);
}

void fillEncoderProjStep(MLMultiArray& destination, const MLMultiArray& encoderProj, std::int64_t t) {
  // fillFrame reads along dimension 1 because encoder_proj is [1, T, P], while fillTimeStep above
  // reads encoded as [1, D, T].
  StreamingArrays::fillFrame(destination, encoderProj, t, table::encoderProj);
}

std::shared_ptr<MLMultiArray> extractEncoderProjStep(const MLMultiArray& encoderProj, std::int64_t t) {
  return StreamingArrays::frame(encoderProj, t, table::encoderProj);
}

}  // namespace quenvox::NemotronMultilingualKernels
