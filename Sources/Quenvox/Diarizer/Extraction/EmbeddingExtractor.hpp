#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Platform/NeuralRuntime/MLMultiArray.hpp"
#include "Quenvox/Shared/ANEMemoryOptimizer.hpp"
#include "Quenvox/Shared/AppLogger.hpp"

namespace quenvox {

namespace diarizer {

inline constexpr std::int64_t embeddingInputRows = 3;
inline constexpr std::int64_t embeddingWaveformSamples = 160000;  // 10 s at 16 kHz per row
inline constexpr std::int64_t embeddingDimension = 256;

}  // namespace diarizer

// Speaker embeddings of the online diarizer: one 256-value embedding per frame mask, computed
// by the embedding model from the audio under that mask.
class EmbeddingExtractor {
 public:
  explicit EmbeddingExtractor(std::shared_ptr<platform::MLModel> embeddingModel);

  // One embedding per mask, in order. A mask whose activity (its sum) is below the threshold
  // gets 256 zeros without a model run. The inputs "waveform" [3, 160000] and "mask" [3, F]
  // (F the first mask's length) are made once and reused for every mask. Throws
  // DiarizerError (a mask of another length than the first, an "embedding" output not of
  // 32-bit floats or shorter than 256 values, allocation) or the model's prediction error.
  std::vector<std::vector<float>> getEmbeddings(std::span<const float> audio,
                                                const std::vector<std::vector<float>>& masks,
                                                float minActivityThreshold);

  // Writes the audio from element 0 on (at most the whole array) and repeats it from its
  // start, doubling the written prefix, until row 0 is full.
  static void fillWaveformBuffer(std::span<const float> audio, platform::MLMultiArray& buffer);
  // The 256 values of row `speakerIndex` of the output, read through a zero-copy view.
  std::vector<float> extractEmbeddingOptimized(const std::shared_ptr<platform::MLMultiArray>& output,
                                               std::int64_t speakerIndex);

  const std::shared_ptr<platform::MLModel>& wespeakerModel() const { return wespeakerModel_; }

 private:
  std::shared_ptr<platform::MLModel> wespeakerModel_;
  AppLogger logger_;
  std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
};

}  // namespace quenvox
