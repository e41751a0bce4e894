/*
 * Runs the online diarizer. performCompleteDiarization cuts the audio into fixed-size chunks and
 * hands each to processChunkWithSpeakerTracking. That method zero-pads the chunk into a reused
 * buffer, segments it, extracts one embedding per local speaker from overlap-free masks and
 * assigns the embeddings to speakers in the member speaker database. createTimedSegments then
 * turns each assigned speaker's runs of active frames into timed segments. The database is the
 * state carried from chunk to chunk and from call to call, and initialize must run before
 * diarization or embedding extraction, which otherwise throw notInitialized.
 */
#include "Quenvox/Diarizer/Core/DiarizerManager.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "Quenvox/Diarizer/VDSPOperations.hpp"
#include "Quenvox/Shared/DiarizerError.hpp"

namespace quenvox {

using diarizer::ChunkTimings;
using diarizer::SlidingWindow;

namespace {

using DiarizerClock = std::chrono::steady_clock;

double diarizerSecondsSince(DiarizerClock::time_point start) {
  return std::chrono::duration<double>(DiarizerClock::now() - start).count();
}

// Seconds taken to whole seconds (halves away from zero), times the rate, in samples; refused
// when not finite or beyond the longest chunk.
std::int64_t diarizerWholeSecondSamples(float seconds, std::int64_t sampleRate, const char* what) {
  // Example: 2.5 s at 16000 Hz rounds to 3 s and gives 48000 samples, while 0.4 s rounds to 0 and
  // gives 0 samples. The product is kept in double, so the cap is tested before the cast to int64.
  const double samples = std::round(static_cast<double>(seconds)) * static_cast<double>(sampleRate);
  if (!std::isfinite(samples) || std::fabs(samples) > static_cast<double>(diarizer::maxChunkSamples)) {
    throw DiarizerError::processingFailed(std::string("The ") + what + " of " + std::to_string(seconds) +
                                          " s is not a usable number of samples");
  }
  return static_cast<std::int64_t>(samples);
}

}  // namespace

// With the default clustering threshold of 0.7, the database gets 0.84 as its assignment threshold
// and 0.56 as its update threshold.
DiarizerManager::DiarizerManager(DiarizerConfig config)
    : logger_("Diarizer"),
      config_(config),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()),
      speakerManager_(config.clusteringThreshold * 1.2F, config.clusteringThreshold * 0.8F, config.minSpeechDuration,
                      config.minEmbeddingUpdateDuration) {}

std::shared_ptr<platform::MLModel> DiarizerManager::segmentationModel() const {
  return models_ ? models_->segmentationModel() : nullptr;
}

void DiarizerManager::initialize(DiarizerModels models) {
  logger_.info("Initializing diarization system");
  // The extractor is built before the models are moved into models_, because it takes the
  // embedding model from the argument.
  embeddingExtractor_ = std::make_shared<EmbeddingExtractor>(models.embeddingModel());
  logger_.info("EmbeddingExtractor initialized with embedding model");
  models_ = std::move(models);
}

void DiarizerManager::cleanup() {
  // Only the models go; diarization and extraction throw notInitialized until initialize runs
  // again.
  models_.reset();
  logger_.info("Diarization resources cleaned up");
}

void DiarizerManager::initializeKnownSpeakers(const std::vector<Speaker>& speakers) {
  speakerManager_.initializeKnownSpeakers(speakers, SpeakerInitializationMode::skip, true);
}

std::vector<float> DiarizerManager::extractSpeakerEmbedding(std::span<const float> samples) {
  if (!embeddingExtractor_ || !models_) throw DiarizerError::notInitialized();
  const auto& outputs = models_->segmentationModel()->modelDescription().outputDescriptionsByName;
  const auto segments = outputs.find("segments");
  const auto* constraint =
      segments == outputs.end() || !segments->second.multiArrayConstraint ? nullptr : &*segments->second.multiArrayConstraint;
  // A flexible (-1) frame dimension says no frame count either.
  if (!constraint || constraint->shape.size() < 2 || constraint->shape[1] < 1) {
    throw DiarizerError::processingFailed("Cannot determine segmentation frame count from model output shape");
  }
  // The mask length is the model's frame count from its segments output: a shape of [1, 500, 3]
  // gives a mask of 500 ones, so the whole input counts as one speaker's speech.
  const auto frames = static_cast<std::size_t>(constraint->shape[1]);
  auto embeddings = embeddingExtractor_->getEmbeddings(samples, {std::vector<float>(frames, 1.0F)},
                                                       diarizer::singleEmbeddingThreshold);
  // When the extractor returns nothing, the result is an extraction error rather than an empty
  // vector.
  if (embeddings.empty()) throw DiarizerError::embeddingExtractionFailed();
  return std::move(embeddings.front());
}

