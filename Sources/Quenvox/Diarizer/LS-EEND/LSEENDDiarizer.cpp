/*
 * Drives an LS-EEND model over queued audio and turns its output into timeline updates. initialize
 * builds a feature provider and a timeline sized from the model metadata, and only then swaps them
 * in. Audio goes into the feature provider, and flush pulls every ready chunk through the model
 * into the timeline. finalizeSession and completeRecording pad the tail with silence before
 * flushing. enrollSpeaker snapshots the feature provider, the timeline and framesFedToModel_, runs
 * the voice sample, and restores all three unless a slot is bound.
 */
#include "Quenvox/Diarizer/LS-EEND/LSEENDDiarizer.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "Quenvox/Diarizer/LS-EEND/LSEENDError.hpp"

namespace quenvox {

LSEENDDiarizer::LSEENDDiarizer(std::optional<DiarizerTimelineConfig> timelineConfig)
    : timelineConfig_(timelineConfig ? *timelineConfig : DiarizerTimelineConfig::defaultConfig(1, 0.1f)) {
  // The timeline exists even without a model, because reset and numFramesProcessed dereference it.
  timeline_ = std::make_shared<DiarizerTimeline>(timelineConfig_);
}

LSEENDDiarizer::LSEENDDiarizer(std::shared_ptr<LSEENDModel> model, std::optional<DiarizerTimelineConfig> timelineConfig)
    : timelineConfig_(timelineConfig ? *timelineConfig : DiarizerTimelineConfig::defaultConfig(1, 0.1f)) {
  initialize(std::move(model));
}

std::unique_ptr<LSEENDDiarizer> LSEENDDiarizer::make(ModelNames::LSEEND::Variant variant,
                                                     ModelNames::LSEEND::StepSize stepSize,
                                                     std::optional<DiarizerTimelineConfig> timelineConfig) {
  // No cache directory is passed, and the model runs on the CPU.
  auto model = LSEENDModel::loadFromHuggingFace(variant, stepSize, std::nullopt, platform::MLComputeUnits::cpuOnly);
  return std::make_unique<LSEENDDiarizer>(std::move(model), std::move(timelineConfig));
}

void LSEENDDiarizer::initialize(std::shared_ptr<LSEENDModel> model) {
  if (!model) throw LSEENDError::notInitialized();
  const auto& metadata = model->metadata();
  auto session = std::make_unique<LSEENDFeatureProvider>(metadata);
  auto config = timelineConfig_;
  // The model's speaker count and frame duration override the configuration. Storing config at 184
  // keeps them for later calls.
  config.numSpeakers = static_cast<int>(metadata.maxSpeakers);
  config.frameDurationSeconds = metadata.frameDurationSeconds;
  auto timeline = std::make_shared<DiarizerTimeline>(config);
  // Nothing above changed the diarizer; from here on nothing fails.
  session_ = std::move(session);
  model_ = std::move(model);
  timelineConfig_ = config;
  timeline_ = std::move(timeline);
  targetSampleRate_ = static_cast<int>(metadata.sampleRate);
  modelFrameHz_ = 1.0 / static_cast<double>(metadata.frameDurationSeconds);
  numSpeakers_ = static_cast<int>(metadata.maxSpeakers);
  // The new front end starts with empty queues and no running model state.
  session_->reset();
  framesFedToModel_ = 0;
  finalized_ = false;
}

void LSEENDDiarizer::initialize(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                                const std::optional<std::filesystem::path>& cacheDirectory,
                                platform::MLComputeUnits computeUnits, const DownloadProgressHandler& progressHandler) {
  initialize(LSEENDModel::loadFromHuggingFace(variant, stepSize, cacheDirectory, computeUnits, progressHandler));
}

void LSEENDDiarizer::requireModel() const {
  if (!session_ || !model_) throw LSEENDError::notInitialized();
}

void LSEENDDiarizer::addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) {
  // Empty input returns before the session check, so it never throws, even with no model.
  if (samples.empty()) return;
  if (!session_) throw LSEENDError::notInitialized();
  session_->enqueueAudio(samples, sourceSampleRate, true);
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::flush(bool recordFrames, const ProgressCallback& progressCallback,
                                                            const platform::CancellationToken& cancellation) {
  requireModel();
  const auto& m = model_->metadata();
  // Model input samples per chunk. For example, a hop of 160, subsampling of 10 and a chunk of 10
  // frames give 16000 samples.
  const std::int64_t samplesPerChunk = m.hopLength * m.subsampling * m.chunkSize;
  const std::int64_t ready = session_->readyChunks();
  // The progress total counts only the chunks ready when flush begins.
  const std::int64_t total = ready * samplesPerChunk;
  std::vector<float> probabilities;
  probabilities.reserve(static_cast<std::size_t>(std::max<std::int64_t>(ready, 0) * m.maxSpeakers * m.chunkSize));
  try {
    std::int64_t chunks = 0;
    // Cancellation is checked before the first chunk and after each one. The loop ends when
    // emitNextChunk returns null.
    for (cancellation.throwIfCancelled(); auto* chunk = session_->emitNextChunk(); cancellation.throwIfCancelled()) {
      if (recordFrames) {
        // This overrides the provider's value with the frames still inside convDelay from the
        // start of the stream. With convDelay 15 and chunkSize 10, the chunks get 10, then 5, then
        // 0. Without recordFrames the provider's value stands and the counter does not move.
        chunk->warmupFrames = std::max<std::int64_t>(0, std::min(m.chunkSize, m.convDelay - framesFedToModel_));
        framesFedToModel_ += m.chunkSize;
      }
      const auto values = model_->predict(*chunk);
      probabilities.insert(probabilities.end(), values.begin(), values.end());
      ++chunks;
      if (progressCallback) progressCallback(chunks * samplesPerChunk, total, chunks);
    }
  } catch (...) {
    // The state already advanced over these chunks: their frames keep their places.
    if (!probabilities.empty()) timeline_->addPredictions(std::move(probabilities), {});
    throw;
  }
  // With no chunk run, the timeline is left untouched.
  if (probabilities.empty()) return std::nullopt;
  return timeline_->addPredictions(std::move(probabilities), {});
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::process(const platform::CancellationToken& cancellation) {
  return flush(true, nullptr, cancellation);
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::process(std::span<const float> samples,
                                                              std::optional<double> sourceSampleRate,
                                                              const platform::CancellationToken& cancellation) {
  addAudio(samples, sourceSampleRate);
  return flush(true, nullptr, cancellation);
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::finalizeSession(const platform::CancellationToken& cancellation) {
  // After a finalize, repeated calls return nothing until a reset or a whole-recording run clears
  // finalized_.
  if (finalized_) return std::nullopt;
  if (!session_) throw LSEENDError::notInitialized();
  // The silence pushes the last real audio through the right context so it forms whole chunks.
  session_->drainRightContextWithSilence(true);
  auto update = flush(true, nullptr, cancellation);
  timeline_->finalize();
  finalized_ = true;
  return update;
}

std::shared_ptr<DiarizerTimeline> LSEENDDiarizer::completeRecording(const std::function<void()>& enqueue,
                                                                    std::optional<bool> keepingEnrolledSpeakers,
                                                                    bool finalizeOnCompletion,
                                                                    const ProgressCallback& progressCallback,
                                                                    const platform::CancellationToken& cancellation) {
  requireModel();
  // By default enrolled speakers are kept only while the timeline has no segments, as after an
  // enrollment, which resets the timeline with its speakers.
  const bool keep = keepingEnrolledSpeakers ? *keepingEnrolledSpeakers : !timeline_->hasSegments();
  session_->reset(keep);
  framesFedToModel_ = 0;
  finalized_ = false;
  timeline_->reset(keep);
  enqueue();
  // Without finalizing, the tail stays queued for later process calls. The update from flush is
  // dropped because the caller reads the timeline.
  if (finalizeOnCompletion) session_->drainRightContextWithSilence(true);
  flush(true, progressCallback, cancellation);
  if (finalizeOnCompletion) {
    timeline_->finalize();
    finalized_ = true;
  }
  return timeline_;
}

std::shared_ptr<DiarizerTimeline> LSEENDDiarizer::processComplete(std::span<const float> samples,
                                                                  std::optional<double> sourceSampleRate,
                                                                  std::optional<bool> keepingEnrolledSpeakers,
                                                                  bool finalizeOnCompletion,
                                                                  const ProgressCallback& progressCallback,
                                                                  const platform::CancellationToken& cancellation) {
  return completeRecording([&] { addAudio(samples, sourceSampleRate); }, keepingEnrolledSpeakers, finalizeOnCompletion,
                           progressCallback, cancellation);
}

std::shared_ptr<DiarizerTimeline> LSEENDDiarizer::processComplete(const std::filesystem::path& audioFileURL,
                                                                  std::optional<bool> keepingEnrolledSpeakers,
                                                                  bool finalizeOnCompletion,
                                                                  const ProgressCallback& progressCallback,
                                                                  const platform::CancellationToken& cancellation) {
  return completeRecording([&] { session_->enqueueAudioFile(audioFileURL); }, keepingEnrolledSpeakers,
                           finalizeOnCompletion, progressCallback, cancellation);
}

void LSEENDDiarizer::reset() {
  if (session_) session_->reset();
  framesFedToModel_ = 0;
  finalized_ = false;
  // The model stays loaded, but the timeline also drops its speakers.
  timeline_->reset(false);
}

// The timeline and its configuration survive, and later calls that need the model throw
// notInitialized until initialize runs again.
void LSEENDDiarizer::cleanup() {
  if (session_) session_->reset();
  framesFedToModel_ = 0;
  finalized_ = false;
  model_.reset();
  session_.reset();
  modelFrameHz_.reset();
  numSpeakers_.reset();
  targetSampleRate_.reset();
}

std::shared_ptr<DiarizerSpeaker> LSEENDDiarizer::enrollSpeaker(std::span<const float> audio,
                                                               std::optional<double> sourceSampleRate,
                                                               std::optional<std::string> named,
                                                               bool overwritingAssignedSpeakerName,
                                                               const platform::CancellationToken& cancellation) {
  if (!session_) throw LSEENDError::notInitialized();
  auto sessionSnapshot = session_->takeSnapshot();
  const auto timelineSnapshot = timeline_->takeSnapshot();
  const std::int64_t framesBefore = framesFedToModel_;
  // undo moves sessionSnapshot out, so it may run only once. Each path below calls it at most
  // once.
  const auto undo = [&] {
    session_->rollback(std::move(sessionSnapshot), false);
    timeline_->rollback(timelineSnapshot, false);
    framesFedToModel_ = framesBefore;
  };
  if (timeline_->hasSegments()) {
    logger_.warning("Enrolling speaker mid session. The timeline will be reset if successful.");
  }

  std::optional<int> candidate;
  std::set<int> occupied;
  try {
    // The running stream is closed with silence first, so its audio lands before the voice.
    session_->drainRightContextWithSilence(true);
    // The running stream's predictions land on the timeline and count toward framesFedToModel_.
    flush(true, nullptr, cancellation);
    for (const auto& [index, speaker] : timeline_->speakers()) {
      // An unnamed enrollment treats every existing slot as occupied, and a named one treats only
      // the slots that already carry a name as occupied.
      if (!named || speaker->name()) occupied.insert(index);
    }
    // The sample is queued without preprocessing; the drain that follows processes it together
    // with its silence.
    session_->enqueueAudio(audio, sourceSampleRate, false);
    session_->drainRightContextWithSilence(true);
    // Frames are not recorded, so framesFedToModel_ stays put and the chunks keep the provider's
    // warmup counts.
    const auto update = flush(false, nullptr, cancellation);
    if (update && !update->finalizedSegments.empty()) {
      std::map<int, float> weights;
      for (const auto* segments : {&update->finalizedSegments, &update->tentativeSegments}) {
        for (const auto& segment : *segments) {
          // A slot's weight is its activity times its frame count, summed over finalized and
          // tentative segments.
          weights[static_cast<int>(segment.speakerIndex)] +=
              segment.activity * static_cast<float>(segment.endFrame - segment.startFrame);
        }
      }
      // A free slot beats an occupied one; then the larger weight; then the lower slot.
      for (const auto& [index, weight] : weights) {
        if (!candidate) {
          candidate = index;
          continue;
        }
        const bool free = !occupied.contains(index), candidateFree = !occupied.contains(*candidate);
        // The map runs in ascending slot order and ties keep the earlier slot. With weights {0: 5,
        // 2: 8} and slot 2 occupied, slot 0 wins even though it is lighter.
        if ((free && !candidateFree) || (free == candidateFree && weight > weights[*candidate])) candidate = index;
      }
    }
  } catch (...) {
    // A failed enrollment is undone as a refused one is.
    undo();
    throw;
  }

  // A named sample is refused when its slot already has a name and overwriting is off.
  if (candidate && (!named || overwritingAssignedSpeakerName || !occupied.contains(*candidate))) {
    if (auto speaker = timeline_->upsertSpeaker(named, *candidate)) {
      // The front end is not rolled back, so the model state that heard the voice carries on. Only
      // the timeline restarts, keeping its speakers, and warmup counting restarts from 0.
      timeline_->reset(true);
      framesFedToModel_ = 0;
      return speaker;
    }
  }
  undo();
  return nullptr;
}

}  // namespace quenvox
