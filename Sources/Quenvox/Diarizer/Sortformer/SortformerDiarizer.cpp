/*
 * Streaming and whole-recording speaker diarization around the Sortformer model. Audio is brought
 * to 16 kHz outside the lock and appended to audioBuffer_. Each mel frame goes to featureBuffer_
 * as soon as its window lies inside the audio. Chunks of core plus left and right context are cut
 * from that buffer and run through the model. stateUpdater_ then updates the speaker cache and
 * FIFO in state_ and returns confirmed and tentative probabilities for the shared timeline. All
 * mutable members are guarded by mutex_, and every method named …Locked expects it already held.
 * finalizeSession pads the end, runs a tail chunk and closes the timeline; later audio is dropped
 * until reset. processComplete cuts a whole recording through SortformerFeatureLoader and rebuilds
 * the timeline. enrollSpeaker runs the streaming path on one clip and names the slot that spoke
 * most.
 */
#include "Quenvox/Diarizer/Sortformer/SortformerDiarizer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "Quenvox/Diarizer/Sortformer/SortformerError.hpp"
#include "Quenvox/Diarizer/Sortformer/SortformerFeatureLoader.hpp"
#include "Quenvox/Shared/AudioConverter.hpp"

namespace quenvox {
namespace {

// 64-bit copies of the configuration constants, so the frame and sample arithmetic below is done
// in std::int64_t.
constexpr std::int64_t diarizerMelFeatures = SortformerConfig::melFeatures;
constexpr std::int64_t diarizerSubsampling = SortformerConfig::subsamplingFactor;
constexpr std::int64_t diarizerHop = SortformerConfig::melStride;
constexpr int diarizerSpeakers = SortformerConfig::numSpeakers;

// The timeline always gets the model's four speaker slots, whatever the caller's configuration
// said.
DiarizerTimelineConfig diarizerTimelineConfig(DiarizerTimelineConfig config) {
  config.numSpeakers = SortformerConfig::numSpeakers;
  return config;
}

std::string diarizerWho(const std::optional<std::string>& name) {
  return name ? "named '" + *name + "'" : std::string("(no name)");
}

void diarizerAppend(std::vector<float>& to, const std::vector<float>& values) {
  to.insert(to.end(), values.begin(), values.end());
}

}  // namespace

SortformerDiarizer::SortformerDiarizer(SortformerConfig config, DiarizerTimelineConfig timelineConfig)
    : config_(config),
      timeline_(std::make_shared<DiarizerTimeline>(diarizerTimelineConfig(std::move(timelineConfig)))),
      stateUpdater_(config),
      state_(config) {
  // The reset runs under the lock like every …Locked method; it also lays down the initial zero
  // padding of the audio buffer.
  std::lock_guard lock(mutex_);
  resetMelStreamLocked();
}

// MARK: - Models

void SortformerDiarizer::initialize(const std::filesystem::path& mainModelPath,
                                    std::optional<platform::MLComputeUnits> computeUnits) {
  logger_.info("Initializing Sortformer diarizer (combined pipeline mode)");
  // Loading and compiling happen before the lock is taken, so other calls are not blocked for the
  // compilation time.
  auto models = SortformerModels::load(config_, mainModelPath, computeUnits);
  validateConfigMatch(models);
  const double duration = models.compilationDuration();
  {
    std::lock_guard lock(mutex_);
    installLocked(std::move(models));
  }
  logger_.info(fmt::format("Sortformer initialized in {:.2f}s", duration));
}

void SortformerDiarizer::initialize(SortformerModels models) {
  validateConfigMatch(models);
  {
    std::lock_guard lock(mutex_);
    installLocked(std::move(models));
  }
  logger_.info("Sortformer initialized with pre-loaded models");
}

// New models start from a fresh cache and FIFO and empty buffers, and the timeline drops its
// speakers.
void SortformerDiarizer::installLocked(SortformerModels models) {
  models_ = std::move(models);
  state_ = SortformerStreamingState(config_);
  resetBuffersLocked(false);
}

// A model made for other chunk or cache sizes still runs, only wrongly and slowly: said once.
void SortformerDiarizer::validateConfigMatch(const SortformerModels& models) const {
  // Models without an embedded configuration are never checked. A mismatch in any of the five
  // shape fields is only logged; installation goes ahead.
  const auto embedded = models.embeddedConfig();
  if (!embedded) return;
  if (embedded->chunkLen == config_.chunkLen && embedded->chunkLeftContext == config_.chunkLeftContext &&
      embedded->chunkRightContext == config_.chunkRightContext && embedded->fifoLen == config_.fifoLen &&
      embedded->spkcacheLen == config_.spkcacheLen) {
    return;
  }
  logger_.error(fmt::format(
      "Sortformer config mismatch — diarizer config does not match the loaded model. This produces incorrect and "
      "much slower diarization (issue #726). diarizer(chunkLen={}, leftCtx={}, rightCtx={}, fifoLen={}, "
      "spkcacheLen={}) vs model(chunkLen={}, leftCtx={}, rightCtx={}, fifoLen={}, spkcacheLen={}). Construct "
      "SortformerDiarizer with the SortformerConfig matching the model variant.",
      config_.chunkLen, config_.chunkLeftContext, config_.chunkRightContext, config_.fifoLen, config_.spkcacheLen,
      embedded->chunkLen, embedded->chunkLeftContext, embedded->chunkRightContext, embedded->fifoLen,
      embedded->spkcacheLen));
}

bool SortformerDiarizer::isAvailable() const {
  std::lock_guard lock(mutex_);
  return models_.has_value();
}

std::int64_t SortformerDiarizer::numFramesProcessed() const {
  std::lock_guard lock(mutex_);
  return numFramesProcessed_;
}

// Returns a copy taken under the lock, so the caller never sees a half-updated state.
SortformerStreamingState SortformerDiarizer::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void SortformerDiarizer::requireModelsLocked() const {
  if (!models_) throw SortformerError::notInitialized();
}

// MARK: - Audio and the mel stream

std::vector<float> SortformerDiarizer::normalizeSamples(std::span<const float> samples,
                                                        std::optional<double> sourceSampleRate) const {
  // With no rate given, or exactly 16000, no resampling happens; any other rate goes through
  // AudioConverter, and empty input there returns an empty vector without building a converter.
  if (!sourceSampleRate || *sourceSampleRate == static_cast<double>(SortformerConfig::sampleRate)) {
    // Non-finite samples become silence, as the converter makes them when it resamples.
    std::vector<float> copy(samples.size());
    std::transform(samples.begin(), samples.end(), copy.begin(), [](float x) { return std::isfinite(x) ? x : 0.0f; });
    return copy;
  }
  if (samples.empty()) return {};
  return AudioConverter(static_cast<double>(SortformerConfig::sampleRate)).resample(samples, *sourceSampleRate);
}

void SortformerDiarizer::resetMelStreamLocked() {
  featureBuffer_.clear();
  audioBuffer_.clear();
  startFeat_ = 0;
  melFramesEmitted_ = 0;
  // Counts only caller samples; the initial zero padding added below is not included.
  realSamplesReceived_ = 0;
  lastAudioSample_ = 0;
  melInputExhausted_ = false;
  warnedDroppedAudio_ = false;
  // The centred transform of a whole recording starts with half a transform of zeros.
  audioBuffer_.assign(static_cast<std::size_t>(melSpectrogram_.nFFT() / 2), 0.0f);
}

void SortformerDiarizer::resetBuffersLocked(bool keepingSpeakers) {
  resetMelStreamLocked();
  diarizerChunkIndex_ = 0;
  numFramesProcessed_ = 0;
  finalized_ = false;
  timeline_->reset(keepingSpeakers);
  // Room for one full chunk plus one more core, the most the buffer holds before
  // consumeChunkLocked trims it. With the defaults this is ((6+1+7)·8 + 6·8)·128 = 160 frames, or
  // 20480 floats.
  const std::int64_t reserved =
      ((static_cast<std::int64_t>(config_.chunkLen) + config_.chunkLeftContext + config_.chunkRightContext) *
           diarizerSubsampling +
       static_cast<std::int64_t>(config_.chunkLen) * diarizerSubsampling) *
      diarizerMelFeatures;
  featureBuffer_.reserve(static_cast<std::size_t>(std::max<std::int64_t>(reserved, 0)));
}

bool SortformerDiarizer::ingestLocked(std::span<const float> samples) {
  // After finalizeSession the mel stream is closed. Audio is dropped with one warning per session,
  // and false tells process(samples, …) to return nothing.
  if (melInputExhausted_) {
    if (!warnedDroppedAudio_) {
      warnedDroppedAudio_ = true;
      logger_.warning("Audio added after finalizeSession is ignored; call reset() to start a new session");
    }
    return false;
  }
  audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
  realSamplesReceived_ += static_cast<std::int64_t>(samples.size());
  preprocessAudioToFeaturesLocked();
  return true;
}

// A frame is computed once its window, centred on sample hop × frame, lies inside the audio.
void SortformerDiarizer::preprocessAudioToFeaturesLocked() {
  const std::int64_t halfWindow = SortformerConfig::melWindow / 2;
  if (melInputExhausted_ || realSamplesReceived_ < halfWindow) return;
  // Frame f is centred on sample 160·f and needs 200 samples after that centre. With 1000 samples
  // received, last = (1000−200)/160 = 5, so frames 0 to 5 can be emitted.
  const std::int64_t last = (realSamplesReceived_ - halfWindow) / diarizerHop;
  const std::int64_t missing = last + 1 - melFramesEmitted_;
  if (missing > 0) emitMelFramesLocked(missing);
}

void SortformerDiarizer::emitMelFramesLocked(std::int64_t count) {
  // Frames are read from the start of audioBuffer_, which always begins at the window of the next
  // frame. lastAudioSample_ keeps the last sample dropped from the buffer and is passed along with
  // it.
  melSpectrogram_.computeFlatTransposed(audioBuffer_, lastAudioSample_, AudioMelSpectrogram::PaddingMode::prePadded,
                                        static_cast<int>(count), melScratch_);
  featureBuffer_.insert(featureBuffer_.end(), melScratch_.mel.begin(),
                        melScratch_.mel.begin() + static_cast<std::ptrdiff_t>(count * diarizerMelFeatures));
  // Each emitted frame moves the window start by one hop; six frames drop 960 samples.
  const auto consumed = static_cast<std::size_t>(count * diarizerHop);
  if (consumed <= audioBuffer_.size()) {
    lastAudioSample_ = consumed > 0 ? audioBuffer_[consumed - 1] : lastAudioSample_;
    audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(consumed));
  } else {
    lastAudioSample_ = 0;  // only the final flush reads past the buffer; nothing follows it
    audioBuffer_.clear();
  }
  melFramesEmitted_ += count;
}