DiarizationResult DiarizerManager::performCompleteDiarization(std::span<const float> samples, std::int64_t sampleRate,
                                                              double atTime, const ProgressHandler& progressHandler) {
  if (!models_) throw DiarizerError::notInitialized();
  if (sampleRate < 1) {
    throw DiarizerError::processingFailed("The sample rate must be positive, not " + std::to_string(sampleRate));
  }
  // Both lengths are checked before any buffer is allocated, and the overlap is rounded the same
  // way as the chunk.
  const auto chunkSize = diarizerWholeSecondSamples(config_.chunkDuration, sampleRate, "chunk duration");
  const auto overlap = diarizerWholeSecondSamples(config_.chunkOverlap, sampleRate, "chunk overlap");
  if (chunkSize < 1) {
    throw DiarizerError::processingFailed("The chunk duration of " + std::to_string(config_.chunkDuration) +
                                          " s is below one whole second");
  }
  const std::int64_t step = chunkSize - overlap;
  // A zero step would visit the first chunk for ever.
  if (step == 0) {
    throw DiarizerError::processingFailed("The chunk overlap equals the chunk duration: the chunks would not advance");
  }
  // Every chunk runs against this one local copy of the models.
  const DiarizerModels models = *models_;

  std::vector<TimedSpeakerSegment> segments;
  // One buffer of chunkSize samples serves every chunk, so a short last chunk is padded with zeros
  // rather than reallocated.
  std::vector<float> chunkBuffer(static_cast<std::size_t>(chunkSize), 0.0F);
  const auto total = static_cast<std::int64_t>(samples.size());
  double segmentationSeconds = 0, embeddingSeconds = 0, clusteringSeconds = 0;
  if (step > 0) {
    // Example: 25 s at 16 kHz with 10 s chunks and no overlap gives starts 0, 160000 and 320000.
    // The last chunk holds 80000 samples, and progress reports 0.4, 0.8 and 1.0.
    for (std::int64_t start = 0; start < total; start += step) {
      const auto length = std::min(chunkSize, total - start);
      const auto chunk = samples.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(length));
      // Each chunk's times are shifted by atTime plus its start in seconds, for example 10 s for
      // the chunk starting at sample 160000.
      const double offset = atTime + static_cast<double>(start) / static_cast<double>(sampleRate);
      auto [chunkSegments, timings] =
          processChunkWithSpeakerTracking(chunk, offset, models, sampleRate, chunkSize, chunkBuffer);
      segments.insert(segments.end(), std::make_move_iterator(chunkSegments.begin()),
                      std::make_move_iterator(chunkSegments.end()));
      if (progressHandler) {
        progressHandler(static_cast<double>(std::min(total, start + step)) / static_cast<double>(total));
      }
      segmentationSeconds += timings.segmentationTime;
      embeddingSeconds += timings.embeddingTime;
      clusteringSeconds += timings.speakerClusteringTime;
      if (start > total - step) break;  // the next start would pass the end (and could overflow)
    }
  }
  // The final 1.0 is sent even when no chunk ran, as happens for empty audio.
  if (progressHandler) progressHandler(1.0);
  // Nothing is done after the chunks: segments are neither sorted nor merged across chunks.
  const auto postStart = DiarizerClock::now();
  const double postProcessingSeconds = diarizerSecondsSince(postStart);

  // Outside debug mode only the segments are returned; the database, the timings and the chunk
  // embeddings stay empty.
  if (!config_.debugMode) return DiarizationResult{std::move(segments), std::nullopt, std::nullopt, std::nullopt};
  std::map<std::string, std::vector<float>> database;
  // Each entry is a speaker's current embedding keyed by id, so it includes speakers from earlier
  // calls and speakers seeded through initializeKnownSpeakers.
  for (const auto& [id, speaker] : speakerManager_.speakerDatabase()) database[id] = speaker.currentEmbedding;
  return DiarizationResult{std::move(segments), std::move(database), std::nullopt,
                           PipelineTimings(models.compilationDuration(), 0, segmentationSeconds, embeddingSeconds,
                                           clusteringSeconds, postProcessingSeconds)};
}

