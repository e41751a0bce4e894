// The session of the multilingual Nemotron recogniser: audio in, cut into chunks for the chunk
// pipeline, the final text with its timings and statistics out, and the resets.

#include <algorithm>
#include <array>
#include <cstring>

#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualTable.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/StreamingNemotronMultilingualAsrManager.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"
#include "Quenvox/Shared/Download/DownloadError.hpp"

namespace quenvox {

namespace table = NemotronMultilingualTable;

// --- Audio in ---

void StreamingNemotronMultilingualAsrManager::appendAudio(const platform::AudioPCMBuffer& buffer) {
  std::vector<float> samples;
  audioConverter_.appendBuffer(buffer, samples);  // a conversion error appends nothing
  std::lock_guard guard(lock_);
  audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
}

std::string StreamingNemotronMultilingualAsrManager::process(const platform::AudioPCMBuffer& audioBuffer) {
  std::vector<float> samples;
  audioConverter_.appendBuffer(audioBuffer, samples);
  return process(samples);
}

std::string StreamingNemotronMultilingualAsrManager::process(std::span<const float> samples) {
  const auto pass = streamGate_.enter();
  {
    std::lock_guard guard(lock_);
    requireDecodeReady();  // before a sample is kept
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
  }
  decodePendingChunks(false);
  return "";
}

bool StreamingNemotronMultilingualAsrManager::decodeReady() const {
  const auto& m = models_;
  return melExtractor_ && m.model(Role::encoder) &&
         (m.model(Role::decoderJoint) || m.model(Role::decoderJointNoEncProj) || m.model(Role::decoderJointArgmax) ||
          (m.model(Role::decoder) && m.model(Role::joint)));
}

void StreamingNemotronMultilingualAsrManager::requireDecodeReady() const {
  if (!decodeReady()) throw ASRError::notInitialized();
}

void StreamingNemotronMultilingualAsrManager::decodePendingChunks(bool finishing) {
  std::uint64_t generation = 0;
  std::size_t chunkSamples = 0;
  {
    std::lock_guard guard(lock_);
    generation = generation_;
    chunkSamples = static_cast<std::size_t>(config_.chunkSamples());
  }
  std::vector<float> chunk, next;
  while (true) {
    bool hasNext = false;
    {
      std::lock_guard guard(lock_);
      if (generation_ != generation) return;  // reset meanwhile
      const std::size_t offset = static_cast<std::size_t>(audioBufferOffset_);
      if (audioBuffer_.size() - offset < chunkSamples) return;
      const auto first = audioBuffer_.begin() + static_cast<std::ptrdiff_t>(offset);
      chunk.assign(first, first + static_cast<std::ptrdiff_t>(chunkSamples));
      // The following chunk, when complete, is encoded while this one decodes; so is the rest
      // that finish() pads to the last chunk.
      const std::size_t following = std::min(audioBuffer_.size() - offset - chunkSamples, chunkSamples);
      hasNext = following == chunkSamples || (finishing && following > 0);
      if (hasNext) {
        next.assign(first + static_cast<std::ptrdiff_t>(chunkSamples),
                    first + static_cast<std::ptrdiff_t>(chunkSamples + following));
        next.resize(chunkSamples, 0.0f);
      }
    }
    processChunk(chunk, hasNext ? std::optional<std::span<const float>>(next) : std::nullopt);
    {
      std::lock_guard guard(lock_);
      if (generation_ != generation) return;
      // The chunk is consumed only once decoded: a failed one stays for the next call. The
      // consumed head goes every 16 chunks, not on every one.
      audioBufferOffset_ += static_cast<std::int64_t>(chunkSamples);
      if (static_cast<std::size_t>(audioBufferOffset_) > table::compactionChunks * chunkSamples) {
        audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + audioBufferOffset_);
        audioBufferOffset_ = 0;
      }
    }
    // A failed rescue leaves the chunk consumed: its tokens are in the transcript. The next
    // chunk's output made ahead goes, as after any failed chunk: finish() made it from the
    // rest padded with zeros, which the audio of a later call would replace.
    try {
      updateRescueSpans(chunk);
    } catch (...) {
      std::lock_guard guard(lock_);
      discardPrefetchedOutput();
      throw;
    }
  }
}

// --- Text out ---

std::string StreamingNemotronMultilingualAsrManager::finish() { return finishWithTokenTimings().text; }

