#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "Quenvox/Diarizer/Clustering/Speaker.hpp"
#include "Quenvox/Diarizer/Clustering/SpeakerManager.hpp"
#include "Quenvox/Diarizer/Core/AudioValidation.hpp"
#include "Quenvox/Diarizer/Core/DiarizationResult.hpp"
#include "Quenvox/Diarizer/Core/DiarizerConfig.hpp"
#include "Quenvox/Diarizer/Core/DiarizerModels.hpp"
#include "Quenvox/Diarizer/Core/SlidingWindow.hpp"
#include "Quenvox/Diarizer/Extraction/EmbeddingExtractor.hpp"
#include "Quenvox/Diarizer/Segmentation/SegmentationProcessor.hpp"
#include "Quenvox/Shared/ANEMemoryOptimizer.hpp"
#include "Quenvox/Shared/AppLogger.hpp"

namespace quenvox {

namespace diarizer {

// Samples the segmentation model receives per chunk, whatever the chunk length.
inline constexpr std::int64_t segmentationChunkSamples = 160000;
// Frame step of the segmentation output, seconds: 32-bit for speech durations, 64-bit for times.
inline constexpr float frameStepSeconds = 0.016875F;
inline constexpr double frameStep = 0.016875;
inline constexpr double frameDuration = 0.0619375;
// A frame whose summed activity reaches this is an overlap frame, left out of every mask.
inline constexpr float overlapActivity = 2.0F;
inline constexpr float activeThreshold = 0.3F;
inline constexpr float activeThresholdBesideAnother = 0.15F;
inline constexpr float qualityNormScale = 10.0F;
inline constexpr float singleEmbeddingThreshold = 10.0F;
// The longest chunk (in samples) a configuration may ask for; longer ones are refused before
// anything is allocated.
inline constexpr std::int64_t maxChunkSamples = std::int64_t{1} << 31;

}  // namespace diarizer

// The online speaker diarizer: audio chunk by chunk through segmentation, per-speaker
// embeddings and the speaker database, into timed segments whose speaker ids persist across
// chunks and calls. Synchronous, on the caller's thread, one call at a time.
class DiarizerManager {
 public:
  using ProgressHandler = std::function<void(double fraction)>;

  explicit DiarizerManager(DiarizerConfig config = DiarizerConfig::defaultConfig);

  const DiarizerConfig& config() const { return config_; }
  bool isAvailable() const { return models_.has_value(); }
  std::shared_ptr<platform::MLModel> segmentationModel() const;
  const SegmentationProcessor& segmentationProcessor() const { return segmentationProcessor_; }
  const std::shared_ptr<EmbeddingExtractor>& embeddingExtractor() const { return embeddingExtractor_; }
  void setEmbeddingExtractor(std::shared_ptr<EmbeddingExtractor> extractor) { embeddingExtractor_ = std::move(extractor); }
  // The speaker database, which outlives calls and cleanup; callers may read or replace it.
  SpeakerManager& speakerManager() { return speakerManager_; }
  const SpeakerManager& speakerManager() const { return speakerManager_; }

  // Stores the models and a new extractor over their embedding model.
  void initialize(DiarizerModels models);
  // Drops the models; the extractor and the speaker database stay.
  void cleanup();

  bool validateEmbedding(std::span<const float> embedding) const { return audioValidation_.validateEmbedding(embedding); }
  AudioValidationResult validateAudio(std::span<const float> samples) const {
    return audioValidation_.validateAudio(samples);
  }
  // Seeds the database; known ids are kept as they are.
  void initializeKnownSpeakers(const std::vector<Speaker>& speakers);

  // One embedding of the whole audio (16 kHz) under an all-ones mask, for enrolment. Throws
  // DiarizerError.
  std::vector<float> extractSpeakerEmbedding(std::span<const float> samples);

  // Diarizes 16 kHz samples chunk by chunk; times are seconds from `atTime`. Throws
  // DiarizerError (no models or extractor; a chunk length or step that is zero, not finite
  // or too large; a failed chunk) or a model's prediction error. Speakers enrolled by chunks
  // before a failure stay in the database.
  DiarizationResult performCompleteDiarization(std::span<const float> samples, std::int64_t sampleRate = 16000,
                                               double atTime = 0, const ProgressHandler& progressHandler = nullptr);

  // One chunk: its segments (sorted by start) and timings. The buffer is reused across chunks.
  std::pair<std::vector<TimedSpeakerSegment>, diarizer::ChunkTimings> processChunkWithSpeakerTracking(
      std::span<const float> chunk, double chunkOffset, const DiarizerModels& models, std::int64_t sampleRate,
      std::int64_t chunkSize, std::vector<float>& chunkBuffer);
  // Runs of active frames of local speakers with ids, as segments sorted by start time.
  std::vector<TimedSpeakerSegment> createTimedSegments(const SegmentationFrames& binarizedSegments,
                                                       const diarizer::SlidingWindow& slidingWindow,
                                                       const std::vector<std::vector<float>>& embeddings,
                                                       const std::vector<std::string>& speakerIds,
                                                       const std::vector<float>& speakerActivities) const;
  // Each local speaker's number of active frames, overlap included.
  static std::vector<float> calculateSpeakerActivities(const SegmentationFrames& segments);

 private:
  AppLogger logger_;
  DiarizerConfig config_;
  std::optional<DiarizerModels> models_;
  SegmentationProcessor segmentationProcessor_;
  std::shared_ptr<EmbeddingExtractor> embeddingExtractor_;
  AudioValidation audioValidation_;
  std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
  SpeakerManager speakerManager_;
};

}  // namespace quenvox