void SortformerDiarizer::padAndEmitRemainingMelLocked() {
  // The flag is set before any early return, so padding happens at most once per session, even for
  // a session with no audio.
  if (melInputExhausted_) return;
  melInputExhausted_ = true;
  if (realSamplesReceived_ == 0) return;
  const std::int64_t nFFT = melSpectrogram_.nFFT();
  // The final frame count lets windows run nFFT − 400 samples past the real end, into the padding
  // appended below.
  const std::int64_t last = (realSamplesReceived_ + nFFT - SortformerConfig::melWindow) / diarizerHop;
  const std::int64_t missing = last + 1 - melFramesEmitted_;
  if (missing <= 0) return;
  // Half a transform of padding whose pre-emphasised values are exactly zero, as the centred
  // transform of the whole recording pads after pre-emphasis.
  const float factor = AudioMelSpectrogram::defaultPreemph;
  const float lastSample = audioBuffer_.empty() ? 0.0f : audioBuffer_.back();
  float value = lastSample;
  for (std::int64_t k = 0; k < nFFT / 2; ++k) {
    // Each padding sample is factor times the one before it, so x[n] − factor·x[n−1] is zero. With
    // a zero factor, or no buffered audio, the padding is plain zeros.
    value = factor != 0 && !audioBuffer_.empty() ? value * factor : 0.0f;
    audioBuffer_.push_back(value);
  }
  emitMelFramesLocked(missing);
}