std::pair<std::vector<TimedSpeakerSegment>, ChunkTimings> DiarizerManager::processChunkWithSpeakerTracking(
    std::span<const float> chunk, double chunkOffset, const DiarizerModels& models, std::int64_t /*sampleRate*/,
    std::int64_t chunkSize, std::vector<float>& chunkBuffer) {
  const auto start = DiarizerClock::now();
  const auto length = static_cast<std::size_t>(std::max<std::int64_t>(0, chunkSize));
  // The buffer is resized only when its length differs from chunkSize, and it is then always
  // cleared, so no samples from a previous chunk remain in the padding.
  if (chunkBuffer.size() != length) chunkBuffer.assign(length, 0.0F);
  std::fill(chunkBuffer.begin(), chunkBuffer.end(), 0.0F);
  std::copy_n(chunk.begin(), std::min(length, chunk.size()), chunkBuffer.begin());

  const auto segmentation =
      segmentationProcessor_.getSegments(chunkBuffer, *models.segmentationModel(), diarizer::segmentationChunkSamples);
  ChunkTimings timings;
  timings.segmentationTime = diarizerSecondsSince(start);
  const auto embeddingStart = DiarizerClock::now();
  if (!embeddingExtractor_) throw DiarizerError::notInitialized();

  // One mask per local speaker: its activity on the frames where no other speaker is active.
  const auto& frames = segmentation.segments.front();
  const std::size_t speakers = frames.front().size();
  std::vector<std::vector<float>> masks(speakers, std::vector<float>(frames.size(), 0.0F));
  for (std::size_t f = 0; f < frames.size(); ++f) {
    float sum = 0;
    for (const float value : frames[f]) sum += value;
    // Example: activities [0.9, 0.1, 0.0] sum to 1.0, which is below 2.0, so speaker 0's mask gets
    // 0.9 at this frame. Activities [1, 1, 0] sum to 2.0 and zero the frame for every speaker.
    const float clean = frames[f].empty() || sum < diarizer::overlapActivity ? 1.0F : 0.0F;
    for (std::size_t k = 0; k < speakers && k < frames[f].size(); ++k) masks[k][f] = clean * frames[f][k];
  }
  // The code takes embedding k as belonging to local speaker k, the order in which the masks are
  // passed.
  const auto embeddings = embeddingExtractor_->getEmbeddings(chunkBuffer, masks, config_.minActiveFramesCount);
  timings.embeddingTime = diarizerSecondsSince(embeddingStart);
  const auto clusteringStart = DiarizerClock::now();

  const auto activities = calculateSpeakerActivities(segmentation.segments);
  std::vector<std::string> speakerIds(speakers);
  for (std::size_t k = 0; k < speakers; ++k) {
    const float activity = activities[k];
    // A local speaker is skipped, keeping an empty id, when its activity is not strictly above
    // minActiveFramesCount (NaN included), when it has no embedding, or when its embedding fails
    // validation.
    if (!(activity > config_.minActiveFramesCount) || k >= embeddings.size() ||
        !audioValidation_.validateEmbedding(embeddings[k])) {
      continue;
    }
    // Speech duration is active frames times the frame step, so 100 frames give 1.6875 s.
    const auto speaker = speakerManager_.assignSpeaker(embeddings[k], activity * diarizer::frameStepSeconds);
    // A null result from the database also leaves the id empty.
    if (speaker) speakerIds[k] = speaker->id();
  }
  timings.speakerClusteringTime = diarizerSecondsSince(clusteringStart);

  auto segments = createTimedSegments(segmentation.segments,
                                      SlidingWindow{chunkOffset, diarizer::frameDuration, diarizer::frameStep},
                                      embeddings, speakerIds, activities);
  return {std::move(segments), timings};
}

