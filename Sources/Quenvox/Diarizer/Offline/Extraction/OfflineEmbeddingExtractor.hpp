#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Concurrency/CancellationToken.hpp"
#include "Platform/NeuralRuntime/MLFeatureDescription.hpp"
#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Quenvox/Diarizer/Offline/Core/OfflineDiarizerConfig.hpp"
#include "Quenvox/Diarizer/Offline/Core/SegmentationOutput.hpp"
#include "Quenvox/Diarizer/Offline/Extraction/PLDATransform.hpp"
#include "Quenvox/Shared/ANEMemoryOptimizer.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/Shared/AudioSampleSource.hpp"
#include "Quenvox/Shared/ThrowingStream.hpp"

namespace quenvox {

// Turns a recording and its windowed segmentation into one embedding per window and local
// speaker with enough clean speech: the FBANK model ("audio" -> "fbank_features") per window,
// the embedding model ("fbank_features" + "weights" -> "embedding") per speaker mask, and the
// PLDA projection of every embedding. Copies share the models and the buffer pool.
class OfflineEmbeddingExtractor {
 public:
  // Checks the models' features and resolves the input shapes from their declarations. Throws
  // OfflineDiarizationError::processingFailed (after an error log) for a missing feature.
  static OfflineEmbeddingExtractor make(std::shared_ptr<const platform::MLModel> fbankModel,
                                        std::shared_ptr<const platform::MLModel> embeddingModel,
                                        PLDATransform pldaTransform, OfflineDiarizerConfig config);

  // Reads the stream to its end; results in evaluation order (windows in stream order, local
  // speakers in index order). Throws the stream's error, platform::CancellationError (checked
  // per chunk), the models' and the transform's errors and OfflineDiarizationError.
  std::vector<TimedEmbedding> extractEmbeddings(const AudioSampleSource& audioSource,
                                                const ThrowingStream<SegmentationChunk>& segmentationStream,
                                                const platform::CancellationToken& cancellation = {}) const;
  // The same over a finished segmentation of samples in memory.
  std::vector<TimedEmbedding> extractEmbeddings(const std::vector<float>& audio, const SegmentationOutput& segmentation,
                                                const platform::CancellationToken& cancellation = {}) const;

  // The embedding of one span (at most one window from its start), without projection.
  std::vector<float> embedSpan(const AudioSampleSource& audioSource, double startSeconds, double endSeconds) const;

  const std::vector<std::int64_t>& fbankInputShape() const { return fbankInputShape_; }
  const std::vector<std::int64_t>& weightInputShape() const { return weightInputShape_; }
  std::int64_t audioSampleCount() const { return audioSampleCount_; }
  std::int64_t weightFrameCount() const { return weightFrameCount_; }
  std::int64_t modelBatchLimit() const { return modelBatchLimit_; }

  // Shape resolution from a declared constraint (-1 marks a free dimension).
  static std::int64_t resolveElementCount(const std::optional<platform::MLMultiArrayConstraint>& constraint,
                                          std::int64_t fallback);
  static std::size_t dimensionHint(const std::optional<platform::MLMultiArrayConstraint>& constraint);
  static std::vector<std::int64_t> sanitizedShape(const std::vector<std::int64_t>& shape,
                                                  const std::vector<std::int64_t>& fallback);
  // Cosine of two masks in single precision; 0 for different lengths or a zero mask.
  static float maskCosineSimilarity(const std::vector<float>& a, const std::vector<float>& b);

 private:
  struct Run;
  OfflineEmbeddingExtractor() : logger_("OfflineEmbedding") {}

  std::shared_ptr<platform::MLMultiArray> prepareFbankInput(const float* samples, std::int64_t length) const;
  std::shared_ptr<platform::MLMultiArray> prepareWeightsInput(const std::vector<float>& weights) const;
  std::vector<std::shared_ptr<platform::MLMultiArray>> runFbankBatch(
      const std::vector<std::shared_ptr<platform::MLMultiArray>>& audioArrays) const;
  std::shared_ptr<platform::MLMultiArray> runFbankModel(const std::shared_ptr<platform::MLMultiArray>& audioArray) const;
  std::vector<float> runEmbeddingModel(const std::shared_ptr<platform::MLMultiArray>& fbankFeatures,
                                       const std::shared_ptr<platform::MLMultiArray>& weightsArray) const;

  std::shared_ptr<const platform::MLModel> fbankModel_;
  std::shared_ptr<const platform::MLModel> embeddingModel_;
  std::shared_ptr<PLDATransform> pldaTransform_;
  OfflineDiarizerConfig config_;
  AppLogger logger_;
  std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
  std::vector<std::int64_t> fbankInputShape_;
  std::vector<std::int64_t> weightInputShape_;
  std::int64_t audioSampleCount_ = 0;
  std::int64_t weightFrameCount_ = 0;
  std::int64_t modelBatchLimit_ = 1;
  std::int64_t windowSamples_ = 0;
};

}  // namespace quenvox
