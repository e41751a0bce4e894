#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "Platform/Concurrency/CancellationToken.hpp"
#include "Platform/NeuralRuntime/MLModelConfiguration.hpp"
#include "Quenvox/Diarizer/Core/DiarizationResult.hpp"
#include "Quenvox/Diarizer/Offline/Core/OfflineDiarizerConfig.hpp"
#include "Quenvox/Diarizer/Offline/Core/OfflineDiarizerModels.hpp"
#include "Quenvox/Diarizer/Offline/Core/SegmentationOutput.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/Shared/AudioSampleSource.hpp"

namespace quenvox {

// The hand-over from preparation to clustering. Copies share the audio source.
struct PreparedDiarization {
  std::shared_ptr<const AudioSampleSource> audioSource;
  SegmentationOutput segmentation;
  std::vector<TimedEmbedding> timedEmbeddings;
  double audioLoadingSeconds = 0;
  double segmentationSeconds = 0;
  double embeddingExtractionSeconds = 0;
  double prepareWallSeconds = 0;

  std::int64_t embeddingCount() const { return static_cast<std::int64_t>(timedEmbeddings.size()); }
  std::int64_t segmentationChunkCount() const { return segmentation.numChunks; }
};

// Completed and expected segmentation windows; called from the segmentation worker.
using OfflineProgressCallback = std::function<void(std::int64_t completed, std::int64_t expected)>;

// Whole-recording speaker diarization: overlapping windows are segmented while a second worker
// extracts embeddings and their PLDA projections from the stream of windows; the embeddings
// are then clustered (agglomerative, VBx, speaker-count bounds) and rebuilt into segments.
// Model preparation must not overlap other calls; once models are loaded, calls only read.
class OfflineDiarizerManager {
 public:
  // The model loader (OfflineDiarizerModels::load by default), a seam for tests.
  using ModelLoader = std::function<OfflineDiarizerModels(const std::filesystem::path& directory,
                                                          const std::optional<platform::MLModelConfiguration>& configuration)>;

  explicit OfflineDiarizerManager(OfflineDiarizerConfig config, ModelLoader loader = {});

  const OfflineDiarizerConfig& config() const { return config_; }
  const std::optional<OfflineDiarizerModels>& models() const { return models_; }

  void initialize(OfflineDiarizerModels models);
  // Loads and prewarms the models; a failed load purges the cached repository and loads once
  // more, and the second failure is thrown (earlier models stay installed).
  void prepareModels(const std::optional<std::filesystem::path>& directory = std::nullopt,
                     const std::optional<platform::MLModelConfiguration>& configuration = std::nullopt,
                     bool forceRedownload = false);

  PreparedDiarization prepare(const std::vector<float>& audio, const OfflineProgressCallback& progressCallback = {},
                              const platform::CancellationToken& cancellation = {});
  // Segmentation and embedding extraction on two threads joined by an unbounded chunk stream;
  // the first failure cancels the other worker, waits for it and is thrown.
  PreparedDiarization prepare(std::shared_ptr<const AudioSampleSource> audioSource, double audioLoadingSeconds,
                              const OfflineProgressCallback& progressCallback = {},
                              const platform::CancellationToken& cancellation = {});

  // Clusters a prepared recording on the caller's thread. Throws OfflineDiarizationError
  // (modelNotLoaded, noSpeechDetected when no embedding is finite, exportFailed).
  DiarizationResult cluster(const PreparedDiarization& prepared) const;

  DiarizationResult process(const std::vector<float>& audio, const OfflineProgressCallback& progressCallback = {},
                            const platform::CancellationToken& cancellation = {});
  DiarizationResult process(std::shared_ptr<const AudioSampleSource> audioSource, double audioLoadingSeconds,
                            const OfflineProgressCallback& progressCallback = {},
                            const platform::CancellationToken& cancellation = {});
  // Decodes the file into a temporary disk-backed source, removed on every exit.
  DiarizationResult process(const std::filesystem::path& audioFile, const OfflineProgressCallback& progressCallback = {},
                            const platform::CancellationToken& cancellation = {});

 private:
  void purgeDiarizerRepo(const std::filesystem::path& directory) const;
  void prewarmModelsIfNeeded(const OfflineDiarizerModels& models) const;

  AppLogger logger_;
  OfflineDiarizerConfig config_;
  ModelLoader loader_;
  std::optional<OfflineDiarizerModels> models_;
};

}  // namespace quenvox
