#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Platform/NeuralRuntime/MLFeatureProvider.hpp"
#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Platform/NeuralRuntime/MLMultiArray.hpp"
#include "Quenvox/Shared/ANEMemoryOptimizer.hpp"
#include "Quenvox/Shared/AppLogger.hpp"

namespace quenvox {

// batch x frame x values: class scores in, 0/1 activity of the three local speakers out.
using SegmentationFrames = std::vector<std::vector<std::vector<float>>>;

namespace diarizer {

// The segmentation model's powerset classes: silence, each local speaker alone, each pair.
inline constexpr std::size_t powersetClassCount = 7;
inline constexpr std::size_t localSpeakerCount = 3;
inline constexpr std::array<std::array<bool, localSpeakerCount>, powersetClassCount> powersetSpeakers{{
    {false, false, false},
    {true, false, false},
    {false, true, false},
    {false, false, true},
    {true, true, false},
    {true, false, true},
    {false, true, true},
}};

}  // namespace diarizer

// Runs the segmentation model on one chunk and turns its per-frame powerset scores into 0/1
// activity of three local speakers, one 0.016875 s frame at a time.
class SegmentationProcessor {
 public:
  struct Result {
    SegmentationFrames segments;                               // [1][frames][3]
    std::shared_ptr<platform::MLFeatureProvider> featureProvider;  // the model's raw outputs
  };

  SegmentationProcessor();

  // Feeds the first `chunkSize` samples (zero-padded when fewer) as "audio" [1, 1, chunkSize]
  // and converts the "segments" output [batch, frames, classes]. Throws DiarizerError (a
  // chunk size below 1, a missing or malformed output, a best class beyond the powerset
  // table, allocation) or the model's prediction error.
  Result getSegments(std::span<const float> audioChunk, const platform::MLModel& segmentationModel,
                     std::int64_t chunkSize) const;

  // The first batch entry of the output array, converted.
  SegmentationFrames processSegmentsOptimized(const platform::MLMultiArray& output) const;
  // Class scores to speaker activity through an aligned scratch array; the fallback when the
  // scratch array cannot be had. The first of equal maxima wins in both.
  SegmentationFrames powersetConversionOptimized(const SegmentationFrames& scores) const;
  static SegmentationFrames powersetConversionFallback(const SegmentationFrames& scores);

 private:
  AppLogger logger_;
  std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
};

}  // namespace quenvox
