/*
 * Loads the offline diarization models and runs diarization in two phases. prepare runs
 * segmentation and embedding extraction on two threads joined by a stream of segmentation chunks.
 * cluster turns the prepared embeddings into speaker segments through AHC, VBx refinement,
 * centroid assignment and reconstruction. Models live in models_: prepare loads them on first use
 * through prepareModels, while cluster only requires them. Each process overload chains prepare
 * and then cluster, and stage timings are carried from the first phase into the result.
 */
#include "Quenvox/Diarizer/Offline/Core/OfflineDiarizerManager.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>

#include <fmt/format.h>

#include "Quenvox/Diarizer/Offline/Clustering/AHCClustering.hpp"
#include "Quenvox/Diarizer/Offline/Clustering/ConstrainedClusterAssignment.hpp"
#include "Quenvox/Diarizer/Offline/Clustering/SpeakerCountConstraints.hpp"
#include "Quenvox/Diarizer/Offline/Clustering/VBxClustering.hpp"
#include "Quenvox/Diarizer/Offline/Core/OfflineClusteringStage.hpp"
#include "Quenvox/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "Quenvox/Diarizer/Offline/Core/OfflineReconstruction.hpp"
#include "Quenvox/Diarizer/Offline/Extraction/OfflineEmbeddingExtractor.hpp"
#include "Quenvox/Diarizer/Offline/Segmentation/OfflineSegmentationProcessor.hpp"
#include "Quenvox/Shared/ArrayAudioSampleSource.hpp"
#include "Quenvox/Shared/AudioSourceFactory.hpp"
#include "Quenvox/Shared/DecimalText.hpp"
#include "Quenvox/Shared/ThrowingStream.hpp"
#include "Quenvox/Shared/ZeroCopyDiarizerFeatureProvider.hpp"