// MARK: - Chunks

std::optional<SortformerDiarizer::ChunkFeatures> SortformerDiarizer::getNextChunkFeaturesLocked() const {
  // A chunk needs at least one core frame and the full right context after the core's end. With
  // the defaults (core 48, left 8, right 56 mel frames), the first chunk needs 104 frames and has
  // no left context. After it is consumed, startFeat_ is 8, so the next chunk spans 112 frames,
  // starting at 0 with leftOffset 8.
  const std::int64_t core = diarizerSubsampling * config_.chunkLen;
  const std::int64_t right = diarizerSubsampling * config_.chunkRightContext;
  const std::int64_t left = diarizerSubsampling * config_.chunkLeftContext;
  const std::int64_t frames = static_cast<std::int64_t>(featureBuffer_.size()) / diarizerMelFeatures;
  const std::int64_t end = std::min(frames, startFeat_ + core);
  if (startFeat_ >= end || frames < end + right) return std::nullopt;
  const std::int64_t leftOffset = std::min(startFeat_, left);
  const std::int64_t from = startFeat_ - leftOffset;
  ChunkFeatures chunk;
  chunk.mel.assign(featureBuffer_.begin() + static_cast<std::ptrdiff_t>(from * diarizerMelFeatures),
                   featureBuffer_.begin() + static_cast<std::ptrdiff_t>((end + right) * diarizerMelFeatures));
  chunk.melLength = end + right - from;
  chunk.leftOffset = leftOffset;
  chunk.nextStart = end;
  return chunk;
}