StreamingNemotronMultilingualAsrManager::TimedTranscript StreamingNemotronMultilingualAsrManager::finishWithTokenTimings() {
  const auto pass = streamGate_.enter();
  std::uint64_t generation = 0;
  {
    std::lock_guard guard(lock_);
    requireDecodeReady();
    if (!tokenizer_) throw ASRError::notInitialized();
    generation = generation_;
  }
  // Every complete chunk first (audio appended without processing included), then the rest
  // padded with zeros to one chunk. The padding goes to the decoder only: a chunk that fails
  // leaves the buffer holding the audio alone, and audio appended later follows it directly.
  // Audio appended meanwhile (appendAudio does not wait for finish) stays in the buffer for the
  // next utterance: only the rest taken here is dropped.
  decodePendingChunks(true);
  std::vector<float> rest;
  std::ptrdiff_t restEnd = 0;
  {
    std::lock_guard guard(lock_);
    const auto chunkSamples = static_cast<std::size_t>(config_.chunkSamples());
    const auto offset = static_cast<std::size_t>(audioBufferOffset_);
    if (generation_ == generation && audioBuffer_.size() > offset) {
      restEnd = static_cast<std::ptrdiff_t>(std::min(audioBuffer_.size(), offset + chunkSamples));
      rest.assign(audioBuffer_.begin() + audioBufferOffset_, audioBuffer_.begin() + restEnd);
      rest.resize(chunkSamples, 0.0f);
    }
  }
  if (!rest.empty()) {
    processChunk(rest, std::nullopt);
    bool current = false;
    {
      std::lock_guard guard(lock_);
      current = generation_ == generation;
      if (current) {
        audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + restEnd);
        audioBufferOffset_ = 0;
      }
    }
    if (current) updateRescueSpans(rest);
  }
  // All audio is decoded: a span still open ends here.
  closeSpanAndMaybeRescue();

  TimedTranscript result;
  bool punctuate = false;
  std::optional<std::string> language;
  {
    std::lock_guard guard(lock_);
    auto decoded = tokenizer_ ? tokenizer_->decode(accumulatedTokenIds_) : NemotronMultilingualDecoded{};
    if (!firstDetectedLanguage_) firstDetectedLanguage_ = decoded.detectedLanguage;
    lastFinishTokenCount_ = static_cast<std::int64_t>(accumulatedTokenIds_.size());
    lastFinishDetectedLanguage_ = firstDetectedLanguage_ ? firstDetectedLanguage_ : decoded.detectedLanguage;
    lastFinishProcessedChunks_ = processedChunks_;
    // Copied, not moved: the lists keep their room for the next utterance's tokens.
    lastFinishTokenTimings_.assign(accumulatedTokenTimings_.begin(), accumulatedTokenTimings_.end());
    accumulatedTokenTimings_.clear();
    accumulatedTokenIds_.clear();
    if (vocabularyBias_) vocabularyBias_->resetMatchState();
    result = {std::move(decoded.text), lastFinishTokenTimings_};
    punctuate = appendTerminalPunctuation_;
    language = lastFinishDetectedLanguage_;
  }
  if (punctuate) result.text = tidyTerminalPunctuation(result.text, language);
  return result;
}

std::string StreamingNemotronMultilingualAsrManager::getPartialTranscript() {
  std::unique_lock guard(lock_);
  awaitStream(guard);
  if (!tokenizer_) return "";
  auto decoded = tokenizer_->decode(accumulatedTokenIds_);
  if (!firstDetectedLanguage_) firstDetectedLanguage_ = decoded.detectedLanguage;
  return std::move(decoded.text);
}

StreamingNemotronMultilingualAsrManager::DecodeStats StreamingNemotronMultilingualAsrManager::lastDecodeStats() const {
  std::lock_guard guard(lock_);
  return {lastFinishTokenCount_, lastFinishDetectedLanguage_, lastFinishProcessedChunks_};
}

std::string StreamingNemotronMultilingualAsrManager::tidyTerminalPunctuation(std::string_view text,
                                                                             const std::optional<std::string>& language) {
  namespace unicode = platform::UnicodeText;
  const std::string_view trimmed = unicode::trimmedWhitespace(text);
  if (trimmed.empty()) return std::string(text);
  const std::string_view first = unicode::firstCharacter(trimmed);
  std::string result = unicode::uppercased(first);  // the full mapping: "ß" becomes "SS"
  result.append(trimmed.substr(first.size()));
  static constexpr std::array<std::string_view, 7> terminators{".", "!", "?", "\u3002", "\uFF01", "\uFF1F", "\u2026"};
  const std::string_view last = unicode::lastCharacter(trimmed);
  if (std::find(terminators.begin(), terminators.end(), last) == terminators.end()) {
    const bool ideographic = language && (language->starts_with("zh") || language->starts_with("ja"));
    result += ideographic ? "\u3002" : ".";
  }
  return result;
}

// --- Resets ---

void StreamingNemotronMultilingualAsrManager::reset() {
  {
    std::unique_lock guard(lock_);
    awaitStream(guard);
    ++generation_;  // a chunk still running belongs to the old stream and keeps nothing
    audioBuffer_.clear();
    audioBufferOffset_ = 0;
    accumulatedTokenIds_.clear();
    processedChunks_ = 0;
    accumulatedTokenTimings_.clear();
    absoluteFrameBase_ = 0;
    lastFinishTokenTimings_.clear();
    firstDetectedLanguage_.reset();
    if (vocabularyBias_) vocabularyBias_->resetMatchState();
  }
  try {
    resetStates();
  } catch (...) {
    logger_.error("Failed to reset states: " + describeError(std::current_exception()));
  }
  if (forcedPrefixEnabled()) applyForcedPrefixLoggingFailure();
}

void StreamingNemotronMultilingualAsrManager::cleanup() {
  reset();
  {
    std::lock_guard guard(lock_);
    melExtractor_.reset();
    prefetchMelExtractor_.reset();
    for (const auto role : {Role::encoder, Role::decoder, Role::joint}) models_.model(role).reset();
    tokenizer_.reset();
    state_.cacheChannel.reset();
    state_.cacheTime.reset();
    state_.cacheLen.reset();
    state_.melCache.reset();
    state_.hState.reset();
    state_.cState.reset();
  }
  logger_.info("StreamingNemotronMultilingualAsrManager resources cleaned up");
}

}  // namespace quenvox
