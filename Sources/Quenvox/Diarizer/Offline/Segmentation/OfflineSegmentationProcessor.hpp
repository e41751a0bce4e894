#pragma once

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "Platform/Concurrency/CancellationToken.hpp"
#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Quenvox/Diarizer/Offline/Core/OfflineDiarizerConfig.hpp"
#include "Quenvox/Diarizer/Offline/Core/SegmentationOutput.hpp"
#include "Quenvox/Shared/ANEMemoryOptimizer.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/Shared/AudioSampleSource.hpp"

namespace quenvox {

// The chunk handler's answer: keep delivering chunks, or deliver no more (segmentation itself
// goes on to the end).
enum class SegmentationChunkContinuation { proceed, stop };

using SegmentationChunkHandler = std::function<SegmentationChunkContinuation(const SegmentationChunk&)>;

// Runs the local-speaker segmentation model over a whole recording in overlapping windows,
// up to 32 per model call ("audio" [n, 1, L] in; "segments", "log_probs" or the first array
// out, [n, frames, classes]), and turns each frame's powerset scores into normalised
// log-probabilities and the 0/1 activity of three local speakers.
class OfflineSegmentationProcessor {
 public:
  static constexpr std::int64_t maxWindowsPerCall = 32;
  static constexpr std::int64_t localSpeakers = 3;

  OfflineSegmentationProcessor();

  // The powerset table: class index to its active local speakers.
  const std::vector<std::vector<int>>& powerset() const { return powerset_; }

  // Throws OfflineDiarizationError (noSpeechDetected for an empty source, processingFailed for
  // an output that is missing, of another rank, with fewer windows than asked, no frames, no
  // classes or another element count), the source's and the model's errors, and
  // platform::CancellationError after the warm-up, before every model call and after every
  // batch's conversion.
  SegmentationOutput process(const AudioSampleSource& audioSource, const platform::MLModel& segmentationModel,
                             const OfflineDiarizerConfig& config, const SegmentationChunkHandler& chunkHandler = {},
                             const platform::CancellationToken& cancellation = {}) const;

 private:
  void performWarmup(const platform::MLModel& model, std::int64_t windowLength) const;

  AppLogger logger_;
  std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
  std::vector<std::vector<int>> powerset_;
};

}  // namespace quenvox