// The tail takes everything from the next core to the buffer's end, with no right context; it is
// used only when the session ends.
std::optional<SortformerDiarizer::ChunkFeatures> SortformerDiarizer::getTailChunkFeaturesLocked() const {
  const std::int64_t left = diarizerSubsampling * config_.chunkLeftContext;
  const std::int64_t frames = static_cast<std::int64_t>(featureBuffer_.size()) / diarizerMelFeatures;
  if (startFeat_ >= frames) return std::nullopt;
  const std::int64_t leftOffset = std::min(startFeat_, left);
  const std::int64_t from = startFeat_ - leftOffset;
  ChunkFeatures chunk;
  chunk.mel.assign(featureBuffer_.begin() + static_cast<std::ptrdiff_t>(from * diarizerMelFeatures),
                   featureBuffer_.end());
  chunk.melLength = frames - from;
  chunk.leftOffset = leftOffset;
  chunk.nextStart = frames;
  return chunk;
}

// Moves past a chunk that ran; only the left context of the next core stays in the buffer.
void SortformerDiarizer::consumeChunkLocked(const ChunkFeatures& chunk) {
  startFeat_ = chunk.nextStart;
  // With the defaults, consuming the first chunk sets startFeat_ to 48. Then drop = 48 − 8 = 40
  // frames are erased and startFeat_ becomes 8.
  const std::int64_t drop = startFeat_ - diarizerSubsampling * config_.chunkLeftContext;
  if (drop >= 1) {
    featureBuffer_.erase(featureBuffer_.begin(),
                         featureBuffer_.begin() + static_cast<std::ptrdiff_t>(drop * diarizerMelFeatures));
    startFeat_ -= drop;
  }
}

StreamingUpdateResult SortformerDiarizer::runChunkLocked(const std::vector<float>& mel, std::int64_t melLength,
                                                         std::int64_t leftContext, std::int64_t rightContext,
                                                         const platform::CancellationToken& cancellation) {
  // Cancellation is checked only before each model run, never during one.
  cancellation.throwIfCancelled();
  auto output = models_->runMainModel(mel, melLength, state_.spkcache, state_.spkcacheLength, state_.fifo,
                                      state_.fifoLength, config_);
  // Embedding rows past chunkLength are cut off, so the state update only sees rows the model
  // marked valid, 512 values each.
  const auto valid = static_cast<std::size_t>(std::max<std::int64_t>(output.chunkLength, 0) *
                                              SortformerConfig::preEncoderDims);
  if (output.chunkEmbeddings.size() > valid) output.chunkEmbeddings.resize(valid);
  return stateUpdater_.streamingUpdate(state_, output.chunkEmbeddings, output.predictions, leftContext, rightContext);
}

