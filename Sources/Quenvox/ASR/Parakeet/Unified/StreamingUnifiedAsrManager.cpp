/*
 * Streaming recognition for the unified engine: audio appended from any thread is queued in an
 * inbox, and processBufferedAudio or finish drains it into a sample buffer. They then run every
 * due window through mel features, the encoder and the RNN-T decoder, and turn the emissions into
 * token timings and transcript text. Processing calls, configureVocabularyBoosting and reset each
 * hold a gate pass for their whole run, while lock_ guards the transcript, timings, callback and
 * boosting session that readers such as getPartialTranscript also touch. With vocabulary boosting,
 * tokens and their audio are held and committed in rescored segments. samples_ and vocabAudio_ are
 * trimmed from the front, and samplesGlobalStart_ and vocabAudioGlobalStart_ give the global index
 * of their first sample.
 */
#include "Quenvox/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.hpp"

#include <algorithm>

#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/StreamingAsrUtils.hpp"
#include "Quenvox/ASR/Parakeet/Unified/UnifiedConstants.hpp"
#include "Quenvox/ASR/Parakeet/Unified/UnifiedTokenTimings.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"
#include "Quenvox/ModelNamesRecognition.hpp"
#include "Quenvox/Shared/StringUtils.hpp"

namespace quenvox {

namespace constants = UnifiedConstants;
namespace names = ModelNames::ParakeetUnified;

StreamingUnifiedAsrManager::StreamingUnifiedAsrManager(std::optional<platform::MLModelConfiguration> configuration,
                                                       UnifiedConfig config, UnifiedEncoderPrecision encoderPrecision)
    : UnifiedEngine("UnifiedStreaming", configuration, config, encoderPrecision),
      windower_{config_},
      melFrames_(config_.melFeatures, config_.windowSamples()) {}

StreamingUnifiedAsrManager::~StreamingUnifiedAsrManager() = default;

std::string StreamingUnifiedAsrManager::displayName() const {
  // The closing parenthesis is appended after the latency in milliseconds.
  return std::string(constants::displayNamePrefix) + std::to_string(config_.latencyMs()) + "ms)";
}

UnifiedEngine::Loading StreamingUnifiedAsrManager::loading() const {
  const auto latency = std::to_string(config_.latencyMs());
  // hubVariant is "fp16" only for the fp16 encoder precision and is empty otherwise.
  return {.encoderFile = names::streamingEncoderFile(encoderPrecision_, config_.contextSuffix()),
          .hubVariant = encoderPrecision_ == UnifiedEncoderPrecision::fp16 ? std::optional<std::string>("fp16")
                                                                           : std::nullopt,
          .melWindowSamples = config_.windowSamples(),
          .loadingMessage = "Loading Parakeet Unified CoreML models from ",
          .loadedMessage = "Parakeet Unified models loaded (latency " + latency + "ms).",
          .cleanedUpMessage = "StreamingUnifiedAsrManager resources cleaned up"};
}

void StreamingUnifiedAsrManager::configureVocabularyBoosting(CustomVocabularyContext vocabulary, CtcModels ctcModels,
                                                             std::optional<VocabularyRescorer::Config> config) {
  // The session is built before the gate is entered; only the switch-over runs under the gate and
  // the lock.
  auto session = makeBoostingSession(std::move(vocabulary), std::move(ctcModels), std::move(config));
  const auto pass = gate_.enter();
  drainInbox();  // audio queued before now is not kept for rescoring
  vocabAudio_.clear();
  // The rescoring audio is emptied and restarts at the global end of the buffered samples.
  // vocabAudio_ and vocabAudioGlobalStart_ stay in step, so a token's start time maps into it.
  vocabAudioGlobalStart_ = samplesGlobalStart_ + static_cast<std::int64_t>(samples_.size());
  std::lock_guard guard(lock_);
  vocabularyBoosting_ = std::move(session);
  // Text decoded before boosting moves unchanged into the rescored transcript. From here on,
  // currentTranscriptLocked reads rescoredTranscript_ plus the held tokens, so that text stays
  // visible.
  rescoredTranscript_ += transcriptCache_;
  transcriptCache_.clear();
}

void StreamingUnifiedAsrManager::appendAudio(const platform::AudioPCMBuffer& buffer) {
  inbox_.append(buffer, audioConverter_);
}

void StreamingUnifiedAsrManager::drainInbox() {
  // The old size marks where the newly drained samples begin, so only those are copied into
  // vocabAudio_ while boosting is on.
  const std::size_t before = samples_.size();
  inbox_.drainInto(samples_);
  bool boosting;
  {
    std::lock_guard guard(lock_);
    boosting = vocabularyBoosting_ != nullptr;
  }
  if (boosting) vocabAudio_.insert(vocabAudio_.end(), samples_.begin() + static_cast<std::ptrdiff_t>(before), samples_.end());
}

void StreamingUnifiedAsrManager::processBufferedAudio(const platform::CancellationToken& cancellation) {
  const auto pass = gate_.enter(cancellation);
  if (!models_) throw ASRError::notInitialized();
  drainInbox();
  // Not final: rescoring is not forced and waits for a full segment.
  decodeDueWindows(false, cancellation);
  maybeRescoreSegment(false, cancellation);
}

std::string StreamingUnifiedAsrManager::finish(const platform::CancellationToken& cancellation) {
  const auto pass = gate_.enter(cancellation);
  if (!models_) throw ASRError::notInitialized();
  drainInbox();
  // Final: the windower is told the audio has ended, and rescoring commits every held token.
  decodeDueWindows(true, cancellation);
  maybeRescoreSegment(true, cancellation);
  std::lock_guard guard(lock_);
  return currentTranscriptLocked();
}

void StreamingUnifiedAsrManager::decodeDueWindows(bool isFinal, const platform::CancellationToken& cancellation) {
  while (true) {
    cancellation.throwIfCancelled();
    // The windower is given the global sample count buffered so far and returns nothing once no
    // window is due.
    const auto plan =
        windower_.nextWindow(samplesGlobalStart_ + static_cast<std::int64_t>(samples_.size()), isFinal);
    if (!plan) return;
    // The planner has moved past a failed window too: its audio goes as well, so a run of
    // failures cannot pile audio up.
    try {
      processWindow(*plan);
    } catch (...) {
      trimSamples();
      throw;
    }
    trimSamples();
  }
}

void StreamingUnifiedAsrManager::processWindow(const UnifiedStreamingWindower::WindowPlan& plan) {
  if (!models_) throw ASRError::notInitialized();
  // Plans use global sample indices, and subtracting samplesGlobalStart_ maps them into samples_.
  // A start below zero means the audio was already trimmed away.
  const std::int64_t relativeStart = plan.startSample - samplesGlobalStart_;
  const std::int64_t relativeEnd = plan.endSample - samplesGlobalStart_;
  if (relativeStart < 0 || relativeEnd > static_cast<std::int64_t>(samples_.size())) {
    throw ASRError::processingFailed("Streaming window out of range (trimmed too aggressively)");
  }
  const auto& features = melFrames_.features(
      std::span<const float>(samples_).subspan(static_cast<std::size_t>(relativeStart),
                                               static_cast<std::size_t>(relativeEnd - relativeStart)),
      plan.startSample);
  const auto encoded = models_->encode(features);

  // Frames before the decode frontier were decoded by earlier windows, the look-ahead is
  // decoded by the next. After failed windows the frontier may lie before this window: decoding
  // then resumes at its first frame instead of waiting for a frontier that never comes.
  const std::int64_t localStart = std::max<std::int64_t>(windower_.decodedFrames - plan.startFrame, 0);
  const std::int64_t localEnd = encoded.validFrames - plan.lookaheadFrames;
  if (localEnd <= localStart) return;
  // The frontier advances before decode runs, so frames of a decode that throws still count as
  // decoded.
  windower_.decodedFrames = plan.startFrame + localEnd;
  models_->rnntDecoder->decode(*encoded.frames, localStart, localEnd, plan.startFrame, emissions_);

  // The end of the buffered audio, in seconds: 48 000 samples at a sample rate of 16 000 give 3.0.
  const double clipSeconds = static_cast<double>(samplesGlobalStart_ + static_cast<std::int64_t>(samples_.size())) /
                             static_cast<double>(config_.sampleRate);
  {
    std::lock_guard guard(lock_);
    for (const auto& emission : emissions_) {
      const auto timing = UnifiedTokenTimings::timing(*models_->tokenizer, config_, emission.token, emission.frame,
                                                      emission.prob, clipSeconds);
      // Emissions for which no timing is produced are skipped entirely.
      if (!timing) continue;
      UnifiedTokenTimings::append(pendingTokenTimings_, *timing);
      // pendingTokenTimings_ gets every timing. With boosting, the text goes only into
      // vocabTimings_ to await rescoring; otherwise it goes straight into the transcript cache.
      if (vocabularyBoosting_) {
        UnifiedTokenTimings::append(vocabTimings_, *timing);
      } else {
        transcriptCache_ += timing->token;
      }
    }
  }
  // Listeners are told only when this window emitted something, and notify takes the lock itself.
  if (!emissions_.empty()) notify();
}

void StreamingUnifiedAsrManager::trimSamples() {
  // One window of audio before the consumed point is kept. With consumedSamples 64 000,
  // windowSamples 16 000 and samplesGlobalStart_ 40 000, keepFrom is 48 000 and 8 000 samples are
  // dropped.
  const std::int64_t keepFrom = windower_.consumedSamples - config_.windowSamples();
  const std::int64_t drop = keepFrom - samplesGlobalStart_;
  // When fewer samples are buffered than would be dropped, nothing is erased and the start stays
  // where it is.
  if (drop > 0 && static_cast<std::int64_t>(samples_.size()) >= drop) {
    samples_.erase(samples_.begin(), samples_.begin() + drop);
    samplesGlobalStart_ = keepFrom;
  }
}

void StreamingUnifiedAsrManager::maybeRescoreSegment(bool force, const platform::CancellationToken& cancellation) {
  std::shared_ptr<const VocabularyBoosting> boosting;
  std::vector<TokenTiming> segment;
  {
    std::lock_guard guard(lock_);
    boosting = vocabularyBoosting_;
    if (!boosting) return;
    // With no held tokens, rescoring audio is capped at one window by dropping the oldest excess,
    // so long stretches without tokens do not grow it.
    if (vocabTimings_.empty()) {
      const auto excess = static_cast<std::int64_t>(vocabAudio_.size()) - config_.windowSamples();
      if (excess > 0) dropVocabAudio(excess);
      return;
    }
    const auto segmentSamples = static_cast<std::int64_t>(constants::vocabSegmentSeconds) * config_.sampleRate;
    // Unforced rescoring waits until vocabSegmentSeconds of audio is held.
    if (!force && static_cast<std::int64_t>(vocabAudio_.size()) < segmentSamples) return;
    // The segment ends before the last word start: that word may still be growing.
    std::size_t cut = vocabTimings_.size();
    if (!force) {
      cut = 0;
      // The scan runs from the last token down to index 1 and stops at the last word start. For "
      // hel", "lo", " wor", "ld" the cut is 2, so the segment is " hello". If no token after the
      // first starts a word, nothing is committed yet.
      for (std::size_t i = vocabTimings_.size(); i-- > 1;) {
        if (vocabTimings_[i].token.starts_with(' ')) {
          cut = i;
          break;
        }
      }
      if (cut == 0) return;
    }
    segment.assign(vocabTimings_.begin(), vocabTimings_.begin() + static_cast<std::ptrdiff_t>(cut));
  }

  std::string text;
  for (const auto& timing : segment) text += timing.token;
  // Timings relative to the kept audio; a token from before it cannot be rescored.
  const double segmentStart = static_cast<double>(vocabAudioGlobalStart_) / static_cast<double>(config_.sampleRate);
  std::vector<TokenTiming> local;
  for (const auto& timing : segment) {
    // A token starting before the kept audio is left out of local only; its text stays in text.
    if (timing.startTime < segmentStart) continue;
    TokenTiming shifted = timing;
    shifted.startTime -= segmentStart;
    shifted.endTime = std::max(timing.endTime - segmentStart, 0.0);
    local.push_back(std::move(shifted));
  }
  std::string committed = text;
  // Rescoring runs only when every token of the segment lies in the kept audio. Otherwise, or when
  // rescore returns nothing, the segment is committed as decoded.
  if (local.size() == segment.size()) {
    if (const auto output = boosting->rescore(text, local, vocabAudio_, cancellation)) {
      // A leading space of the segment is put back in front of the rescored text.
      committed = text.starts_with(' ') ? " " + output->text : output->text;
    }
  }

  bool remaining;
  double firstRemainingStart = 0;
  {
    std::lock_guard guard(lock_);
    rescoredTranscript_ += committed;
    // The first segment.size() held timings are removed, which are the ones copied into the
    // segment.
    vocabTimings_.erase(vocabTimings_.begin(), vocabTimings_.begin() + static_cast<std::ptrdiff_t>(segment.size()));
    remaining = !vocabTimings_.empty();
    if (remaining) firstRemainingStart = vocabTimings_.front().startTime;
  }
  // Keep the audio from a second before the first token still to be committed.
  if (remaining) {
    // Audio is kept from vocabPreRollSeconds before the first held token. A token at 12.5 s with
    // one second of pre-roll at 16 000 Hz gives keepFrom 184 000; at most the whole buffer is
    // dropped.
    const auto keepFrom =
        static_cast<std::int64_t>((firstRemainingStart - constants::vocabPreRollSeconds) * static_cast<double>(config_.sampleRate));
    if (vocabAudioGlobalStart_ < keepFrom) {
      dropVocabAudio(std::min<std::int64_t>(static_cast<std::int64_t>(vocabAudio_.size()), keepFrom - vocabAudioGlobalStart_));
    }
  } else {
    // With no token left to commit, all held audio goes.
    dropVocabAudio(static_cast<std::int64_t>(vocabAudio_.size()));
  }
  // Listeners are told only when rescoring changed the text.
  if (committed != text) notify();
}

void StreamingUnifiedAsrManager::dropVocabAudio(std::int64_t count) {
  // A count above zero must not exceed vocabAudio_'s size; both callers cap it.
  if (count <= 0) return;
  vocabAudio_.erase(vocabAudio_.begin(), vocabAudio_.begin() + count);
  vocabAudioGlobalStart_ += count;
}

std::string StreamingUnifiedAsrManager::currentTranscriptLocked() const {
  // Without boosting the cache alone is the transcript; with it, the committed text plus the raw
  // text of held tokens. Either is trimmed of blanks.
  if (!vocabularyBoosting_) return std::string(StringUtils::trimmingBlanks(transcriptCache_));
  std::string text = rescoredTranscript_;
  for (const auto& timing : vocabTimings_) text += timing.token;
  return std::string(StringUtils::trimmingBlanks(text));
}

void StreamingUnifiedAsrManager::notify() {
  PartialTranscriptCallback callback;
  std::string transcript;
  {
    std::lock_guard guard(lock_);
    if (!partialCallback_) return;
    // The callback and transcript are copied under the lock, so the callback itself runs without
    // lock_ held.
    callback = partialCallback_;
    transcript = currentTranscriptLocked();
  }
  StreamingAsrUtils::deliver(callback, transcript, logger_);
}

std::string StreamingUnifiedAsrManager::getPartialTranscript() const {
  std::lock_guard guard(lock_);
  return currentTranscriptLocked();
}

void StreamingUnifiedAsrManager::setPartialTranscriptCallback(PartialTranscriptCallback callback) {
  std::lock_guard guard(lock_);
  partialCallback_ = std::move(callback);
}

std::vector<TokenTiming> StreamingUnifiedAsrManager::consumeTokenTimings() {
  std::lock_guard guard(lock_);
  // Hands over every timing gathered since the last call and leaves the list empty.
  return std::exchange(pendingTokenTimings_, {});
}

std::vector<WordTiming> StreamingUnifiedAsrManager::consumeWordTimings() { return buildWordTimings(consumeTokenTimings()); }

void StreamingUnifiedAsrManager::reset() {
  const auto pass = gate_.enter();
  inbox_.clear();
  samples_.clear();
  samplesGlobalStart_ = 0;
  // A fresh windower restarts the consumed-sample count and the decode frontier together with the
  // emptied buffers.
  windower_ = UnifiedStreamingWindower{config_};
  melFrames_.reset();
  vocabAudio_.clear();
  vocabAudioGlobalStart_ = 0;
  {
    std::lock_guard guard(lock_);
    transcriptCache_.clear();
    pendingTokenTimings_.clear();
    rescoredTranscript_.clear();
    vocabTimings_.clear();
  }
  // The decoder is reset only when models are loaded.
  if (models_) models_->rnntDecoder->reset();
}

}  // namespace quenvox
