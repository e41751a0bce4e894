/*
 * Runs the offline unified engine. layout_ cuts a recording into overlapping windows. Each window
 * is zero-padded into window_, turned into mel features, encoded and decoded from a reset decoder.
 * The windows' tokens are merged by ChunkProcessor's rules, sorted by time and cleared of seam
 * duplicates. transcribeLocked() turns the merged tokens into text and timings and, with a
 * boosting session set, rescores only the text. finish() drains the audio queued in inbox_ and
 * transcribes it whole; gate_ serializes operations and lock_ guards only the fields the getters
 * share.
 */
#include "Quenvox/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"

#include <algorithm>

#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/StreamingAsrUtils.hpp"
#include "Quenvox/ASR/Parakeet/Unified/UnifiedConstants.hpp"
#include "Quenvox/ASR/Parakeet/Unified/UnifiedTokenTimings.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"
#include "Quenvox/ModelNamesRecognition.hpp"
#include "Quenvox/Shared/ASRConstants.hpp"
#include "Quenvox/Shared/StringUtils.hpp"

namespace quenvox {

namespace constants = UnifiedConstants;

// config_ belongs to the base, which is constructed before layout_, so the layout sees the
// engine's configuration.
UnifiedAsrManager::UnifiedAsrManager(std::optional<platform::MLModelConfiguration> configuration, UnifiedConfig config,
                                     UnifiedEncoderPrecision encoderPrecision)
    : UnifiedEngine("UnifiedOffline", configuration, config, encoderPrecision), layout_{config_} {}

UnifiedAsrManager::~UnifiedAsrManager() = default;

std::string UnifiedAsrManager::displayName() const { return std::string(constants::offlineDisplayName); }

UnifiedEngine::Loading UnifiedAsrManager::loading() const {
  const bool fp16 = encoderPrecision_ == UnifiedEncoderPrecision::fp16;
  // The mel front end gets the full offlineWindowSeconds span, the same size as window_; layout
  // windows are trimmed to whole frames, so each one fits with zeros after its end.
  return {.encoderFile = ModelNames::ParakeetUnified::offlineEncoderFile(encoderPrecision_),
          .hubVariant = fp16 ? "offline-fp16" : "offline",
          .melWindowSamples = config_.sampleRate * constants::offlineWindowSeconds,
          .loadingMessage = "Loading Parakeet Unified offline CoreML models from ",
          .loadedMessage = "Parakeet Unified offline models loaded (15 s window, 2 s overlap).",
          .cleanedUpMessage = "UnifiedAsrManager resources cleaned up"};
}

void UnifiedAsrManager::configureVocabularyBoosting(CustomVocabularyContext vocabulary, CtcModels ctcModels,
                                                    std::optional<VocabularyRescorer::Config> config) {
  // The session is built before lock_ is taken: if building it throws, the previous boosting
  // stays, and the getters never wait for its construction.
  auto session = makeBoostingSession(std::move(vocabulary), std::move(ctcModels), std::move(config));
  std::lock_guard guard(lock_);
  vocabularyBoosting_ = std::move(session);
}

std::string UnifiedAsrManager::transcribe(std::span<const float> samples, const platform::CancellationToken& cancellation) {
  // The pass holds the gate for the whole call, so no other gated operation runs while windows are
  // decoded.
  const auto pass = gate_.enter(cancellation);
  return transcribeLocked(samples, cancellation).text;
}

std::string UnifiedAsrManager::transcribe(const platform::AudioPCMBuffer& buffer,
                                          const platform::CancellationToken& cancellation) {
  std::vector<float> samples;
  // Conversion happens before the gate is entered; the overload called next takes the gate.
  StreamingAsrUtils::appendAudio(buffer, audioConverter_, samples);
  return transcribe(samples, cancellation);
}

UnifiedAsrManager::TranscriptionWithTimings UnifiedAsrManager::transcribeWithTimings(
    std::span<const float> samples, const platform::CancellationToken& cancellation) {
  const auto pass = gate_.enter(cancellation);
  return transcribeLocked(samples, cancellation);
}

UnifiedAsrManager::TranscriptionWithTimings UnifiedAsrManager::transcribeLocked(
    std::span<const float> samples, const platform::CancellationToken& cancellation) {
  if (!models_) throw ASRError::notInitialized();
  const TimedTokens merged = decodedTokens(samples, cancellation);
  // Timings are clipped to the audio's length: 32000 samples at 16000 Hz give 2.0 s.
  TranscriptionWithTimings result{text(merged),
                                  tokenTimings(merged, static_cast<double>(samples.size()) /
                                                           static_cast<double>(config_.sampleRate))};
  std::shared_ptr<const VocabularyBoosting> boosting;
  {
    std::lock_guard guard(lock_);
    // Copying the pointer keeps the session alive through rescoring even if it is replaced
    // meanwhile, and rescoring runs without lock_ held.
    boosting = vocabularyBoosting_;
  }
  if (boosting) {
    const std::vector<float> audio(samples.begin(), samples.end());
    // When rescoring yields nothing, the decoded text stays; the timings are never replaced.
    if (auto output = boosting->rescore(result.text, result.tokenTimings, audio, cancellation)) {
      result.text = std::move(output->text);
    }
  }
  return result;
}

UnifiedAsrManager::TimedTokens UnifiedAsrManager::decodedTokens(std::span<const float> samples,
                                                                 const platform::CancellationToken& cancellation) {
  // The processor only lends its merge rules here: it reads no audio.
  ChunkProcessor merger;
  merger.totalSamples = static_cast<std::int64_t>(samples.size());
  merger.overlapSeconds = static_cast<double>(constants::offlineOverlapSeconds);
  merger.melContextSamples = config_.frameSamples;
  merger.noMelWarmupPrefixFrames = 0;
  TokenVocabulary vocabulary;
  for (const auto& [id, piece] : models_->tokenizer->vocabulary()) {
    // Only ids that fit in int go into the vocabulary the merge helpers use.
    if (id >= INT32_MIN && id <= INT32_MAX) vocabulary.emplace(static_cast<int>(id), piece);
  }
  const auto spliceSafe = ChunkProcessor::spliceSafeTokenIds(vocabulary);
  const auto caseVariants = ChunkProcessor::caseVariantCanonicalIds(vocabulary);

  const auto total = static_cast<std::int64_t>(samples.size());
  TimedTokens merged;
  // Cancellation is checked before every window and ends the whole call.
  for (const std::int64_t start : layout_.chunkStarts(total)) {
    cancellation.throwIfCancelled();
    // A window ends at start plus windowSamples or at the end of the audio; the first window's
    // tokens are taken as they are, and each later window's tokens are merged onto the result.
    const auto tokens = transcribeWindow(samples, start, std::min(start + layout_.windowSamples(), total));
    merged = merged.empty() ? tokens : merger.mergeChunks(merged, tokens, spliceSafe, caseVariants);
  }
  // The stable sort keeps the merged order of tokens that share a timestamp.
  std::stable_sort(merged.begin(), merged.end(),
                   [](const auto& left, const auto& right) { return left.timestamp < right.timestamp; });
  return merger.collapseSeamWordDuplicates(merged, vocabulary);
}

UnifiedAsrManager::TimedTokens UnifiedAsrManager::transcribeWindow(std::span<const float> samples,
                                                                   std::int64_t chunkStart, std::int64_t chunkEnd) {
  // Re-filling with zeros on every call keeps the previous window's audio out of a shorter last
  // window; the valid length passed next tells the front end where real audio ends.
  window_.assign(static_cast<std::size_t>(config_.sampleRate * constants::offlineWindowSeconds), 0.0f);
  std::copy(samples.begin() + chunkStart, samples.begin() + chunkEnd, window_.begin());
  const auto encoded = models_->encode(models_->melExtractor->features(window_, chunkEnd - chunkStart));
  // Every window starts from a fresh decoder state; nothing is held back as look-ahead.
  models_->rnntDecoder->reset();
  // Starts are whole frames apart, so the offset is exact and emission frames count from the
  // recording's start: the second default window starts at sample 207360, frame 162.
  const auto emissions =
      models_->rnntDecoder->decode(*encoded.frames, 0, encoded.validFrames, chunkStart / config_.frameSamples);
  TimedTokens tokens;
  tokens.reserve(emissions.size());
  for (const auto& emission : emissions) tokens.push_back({emission.token, emission.frame, emission.prob, 0});
  return tokens;
}

std::string UnifiedAsrManager::text(const TimedTokens& tokens) const {
  std::string joined;
  for (const auto& token : tokens) {
    if (const auto piece = models_->tokenizer->piece(token.token)) joined += *piece;
  }
  // Word-boundary markers become spaces and blanks at both ends are trimmed; ids without a piece
  // were skipped above.
  return std::string(StringUtils::trimmingBlanks(ASRConstants::replacingWordBoundaries(joined, " ")));
}

std::vector<TokenTiming> UnifiedAsrManager::tokenTimings(const TimedTokens& tokens, double clipSeconds) const {
  std::vector<TokenTiming> timings;
  for (const auto& token : tokens) {
    const auto timing = UnifiedTokenTimings::timing(*models_->tokenizer, config_, token.token, token.timestamp,
                                                    token.confidence, clipSeconds);
    if (timing) UnifiedTokenTimings::append(timings, *timing);
  }
  return timings;
}

void UnifiedAsrManager::appendAudio(const platform::AudioPCMBuffer& buffer) { inbox_.append(buffer, audioConverter_); }

void UnifiedAsrManager::processBufferedAudio(const platform::CancellationToken&) {}

std::string UnifiedAsrManager::finish(const platform::CancellationToken& cancellation) {
  const auto pass = gate_.enter(cancellation);
  // Only what is taken now is transcribed and then forgotten: audio appended meanwhile waits
  // in the inbox for the next finish(), and a failure leaves the taken audio for a retry.
  inbox_.drainInto(bufferedSamples_);
  std::string text = transcribeLocked(bufferedSamples_, cancellation).text;
  bufferedSamples_.clear();
  PartialTranscriptCallback callback;
  {
    std::lock_guard guard(lock_);
    lastTranscript_ = text;
    // The callback is copied under lock_ and called after lock_ is released.
    callback = partialCallback_;
  }
  if (callback) StreamingAsrUtils::deliver(callback, text, logger_);
  return text;
}

void UnifiedAsrManager::reset() {
  const auto pass = gate_.enter();
  inbox_.clear();
  bufferedSamples_.clear();
  {
    std::lock_guard guard(lock_);
    lastTranscript_.clear();
  }
  // The decoder is reset only once models are loaded.
  if (models_) models_->rnntDecoder->reset();
}

void UnifiedAsrManager::setPartialTranscriptCallback(PartialTranscriptCallback callback) {
  std::lock_guard guard(lock_);
  partialCallback_ = std::move(callback);
}

std::string UnifiedAsrManager::getPartialTranscript() const {
  std::lock_guard guard(lock_);
  return lastTranscript_;
}

}  // namespace quenvox