// A chunk is consumed only once it ran, so a failed chunk runs again on the next call; what ran
// before a failure is kept in the run for the timeline.
SortformerDiarizer::ChunkRun SortformerDiarizer::runChunksLocked(bool withTail,
                                                                 const platform::CancellationToken& cancellation) {
  ChunkRun run;
  try {
    while (const auto chunk = getNextChunkFeaturesLocked()) {
      // The first chunk of a session has no left frames; after that the configured left context is
      // passed in output frames.
      const std::int64_t leftContext = diarizerChunkIndex_ < 1 ? 0 : config_.chunkLeftContext;
      auto result = runChunkLocked(chunk->mel, chunk->melLength, leftContext, config_.chunkRightContext, cancellation);
      consumeChunkLocked(*chunk);
      diarizerAppend(run.confirmed, result.confirmed);
      run.confirmedFrames += result.confirmedFrameCount();
      // Only the last chunk's tentative frames are kept, since each later chunk covers the frames
      // the previous right context guessed.
      run.tentative = std::move(result.tentative);
      run.ranAny = true;
      diarizerChunkIndex_ += 1;
    }
    if (withTail) {
      if (const auto chunk = getTailChunkFeaturesLocked()) {
        // The tail's left offset is rounded to the nearest output frame, e.g. 8 mel frames give
        // (8+4)/8 = 1.
        const std::int64_t leftContext = (chunk->leftOffset + diarizerSubsampling / 2) / diarizerSubsampling;
        auto result = runChunkLocked(chunk->mel, chunk->melLength, leftContext, 0, cancellation);
        consumeChunkLocked(*chunk);
        diarizerAppend(run.confirmed, result.confirmed);
        run.confirmedFrames += result.confirmedFrameCount();
        run.tentative.clear();  // the tail ran the frames the last right context guessed
        run.ranAny = run.ranTail = true;
        diarizerChunkIndex_ += 1;
      }
    }
  } catch (...) {
    // The error is stored rather than thrown, so the caller can still pass the frames that already
    // ran to the timeline.
    run.failure = std::current_exception();
  }
  return run;
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::applyRunLocked(ChunkRun& run) {
  // A run with no confirmed frames changes nothing, even if it carries tentative ones.
  if (run.confirmed.empty()) return std::nullopt;
  DiarizerChunkResult chunk;
  // Chunks are placed by numFramesProcessed_, which advances by confirmed frames only; tentative
  // frames are counted at four values per frame.
  chunk.startFrame = numFramesProcessed_;
  chunk.finalizedFrameCount = run.confirmedFrames;
  chunk.finalizedPredictions = std::move(run.confirmed);
  chunk.tentativeFrameCount = static_cast<std::int64_t>(run.tentative.size()) / diarizerSpeakers;
  chunk.tentativePredictions = std::move(run.tentative);
  numFramesProcessed_ += chunk.finalizedFrameCount;
  return timeline_->addChunk(chunk);
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::processLocked(const platform::CancellationToken& cancellation) {
  requireModelsLocked();
  auto run = runChunksLocked(false, cancellation);
  // The run is applied before any rethrow, so chunks that ran before a failure still reach the
  // timeline.
  auto update = applyRunLocked(run);
  if (run.failure) std::rethrow_exception(run.failure);
  return update;
}

// MARK: - Streaming

void SortformerDiarizer::addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) {
  // Normalization, including any resampling, runs before the lock is taken.
  const auto normalized = normalizeSamples(samples, sourceSampleRate);
  std::lock_guard lock(mutex_);
  ingestLocked(normalized);
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::process(const platform::CancellationToken& cancellation) {
  std::lock_guard lock(mutex_);
  return processLocked(cancellation);
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::process(std::span<const float> samples,
                                                                  std::optional<double> sourceSampleRate,
                                                                  const platform::CancellationToken& cancellation) {
  const auto normalized = normalizeSamples(samples, sourceSampleRate);
  std::lock_guard lock(mutex_);
  if (!ingestLocked(normalized)) return std::nullopt;
  return processLocked(cancellation);
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::finalizeSession(
    const platform::CancellationToken& cancellation) {
  std::lock_guard lock(mutex_);
  requireModelsLocked();
  // A second call returns nothing until reset.
  if (finalized_) return std::nullopt;
  padAndEmitRemainingMelLocked();
  auto run = runChunksLocked(true, cancellation);
  // On failure finalized_ stays false while the mel stream stays closed. A later call therefore
  // runs the remaining chunks without padding the audio again.
  if (run.failure) {
    applyRunLocked(run);
    std::rethrow_exception(run.failure);
  }
  std::vector<float> collected = std::move(run.confirmed);
  std::int64_t frames = run.confirmedFrames;
  if (!run.ranTail) {
    // Nothing was left after the last core: its right context (none without one) ends the
    // recording.
    const auto tail = run.ranAny ? std::move(run.tentative) : timeline_->tentativePredictions();
    diarizerAppend(collected, tail);
    frames += static_cast<std::int64_t>(tail.size()) / diarizerSpeakers;
  }
  numFramesProcessed_ += frames;
  std::optional<DiarizerTimelineUpdate> update;
  // Everything left is passed in one call, then the timeline is closed.
  if (!collected.empty()) update = timeline_->addPredictions(std::move(collected), {});
  timeline_->finalize();
  finalized_ = true;
  return update;
}

void SortformerDiarizer::reset() {
  std::lock_guard lock(mutex_);
  // A fresh cache and FIFO, and the timeline drops its speakers too.
  state_ = SortformerStreamingState(config_);
  resetBuffersLocked(false);
  logger_.debug("Sortformer state reset");
}

void SortformerDiarizer::cleanup() {
  std::lock_guard lock(mutex_);
  // With the models gone, every call that needs them throws notInitialized until initialize runs
  // again.
  models_.reset();
  state_.cleanup();
  resetBuffersLocked(false);
  logger_.info("Sortformer resources cleaned up");
}

// MARK: - Whole recordings

std::shared_ptr<DiarizerTimeline> SortformerDiarizer::processComplete(std::span<const float> samples,
                                                                      std::optional<double> sourceSampleRate,
                                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                                      bool finalizeOnCompletion,
                                                                      const ProgressCallback& progressCallback,
                                                                      const platform::CancellationToken& cancellation) {
  const auto audio = normalizeSamples(samples, sourceSampleRate);
  std::lock_guard lock(mutex_);
  requireModelsLocked();
  // By default enrolled speakers are kept only when this session has received no audio and run no
  // chunk, as right after an enrollment or reset. Keeping them also keeps the cache and FIFO in
  // state_.
  const bool keep = keepingEnrolledSpeakers.value_or(realSamplesReceived_ == 0 && diarizerChunkIndex_ == 0);
  if (!keep) state_ = SortformerStreamingState(config_);
  resetBuffersLocked(keep);

  SortformerFeatureLoader loader(config_, audio);
  const auto total = static_cast<std::int64_t>(audio.size());
  // Audio covered by one core: with the defaults 8·6·160 = 7680 samples, or 0.48 s. Progress is
  // the chunk count times this, capped at the recording's length.
  const std::int64_t samplesPerChunk = diarizerSubsampling * config_.chunkLen * diarizerHop;
  std::vector<float> confirmed;
  std::vector<float> tentative;
  std::int64_t chunksThisCall = 0;
  const auto runLoaded = [&](const SortformerFeatureLoader::Chunk& chunk, bool isTail) {
    const std::int64_t leftContext = (chunk.leftOffset + diarizerSubsampling / 2) / diarizerSubsampling;
    // The right offset is rounded up to output frames, e.g. 50 mel frames give (50+7)/8 = 7, while
    // the left offset is rounded to the nearest frame.
    const std::int64_t rightContext = (chunk.rightOffset + diarizerSubsampling - 1) / diarizerSubsampling;
    auto result = runChunkLocked(chunk.chunkFeatures, chunk.chunkLength, leftContext, rightContext, cancellation);
    diarizerAppend(confirmed, result.confirmed);
    tentative = std::move(result.tentative);
    diarizerChunkIndex_ += 1;
    chunksThisCall += 1;
    // The tail ends the recording, whatever its length.
    const std::int64_t done = isTail ? total : std::min(total, diarizerChunkIndex_ * samplesPerChunk);
    if (progressCallback) progressCallback(done, total, chunksThisCall);
  };
  const auto finish = [&](bool isComplete) {
    // Both confirmed frames and the last chunk's tentative frames count as processed here; the
    // timeline is rebuilt from both.
    numFramesProcessed_ = static_cast<std::int64_t>(confirmed.size() + tentative.size()) / diarizerSpeakers;
    timeline_->rebuild(confirmed, tentative, keep, isComplete);
  };
  try {
    while (const auto chunk = loader.next()) runLoaded(*chunk, false);
    // The end of the recording after the last complete right context, as one last chunk.
    if (const auto chunk = loader.tail()) runLoaded(*chunk, true);
  } catch (...) {
    finish(false);  // what ran keeps its times
    throw;
  }
  // The summary line goes straight to standard output and is flushed at once.
  if (config_.debugMode) {
    std::printf("[DEBUG] Phase 2 complete: diarizerChunks=%lld, totalProbs=%zu, totalFrames=%lld\n",
                static_cast<long long>(diarizerChunkIndex_), confirmed.size() + tentative.size(),
                static_cast<long long>((confirmed.size() + tentative.size()) / diarizerSpeakers));
    std::fflush(stdout);
  }
  finish(finalizeOnCompletion);
  return timeline_;
}

std::shared_ptr<DiarizerTimeline> SortformerDiarizer::processComplete(const std::filesystem::path& audioFileURL,
                                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                                      bool finalizeOnCompletion,
                                                                      const ProgressCallback& progressCallback,
                                                                      const platform::CancellationToken& cancellation) {
  // The file is resampled to 16 kHz here, and no rate is passed on, so the samples are not
  // converted again.
  const auto samples =
      AudioConverter(static_cast<double>(SortformerConfig::sampleRate)).resampleAudioFile(audioFileURL);
  return processComplete(samples, std::nullopt, keepingEnrolledSpeakers, finalizeOnCompletion, progressCallback,
                         cancellation);
}

// MARK: - Enrollment

std::shared_ptr<DiarizerSpeaker> SortformerDiarizer::enrollSpeaker(std::span<const float> audio,
                                                                   std::optional<double> sourceSampleRate,
                                                                   std::optional<std::string> named,
                                                                   bool overwritingAssignedSpeakerName,
                                                                   const platform::CancellationToken& cancellation) {
  const std::string who = diarizerWho(named);
  // Empty audio returns before the lock is taken, without requiring models.
  if (audio.empty()) {
    logger_.warning("Failed to enroll speaker " + who + " because no speech detected");
    return nullptr;
  }
  const auto samples = normalizeSamples(audio, sourceSampleRate);
  std::lock_guard lock(mutex_);
  requireModelsLocked();
  // Enrolling with segments on the timeline discards those segments but keeps its speakers.
  if (timeline_->hasSegments()) {
    logger_.warning("Trying to enroll a speaker while timeline has segments; timeline will be reset");
    timeline_->reset(true);
  }
  std::set<int> existing;
  for (const auto& [slot, speaker] : timeline_->speakers()) existing.insert(slot);
  // Resets the timeline to the speakers it had on entry, plus any slot added to existing by a
  // successful enrollment. Slots that only the clip produced are dropped.
  const auto keepExisting = [&] {
    timeline_->resetKeepingSpeakersWhere([&](const DiarizerSpeaker& speaker) { return existing.contains(speaker.index()); });
  };
  // A refused or failed enrollment leaves the cache and FIFO it found.
  const SortformerStreamingState before = state_;
  // Ends the clip's session. The next audio starts a new mel stream and frame count against
  // whatever state_ holds.
  const auto endEnrollment = [&] {
    resetMelStreamLocked();
    diarizerChunkIndex_ = 0;
    numFramesProcessed_ = 0;
  };

  std::shared_ptr<DiarizerSpeaker> enrolled;
  try {
    resetMelStreamLocked();
    diarizerChunkIndex_ = 0;
    // The clip is handled as one complete recording. Its length counts as received, it goes behind
    // the initial padding, and the end is padded at once so every frame is emitted.
    realSamplesReceived_ = static_cast<std::int64_t>(samples.size());
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
    padAndEmitRemainingMelLocked();

    std::map<int, std::int64_t> tally;
    std::optional<DiarizerTimelineUpdate> last;
    bool first = true;
    // Runs until a call yields no update. It sums the confirmed frame lengths per speaker slot.
    while (auto update = processLocked(cancellation)) {
      for (const auto& segment : update->finalizedSegments) tally[segment.speakerIndex] += segment.length();
      last = std::move(update);
      first = false;
    }
    // No update means no chunk produced a confirmed frame. The stated minimum is frame duration ×
    // (chunkLen + right context), e.g. 0.08 × 13 = 1.04 s with the defaults.
    if (first) {
      logger_.warning(fmt::format(
          "Failed to enroll speaker {}: not enough audio was provided. Please provide at least {:.2f} seconds of "
          "speech.",
          who, config_.frameDurationSeconds() * static_cast<float>(config_.chunkLen + config_.chunkRightContext)));
      keepExisting();
    } else {
      // The last update's tentative segments are counted too, since no later chunk will confirm
      // them.
      for (const auto& segment : last->tentativeSegments) tally[segment.speakerIndex] += segment.length();
      std::optional<int> best;
      std::int64_t bestTotal = 0;
      for (const auto& [slot, frames] : tally) {
        // The map is ordered by slot and the comparison is strict, so on equal totals the lowest
        // slot wins.
        if (!best || frames > bestTotal) {
          best = slot;
          bestTotal = frames;
        }
      }
      const auto speakers = timeline_->speakers();
      const auto occupant = best ? speakers.find(*best) : speakers.end();
      const auto oldName = occupant != speakers.end() ? occupant->second->name() : std::nullopt;
      if (!best || bestTotal <= 0) {
        logger_.warning("Failed to enroll speaker " + who + " because no speech detected");
      } else if (oldName && !overwritingAssignedSpeakerName) {
        logger_.warning("Failed to enroll speaker " + who + ": diarizer matched existing speaker '" + *oldName +
                        "' at index " + std::to_string(*best) + " and overwritingAssignedSpeakerName=false");
      } else {
        if (oldName) {
          logger_.warning("Newly-enrolled speaker " + who + " will overwrite the old one named " + *oldName +
                          " at index " + std::to_string(*best));
        }
        enrolled = timeline_->upsertSpeaker(named, *best);
        // Adding the slot to existing lets keepExisting retain the new speaker.
        if (enrolled) existing.insert(*best);
      }
      keepExisting();
      if (enrolled) {
        logger_.info(fmt::format("Enrolled speaker {} with {} samples ({:.1f}s), spkcache={}, fifo={}", who,
                                 samples.size(),
                                 static_cast<double>(samples.size()) / SortformerConfig::sampleRate,
                                 state_.spkcacheLength, state_.fifoLength));
      }
    }
  } catch (...) {
    // Any exception restores the cache and FIFO, the timeline's speakers and an empty mel stream
    // before rethrowing.
    state_ = before;
    keepExisting();
    endEnrollment();
    throw;
  }
  // Only a successful enrollment keeps the cache and FIFO the clip produced; otherwise the state
  // found on entry comes back.
  if (!enrolled) state_ = before;
  endEnrollment();
  return enrolled;
}

}  // namespace quenvox
