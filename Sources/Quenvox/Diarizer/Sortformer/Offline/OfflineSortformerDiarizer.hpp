#pragma once

// Diarizes a whole recording with the offline Sortformer network: log-mel features of the
// whole recording, overlapping windows of 384 output frames, each window's speaker slots
// aligned with those already placed, overlapped frames averaged, and a finished timeline built
// from the stitched probabilities. One lock guards the models and serialises diarizations.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "Quenvox/Diarizer/DiarizerTimeline/DiarizerTimeline.hpp"
#include "Quenvox/Diarizer/Sortformer/Offline/OfflineSortformerConfig.hpp"
#include "Quenvox/Diarizer/Sortformer/Offline/OfflineSortformerModels.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/Shared/AudioMelSpectrogram.hpp"

namespace quenvox {

class OfflineSortformerDiarizer {
 public:
  // Without a timeline configuration: the default one for four slots of 80 ms. A timeline
  // configuration for another slot count would misread the stitched probabilities: refused
  // with SortformerError::configurationError.
  explicit OfflineSortformerDiarizer(OfflineSortformerConfig config = OfflineSortformerConfig::offlineV2_1,
                                     std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);

  bool isAvailable() const;
  const OfflineSortformerConfig& config() const { return config_; }
  const DiarizerTimelineConfig& timelineConfig() const { return timelineConfig_; }

  // Load outside the lock; a failure keeps the models there were.
  void initialize(const std::filesystem::path& modelPath, platform::MLComputeUnits computeUnits);
  void initializeFromHuggingFace(platform::MLComputeUnits computeUnits,
                                 const DownloadProgressHandler& progressHandler = nullptr);
  void initialize(OfflineSortformerModels models);

  // A new finished timeline; empty for audio without a mel frame. Throws
  // SortformerError::notInitialized without models, inferenceFailed when a window's output is
  // shorter than its frames.
  std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                    std::optional<double> sourceSampleRate = std::nullopt,
                                                    const platform::CancellationToken& cancellation = {});
  std::shared_ptr<DiarizerTimeline> processComplete(const std::filesystem::path& audioFileURL,
                                                    const platform::CancellationToken& cancellation = {});

 private:
  AppLogger logger_{"OfflineSortformerDiarizer"};
  const OfflineSortformerConfig config_;
  const DiarizerTimelineConfig timelineConfig_;
  AudioMelSpectrogram melSpectrogram_;
  mutable std::mutex mutex_;
  std::optional<OfflineSortformerModels> models_;
};

}  // namespace quenvox