std::vector<float> DiarizerManager::calculateSpeakerActivities(const SegmentationFrames& segments) {
  // Only the first entry of the segmentation output is read, and an empty input gives an empty
  // list.
  if (segments.empty() || segments.front().empty()) return {};
  const auto& frames = segments.front();
  std::vector<float> activities(frames.front().size(), 0.0F);
  for (const auto& frame : frames) {
    // Activities are summed per speaker, so frame values that are not 0 or 1 add fractionally. A
    // frame shorter than the first one adds only to the speakers it has values for.
    for (std::size_t k = 0; k < activities.size() && k < frame.size(); ++k) activities[k] += frame[k];
  }
  return activities;
}

std::vector<TimedSpeakerSegment> DiarizerManager::createTimedSegments(const SegmentationFrames& binarizedSegments,
                                                                      const SlidingWindow& slidingWindow,
                                                                      const std::vector<std::vector<float>>& embeddings,
                                                                      const std::vector<std::string>& speakerIds,
                                                                      const std::vector<float>& speakerActivities) const {
  std::vector<TimedSpeakerSegment> segments;
  if (binarizedSegments.empty() || binarizedSegments.front().empty()) return segments;
  const auto& frames = binarizedSegments.front();
  const auto frameCount = static_cast<std::int64_t>(frames.size());
  const std::size_t speakers = frames.front().size();
  // This is the end time given to a run that is still open at the last frame.
  const double chunkEnd = slidingWindow.time(frameCount);

  const auto close = [&](std::size_t j, std::int64_t begin, std::int64_t end, double endTime) {
    // Runs of a speaker with no id or no embedding produce no segment.
    if (j >= speakerIds.size() || speakerIds[j].empty() || j >= embeddings.size()) return;
    const double startTime = slidingWindow.time(begin);
    // The comparison is negated so that a NaN duration is dropped as well.
    if (!(static_cast<float>(endTime - startTime) >= config_.minSpeechDuration)) return;
    const auto& embedding = embeddings[j];
    const float norm = std::sqrt(VDSPOperations::sumOfSquares(embedding));
    // Quality is the speaker's whole-chunk activity divided by the run's frame count, times the
    // embedding norm over 10 capped at 1. For example, an activity of 120, a 60-frame run and a
    // norm of 5 give 2 × 0.5 = 1.0.
    const float quality = (speakerActivities[j] / static_cast<float>(end - begin)) *
                          std::min(norm / diarizer::qualityNormScale, 1.0F);
    segments.emplace_back(speakerIds[j], embedding, static_cast<float>(startTime), static_cast<float>(endTime), quality);
  };

  for (std::size_t j = 0; j < speakers && j < speakerActivities.size(); ++j) {
    // Here a speaker passes when its activity is at or above minActiveFramesCount.
    if (!(speakerActivities[j] >= config_.minActiveFramesCount)) continue;
    bool active = false;
    std::int64_t runStart = 0;
    for (std::int64_t f = 0; f < frameCount; ++f) {
      const auto& frame = frames[static_cast<std::size_t>(f)];
      const float value = j < frame.size() ? frame[j] : 0.0F;
      bool another = false;
      for (std::size_t k = 0; k < frame.size(); ++k) {
        if (k != j && frame[k] > diarizer::activeThreshold) another = true;
      }
      // While another speaker is above 0.3 on this frame, this speaker counts as active from 0.15
      // instead of 0.3.
      const float threshold = another ? diarizer::activeThresholdBesideAnother : diarizer::activeThreshold;
      if (value > threshold) {
        if (!active) {
          active = true;
          runStart = f;
        }
      } else if (std::isnan(value)) {
        continue;
      } else if (active) {
        // The run ends at the first inactive frame, and that frame's time becomes the segment's
        // end.
        close(j, runStart, f, slidingWindow.time(f));
        active = false;
      }
    }
    if (active) close(j, runStart, frameCount, chunkEnd);
  }
  // The sort is stable, so speakers keep index order when their segments start at the same time.
  std::stable_sort(segments.begin(), segments.end(), [](const TimedSpeakerSegment& a, const TimedSpeakerSegment& b) {
    return a.startTimeSeconds() < b.startTimeSeconds();
  });
  return segments;
}

}  // namespace quenvox
