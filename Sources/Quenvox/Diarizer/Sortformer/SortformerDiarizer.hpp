#pragma once

// The streaming end-to-end diarizer over the Sortformer network. Audio arrives in pieces at
// any rate, becomes log-mel frames as soon as each frame's window is complete, and is cut into
// chunks with left and right context; each chunk runs through the network with the speaker
// cache and FIFO of earlier audio, and its core's probabilities go to the timeline as final,
// its right context's as tentative. Also diarizes whole recordings in one call and enrolls
// known voices into named slots.
//
// One lock serialises every operation (taken after resampling and model loading); the timeline
// has its own, always taken after the diarizer's.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Quenvox/Diarizer/DiarizerTimeline/Diarizer.hpp"
#include "Quenvox/Diarizer/Sortformer/SortformerConfig.hpp"
#include "Quenvox/Diarizer/Sortformer/SortformerModels.hpp"
#include "Quenvox/Diarizer/Sortformer/SortformerStateUpdater.hpp"
#include "Quenvox/Diarizer/Sortformer/SortformerStreamingState.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/Shared/AudioMelSpectrogram.hpp"

namespace quenvox {

class SortformerDiarizer final : public Diarizer {
 public:
  explicit SortformerDiarizer(SortformerConfig config = SortformerConfig::defaultPreset,
                              DiarizerTimelineConfig timelineConfig = DiarizerTimelineConfig::sortformerDefault());

  // Loads the bundle (outside the lock) and installs it, starting a new session.
  void initialize(const std::filesystem::path& mainModelPath,
                  std::optional<platform::MLComputeUnits> computeUnits = std::nullopt);
  // Installs a model set loaded elsewhere, starting a new session.
  void initialize(SortformerModels models);

  bool isAvailable() const override;
  std::int64_t numFramesProcessed() const override;
  std::optional<int> targetSampleRate() const override { return SortformerConfig::sampleRate; }
  std::optional<double> modelFrameHz() const override { return 1.0 / static_cast<double>(config_.frameDurationSeconds()); }
  std::optional<int> numSpeakers() const override { return SortformerConfig::numSpeakers; }
  std::shared_ptr<DiarizerTimeline> timeline() const override { return timeline_; }
  const SortformerConfig& config() const { return config_; }
  SortformerStreamingState state() const;

  void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate = std::nullopt) override;
  std::optional<DiarizerTimelineUpdate> process(const platform::CancellationToken& cancellation = {}) override;
  std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples, std::optional<double> sourceSampleRate,
                                                const platform::CancellationToken& cancellation = {}) override;
  // Flushes the audio, runs the remaining chunks (the frames after the last complete right
  // context as one last zero-padded chunk) and finalizes the timeline; later audio is dropped
  // with one warning until reset().
  std::optional<DiarizerTimelineUpdate> finalizeSession(const platform::CancellationToken& cancellation = {}) override;
  void reset() override;
  void cleanup() override;

  // A whole recording in a fresh session (the end of it included); the speaker cache of
  // enrollments is kept when `keepingEnrolledSpeakers` says so, or, when absent, exactly when
  // no streaming audio came since the last reset. `progressCallback` receives (samples done,
  // total samples, chunks of this call) after every chunk, under the diarizer's lock.
  std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                    std::optional<double> sourceSampleRate,
                                                    std::optional<bool> keepingEnrolledSpeakers,
                                                    bool finalizeOnCompletion,
                                                    const ProgressCallback& progressCallback,
                                                    const platform::CancellationToken& cancellation = {}) override;
  std::shared_ptr<DiarizerTimeline> processComplete(const std::filesystem::path& audioFileURL,
                                                    std::optional<bool> keepingEnrolledSpeakers,
                                                    bool finalizeOnCompletion,
                                                    const ProgressCallback& progressCallback,
                                                    const platform::CancellationToken& cancellation = {}) override;
  // Runs one voice through the model so that the speaker cache learns it and names the slot
  // the model gave it. Refusals (no speech, too little audio, a named slot without permission)
  // are warnings with no result; a refused or failed enrollment leaves the cache and FIFO as
  // they were.
  std::shared_ptr<DiarizerSpeaker> enrollSpeaker(std::span<const float> audio, std::optional<double> sourceSampleRate,
                                                 std::optional<std::string> named, bool overwritingAssignedSpeakerName,
                                                 const platform::CancellationToken& cancellation = {}) override;

 private:
  struct ChunkFeatures {
    std::vector<float> mel;
    std::int64_t melLength = 0;
    std::int64_t leftOffset = 0;  // mel frames of left context
    std::int64_t nextStart = 0;   // startFeat after the chunk
  };
  // What a run of chunks produced; `failure` holds what stopped it early.
  struct ChunkRun {
    std::vector<float> confirmed;
    std::int64_t confirmedFrames = 0;
    std::vector<float> tentative;
    bool ranAny = false;
    bool ranTail = false;
    std::exception_ptr failure;
  };

  std::vector<float> normalizeSamples(std::span<const float> samples, std::optional<double> sourceSampleRate) const;
  void installLocked(SortformerModels models);
  void validateConfigMatch(const SortformerModels& models) const;
  void resetMelStreamLocked();
  void resetBuffersLocked(bool keepingSpeakers);
  // Appends samples and computes their complete mel frames; false when the audio was dropped.
  bool ingestLocked(std::span<const float> samples);
  void preprocessAudioToFeaturesLocked();
  void emitMelFramesLocked(std::int64_t count);
  void padAndEmitRemainingMelLocked();
  std::optional<ChunkFeatures> getNextChunkFeaturesLocked() const;
  std::optional<ChunkFeatures> getTailChunkFeaturesLocked() const;
  void consumeChunkLocked(const ChunkFeatures& chunk);
  StreamingUpdateResult runChunkLocked(const std::vector<float>& mel, std::int64_t melLength, std::int64_t leftContext,
                                       std::int64_t rightContext, const platform::CancellationToken& cancellation);
  // Every chunk that can be cut now (and, with `withTail`, the rest of a flushed stream).
  ChunkRun runChunksLocked(bool withTail, const platform::CancellationToken& cancellation);
  std::optional<DiarizerTimelineUpdate> applyRunLocked(ChunkRun& run);
  std::optional<DiarizerTimelineUpdate> processLocked(const platform::CancellationToken& cancellation);
  void requireModelsLocked() const;

  mutable std::mutex mutex_;
  const SortformerConfig config_;
  const std::shared_ptr<DiarizerTimeline> timeline_;
  AppLogger logger_{"SortformerDiarizerPipeline"};
  SortformerStateUpdater stateUpdater_;
  SortformerStreamingState state_;
  std::optional<SortformerModels> models_;
  std::int64_t numFramesProcessed_ = 0;
  std::int64_t realSamplesReceived_ = 0;
  bool finalized_ = false;
  AudioMelSpectrogram melSpectrogram_;
  AudioMelSpectrogram::FlatResult melScratch_;
  std::vector<float> audioBuffer_;
  float lastAudioSample_ = 0;
  std::int64_t melFramesEmitted_ = 0;
  bool melInputExhausted_ = false;
  bool warnedDroppedAudio_ = false;
  std::vector<float> featureBuffer_;
  std::int64_t startFeat_ = 0;
  std::int64_t diarizerChunkIndex_ = 0;
};

}  // namespace quenvox