namespace quenvox {

namespace {

using Clock = std::chrono::steady_clock;
namespace Stage = OfflineClusteringStage;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A platform::Error supplies its localized description; any other exception falls back to what().
std::string describe(const std::exception& error) {
  const auto* described = dynamic_cast<const platform::Error*>(&error);
  return described ? described->localizedDescription() : error.what();
}

OfflineDiarizationError notLoaded() { return OfflineDiarizationError::modelNotLoaded("offline-diarizer"); }

}  // namespace

// A null loader is replaced with OfflineDiarizerModels::load, so prepareModels can always call
// loader_.
OfflineDiarizerManager::OfflineDiarizerManager(OfflineDiarizerConfig config, ModelLoader loader)
    : logger_("OfflineDiarizer"), config_(std::move(config)), loader_(std::move(loader)) {
  if (!loader_) {
    loader_ = [](const std::filesystem::path& directory, const std::optional<platform::MLModelConfiguration>& configuration) {
      return OfflineDiarizerModels::load(directory, configuration);
    };
  }
}

// Replaces any models already held; prewarming is done separately by prepareModels.
void OfflineDiarizerManager::initialize(OfflineDiarizerModels models) {
  models_ = std::move(models);
  logger_.info("Offline diarizer models initialized");
}

void OfflineDiarizerManager::purgeDiarizerRepo(const std::filesystem::path& directory) const {
  const auto folder = directory / "speaker-diarization";
  std::error_code error;
  // symlink_status does not follow links, so a dangling link at the folder still counts as present
  // and is removed; an absent folder returns without error.
  if (!std::filesystem::exists(std::filesystem::symlink_status(folder, error))) return;
  std::filesystem::remove_all(folder, error);
  // The removal error is rethrown as filesystem_error; both callers in prepareModels catch it and
  // only log a warning.
  if (error) throw std::filesystem::filesystem_error("cannot remove the diarizer cache", folder, error);
}

void OfflineDiarizerManager::prepareModels(const std::optional<std::filesystem::path>& directory,
                                           const std::optional<platform::MLModelConfiguration>& configuration,
                                           bool forceRedownload) {
  if (!forceRedownload && models_) {
    logger_.debug("Offline diarizer models already prepared; skipping load");
    return;
  }
  // With no directory given the default models directory is used, and the path is normalized so
  // the purge and both load attempts act on the same folder.
  const auto target = std::filesystem::weakly_canonical(directory.value_or(OfflineDiarizerModels::defaultModelsDirectory()))
                          .lexically_normal();
  if (forceRedownload) {
    try {
      purgeDiarizerRepo(target);
    } catch (const std::exception& error) {
      logger_.warning("Failed to purge diarizer cache during forced reload: " + describe(error));
    }
  }
  // First load attempt; any exception is logged and control falls through to the fallback, which
  // empties the cache folder and calls the loader again.
  try {
    auto loaded = loader_(target, configuration);
    initialize(loaded);
    prewarmModelsIfNeeded(loaded);
    logger_.info("Offline diarizer models loaded from " + target.string());
    return;
  } catch (const std::exception& error) {
    logger_.error("Initial offline diarizer model load failed: " + describe(error));
  }
  logger_.info("Attempting fallback download and compilation");
  try {
    purgeDiarizerRepo(target);
  } catch (const std::exception& error) {
    logger_.warning("Failed to remove cached diarizer repo before fallback: " + describe(error));
  }
  // If the second attempt fails the exception reaches the caller, and models_ keeps whatever it
  // held before, because initialize only runs after a successful load.
  try {
    auto loaded = loader_(target, configuration);
    initialize(loaded);
    prewarmModelsIfNeeded(loaded);
    logger_.info(fmt::format("Fallback download + compile completed in {:.2f}s at {}", loaded.compilationDuration,
                             target.string()));
  } catch (const std::exception& error) {
    logger_.error("Fallback offline diarizer model load failed: " + describe(error));
    throw;
  }
}

// Runs each model once on zero-filled input the size of one window; every failure is logged at
// debug level and swallowed, so prewarming never makes a load fail.
void OfflineDiarizerManager::prewarmModelsIfNeeded(const OfflineDiarizerModels& models) const {
  const std::int64_t n = config_.samplesPerWindow();
  auto start = Clock::now();
  try {
    // The last dimension is clamped to 1 so an unvalidated configuration whose window truncates to
    // 0 samples still builds a non-empty array.
    auto input = platform::MLMultiArray::make({1, 1, std::max<std::int64_t>(1, n)}, platform::MLMultiArrayDataType::float32);
    (void)models.segmentationModel->prediction(ZeroCopyDiarizerFeatureProvider({{"audio", platform::MLFeatureValue(input)}}));
    logger_.debug(fmt::format("Segmentation model prewarmed in {:.3f}s", secondsSince(start)));
  } catch (const std::exception& error) {
    logger_.debug("Segmentation prewarm skipped: " + describe(error));
  }
  start = Clock::now();
  try {
    const auto extractor = OfflineEmbeddingExtractor::make(models.fbankModel, models.embeddingModel,
                                                           PLDATransform(models.pldaRhoModel, models.pldaPsi), config_);
    // One chunk, one frame and one speaker with full weight; the frame spans the whole window,
    // floored at 1 ms so the duration stays positive.
    SegmentationOutput dummy{.logProbs = {{{0.0f}}},
                             .speakerWeights = {{{1.0f}}},
                             .numChunks = 1,
                             .numFrames = 1,
                             .numSpeakers = 1,
                             .chunkOffsets = {0.0},
                             .frameDuration = std::max(config_.segmentation.windowDurationSeconds, 0.001)};
    (void)extractor.extractEmbeddings(std::vector<float>(static_cast<std::size_t>(std::max<std::int64_t>(0, n)), 0.0f), dummy);
    logger_.debug(fmt::format("Embedding stack prewarmed in {:.3f}s", secondsSince(start)));
  } catch (const std::exception& error) {
    logger_.debug("Embedding prewarm skipped: " + describe(error));
  }
}

PreparedDiarization OfflineDiarizerManager::prepare(const std::vector<float>& audio,
                                                    const OfflineProgressCallback& progressCallback,
                                                    const platform::CancellationToken& cancellation) {
  // Wraps the samples in an in-memory source and records zero seconds of audio loading.
  return prepare(std::make_shared<ArrayAudioSampleSource>(audio), 0, progressCallback, cancellation);
}

PreparedDiarization OfflineDiarizerManager::prepare(std::shared_ptr<const AudioSampleSource> audioSource,
                                                    double audioLoadingSeconds,
                                                    const OfflineProgressCallback& progressCallback,
                                                    const platform::CancellationToken& cancellation) {
  // Validation comes first, so a bad configuration throws before any model is loaded.
  config_.validate();
  if (!models_) prepareModels();
  if (!models_) throw notLoaded();
  // The workers read this copy rather than models_ itself.
  const OfflineDiarizerModels models = *models_;
  const auto wallStart = Clock::now();
  const std::int64_t totalSamples = audioSource->sampleCount();
  const std::int64_t step = config_.samplesPerStep();
  // Ceiling division, used only as the progress total: 100000 samples with a 32000-sample step
  // gives (100000 + 31999) / 32000 = 4, and empty audio gives 0, clamped to 1.
  const std::int64_t expectedChunks = std::max<std::int64_t>(1, (totalSamples + step - 1) / step);

  // Named parts rather than a structured binding, which the lambdas below could not capture.
  auto streamPair = ThrowingStream<SegmentationChunk>::make();
  auto& stream = streamPair.first;
  auto& continuation = streamPair.second;
  // Set once the stream's consumer side terminates; the segmentation callback reads it to stop
  // producing chunks nobody will read.
  auto terminated = std::make_shared<std::atomic<bool>>(false);
  continuation.onTermination([terminated] { terminated->store(true); });

  // The two workers' group: the caller's cancellation and the first failure cancel both.
  platform::CancellationSource group;
  // Forwards the caller's cancellation into the workers' group; the callback is deregistered when
  // prepare returns.
  const std::stop_callback linked(cancellation.stopToken(), [&group] { group.cancel(); });
  std::mutex lock;
  std::exception_ptr firstFailure;
  // Only the first failure is recorded under the lock; it cancels both workers and finishes the
  // stream with the error, so the embedding worker stops reading instead of waiting for more
  // chunks.
  const auto fail = [&](std::exception_ptr failure) {
    {
      std::lock_guard guard(lock);
      if (firstFailure) return;
      firstFailure = failure;
    }
    group.cancel();
    continuation.finish(failure);
  };

  // Each slot is written by one worker only and read after both threads have joined.
  std::optional<std::pair<SegmentationOutput, double>> segmentationSlot;
  std::optional<std::pair<std::vector<TimedEmbedding>, double>> embeddingSlot;
  {
    std::jthread segmentationWorker([&, continuation = continuation] {
      try {
        const OfflineSegmentationProcessor processor;
        const auto start = Clock::now();
        auto output = processor.process(
            *audioSource, *models.segmentationModel, config_,
            [&](const SegmentationChunk& chunk) {
              if (progressCallback) progressCallback(chunk.chunkIndex + 1, expectedChunks);
              // Termination is checked both before and after yielding, so a chunk is not sent
              // after the consumer ends and processing stops at the next chunk.
              if (terminated->load()) return SegmentationChunkContinuation::stop;
              continuation.yield(chunk);
              return terminated->load() ? SegmentationChunkContinuation::stop : SegmentationChunkContinuation::proceed;
            },
            group.token());
        // The stream is finished before the output is stored, so the embedding worker sees the end
        // of the chunks.
        continuation.finish();
        segmentationSlot.emplace(std::move(output), secondsSince(start));
      } catch (...) {
        fail(std::current_exception());
      }
    });
    // The stream is moved into this worker, which becomes its only reader.
    std::jthread embeddingWorker([&, stream = std::move(stream)] {
      try {
        const auto extractor = OfflineEmbeddingExtractor::make(models.fbankModel, models.embeddingModel,
                                                               PLDATransform(models.pldaRhoModel, models.pldaPsi), config_);
        const auto start = Clock::now();
        auto embeddings = extractor.extractEmbeddings(*audioSource, stream, group.token());
        embeddingSlot.emplace(std::move(embeddings), secondsSince(start));
      } catch (...) {
        fail(std::current_exception());
      }
    });
  }
  // Both jthreads joined when the block above closed, so the slots and firstFailure are read here
  // without the lock.
  if (firstFailure) std::rethrow_exception(firstFailure);
  // Neither worker failed, yet one produced no result.
  if (!segmentationSlot || !embeddingSlot) {
    throw OfflineDiarizationError::processingFailed("Offline preparation workers ended without complete results");
  }
  logger_.debug("Segmentation completed in " + decimalText(segmentationSlot->second) + "s (async)");
  logger_.debug(fmt::format("Embedding extraction produced {} vectors in {}s (async)", embeddingSlot->first.size(),
                            decimalText(embeddingSlot->second)));
  PreparedDiarization prepared;
  prepared.audioSource = std::move(audioSource);
  prepared.segmentation = std::move(segmentationSlot->first);
  prepared.timedEmbeddings = std::move(embeddingSlot->first);
  prepared.audioLoadingSeconds = audioLoadingSeconds;
  prepared.segmentationSeconds = segmentationSlot->second;
  prepared.embeddingExtractionSeconds = embeddingSlot->second;
  // The wall time starts after model loading, so load time is not counted in it.
  prepared.prepareWallSeconds = secondsSince(wallStart);
  return prepared;
}

// Unlike prepare, this never loads models and throws if none are held.
DiarizationResult OfflineDiarizerManager::cluster(const PreparedDiarization& prepared) const {
  if (!models_) throw notLoaded();
  const OfflineDiarizerModels& models = *models_;
  const auto wallStart = Clock::now();
  const PLDATransform transform(models.pldaRhoModel, models.pldaPsi);
  const auto& timed = prepared.timedEmbeddings;
  if (timed.empty()) throw OfflineDiarizationError::noSpeechDetected();
  const std::size_t n = timed.size();

  // features, plda and chunkIndices stay parallel: row i of each comes from timed[i].
  Stage::Rows features, plda;
  features.reserve(n);
  plda.reserve(n);
  std::vector<std::int64_t> chunkIndices;
  for (const auto& embedding : timed) {
    features.emplace_back(embedding.embedding256.begin(), embedding.embedding256.end());
    plda.push_back(embedding.rho128);
    chunkIndices.push_back(embedding.chunkIndex);
  }
  const auto clusteringStart = Clock::now();
  const auto training = Stage::selectTrainingEmbeddings(timed);
  Stage::Rows trainingEmbeddings, trainingPlda;
  // training holds indices into the full rows; the log below reports how many were kept.
  for (const auto i : training) {
    trainingEmbeddings.push_back(features[i]);
    trainingPlda.push_back(plda[i]);
  }
  logger_.debug(fmt::format("Clustering will use {}/{} embeddings (NaN filtered)", training.size(), n));

  // AHC needs at least two training rows; with fewer, a single label 0 stands in for one cluster.
  const std::vector<std::int64_t> initialLabels =
      training.size() >= 2 ? AHCClustering().cluster(trainingEmbeddings, config_.clustering.threshold)
                           : std::vector<std::int64_t>{0};
  VBxOutput vbxOutput;
  if (!trainingPlda.empty() && !initialLabels.empty()) {
    std::optional<SpeakerCountConstraints> constraints;
    const auto& c = config_.clustering;
    // Constraints are built only when some speaker-count setting is present, resolved against the
    // number of training embeddings.
    if (c.numSpeakers || c.minSpeakers || c.maxSpeakers) {
      constraints = SpeakerCountConstraints::resolve(static_cast<std::int64_t>(training.size()), c.numSpeakers,
                                                     c.minSpeakers, c.maxSpeakers);
    }
    const auto refined = VBxClustering(config_, transform.psi()).refine(trainingPlda, initialLabels);
    vbxOutput = VBxClustering::applyConstraints(refined, trainingEmbeddings, constraints);
  }
  auto centroids = Stage::computeCentroids(trainingEmbeddings, vbxOutput, initialLabels);
  // When the training rows give no centroids, centroids are computed from all embeddings instead.
  if (centroids.empty()) centroids = Stage::computeFallbackCentroids(features);
  const auto c = static_cast<std::int64_t>(centroids.size());

  // Constrained assignment by chunk is used only when enabled, when applyConstraints reported no
  // adjustment, and when there are at least two centroids; otherwise each embedding goes to its
  // nearest centroid through assignEmbeddings.
  const std::vector<std::int64_t> assignments =
      config_.clustering.constrainedAssignment && !vbxOutput.wasAdjusted && c >= 2
          ? ConstrainedClusterAssignment::assign(Stage::centroidScores(features, centroids), chunkIndices)
          : Stage::assignEmbeddings(features, centroids);
  const auto table = Stage::buildChunkAssignments(prepared.segmentation, timed, assignments, c);
  const double clusteringSeconds = secondsSince(clusteringStart);
  if (assignments.empty()) {
    logger_.debug("Clustering completed in " + decimalText(clusteringSeconds) + "s with no assignments");
  } else {
    // An ordered map lists clusters by index, e.g. "0: 12, 1: 5".
    std::map<std::int64_t, std::int64_t> histogram;
    for (const auto a : assignments) ++histogram[a];
    std::string text;
    for (const auto& [index, count] : histogram) text += fmt::format("{}{}: {}", text.empty() ? "" : ", ", index, count);
    logger_.debug(fmt::format("Clustering completed in {}s with {} centroids (assignment histogram: [{}])",
                              decimalText(clusteringSeconds), c, text));
  }

  SpanEmbedder spanEmbedder;
  std::shared_ptr<const OfflineEmbeddingExtractor> spanExtractor;
  // The span embedder stays empty unless zero-vote re-embedding is enabled and at least one
  // centroid exists.
  if (config_.zeroVoteReembed.enabled && c >= 1) {
    spanExtractor = std::make_shared<const OfflineEmbeddingExtractor>(
        OfflineEmbeddingExtractor::make(models.fbankModel, models.embeddingModel, transform, config_));
    const auto source = prepared.audioSource;
    // The lambda holds shared pointers to the extractor and the audio source, so both outlive this
    // call while reconstruction uses them.
    spanEmbedder = [spanExtractor, source](double start, double end) -> std::optional<std::vector<float>> {
      try {
        return spanExtractor->embedSpan(*source, start, end);
      } catch (const std::exception&) {
        return std::nullopt;  // the reconstruction logs the failed span
      }
    };
  }
  const OfflineReconstruction reconstruction(config_);
  auto segments = reconstruction.buildSegments(prepared.segmentation, table, centroids, spanEmbedder);
  auto speakerDatabase = OfflineReconstruction::buildSpeakerDatabase(segments);
  if (const auto& path = config_.export_.embeddingsPath) Stage::exportEmbeddings(timed, assignments, *path, logger_);
  std::optional<std::vector<ChunkEmbedding>> chunkEmbeddings;
  if (config_.exposeChunkEmbeddings) chunkEmbeddings = Stage::buildPublicChunkEmbeddings(timed, assignments, logger_);

  const double clusterWallSeconds = secondsSince(wallStart);
  // Post-processing time is the remainder of both phases' wall time after the stage times.
  // Segmentation and embedding overlap, so the remainder can go negative: 10 s of prepare plus 3 s
  // of cluster, minus 6, 7 and 2, gives -2, which is clamped to 0, as NaN is.
  double postProcessing = prepared.prepareWallSeconds + clusterWallSeconds - prepared.segmentationSeconds -
                          prepared.embeddingExtractionSeconds - clusteringSeconds;
  if (!(postProcessing >= 0)) postProcessing = 0;
  DiarizationResult result;
  result.segments = std::move(segments);
  result.speakerDatabase = std::move(speakerDatabase);
  result.chunkEmbeddings = std::move(chunkEmbeddings);
  result.timings = PipelineTimings(models.compilationDuration, prepared.audioLoadingSeconds, prepared.segmentationSeconds,
                                   prepared.embeddingExtractionSeconds, clusteringSeconds, postProcessing);
  return result;
}

DiarizationResult OfflineDiarizerManager::process(const std::vector<float>& audio,
                                                  const OfflineProgressCallback& progressCallback,
                                                  const platform::CancellationToken& cancellation) {
  // prepare finishes fully, including model loading on first use, before clustering starts.
  return cluster(prepare(audio, progressCallback, cancellation));
}

DiarizationResult OfflineDiarizerManager::process(std::shared_ptr<const AudioSampleSource> audioSource,
                                                  double audioLoadingSeconds,
                                                  const OfflineProgressCallback& progressCallback,
                                                  const platform::CancellationToken& cancellation) {
  return cluster(prepare(std::move(audioSource), audioLoadingSeconds, progressCallback, cancellation));
}

DiarizationResult OfflineDiarizerManager::process(const std::filesystem::path& audioFile,
                                                  const OfflineProgressCallback& progressCallback,
                                                  const platform::CancellationToken& cancellation) {
  // Decodes the file into a disk-backed source at the configured sample rate, and records how long
  // loading took.
  auto loaded = AudioSourceFactory().makeDiskBackedSource(audioFile, static_cast<int>(config_.segmentation.sampleRate));
  auto source = std::make_shared<const DiskBackedAudioSampleSource>(loaded.source);
  // Removed on every exit after the file was made, once clustering no longer reads it.
  struct Cleanup {
    std::shared_ptr<const DiskBackedAudioSampleSource> source;
    // Runs even when prepare or cluster throws, for example on a validation error or cancellation.
    ~Cleanup() { source->cleanup(); }
  } cleanup{source};
  return cluster(prepare(source, loaded.loadDuration, progressCallback, cancellation));
}

}  // namespace quenvox
