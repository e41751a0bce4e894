// The blank-span rescue of the multilingual Nemotron recogniser: after every decoded chunk the
// stream's loud spans are followed (NemotronBlankRescueState); a span that closes without a
// word is decoded a second time from fresh encoder and decoder state, and the words that pass
// finds are put into the transcript at the span's place. The live stream is set aside for the
// pass and comes back unchanged, so decoding goes on where it was.

#include <algorithm>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualTable.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronRescuedTokens.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/StreamingNemotronMultilingualAsrManager.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/StreamingAsrUtils.hpp"

namespace quenvox {

namespace table = NemotronMultilingualTable;

void StreamingNemotronMultilingualAsrManager::awaitStream(std::unique_lock<std::mutex>& guard) const {
  rescueEnded_.wait(guard, [this] { return !rescue_.inBlankRescue || rescueThread_ == std::this_thread::get_id(); });
}

void StreamingNemotronMultilingualAsrManager::updateRescueSpans(std::span<const float> chunk) {
  const float threshold = runtime_.rescueRmsThreshold;
  if (!runtime_.blankRescueEnabled || !(threshold > 0)) return;
  std::vector<NemotronBlankSpan> closed;
  {
    std::lock_guard guard(lock_);
    if (rescue_.inBlankRescue) return;
    const std::int64_t first = rescue_.rescueFrameCursor;
    rescue_.rescueFrameCursor += static_cast<std::int64_t>(chunk.size()) / table::samplesPerEncoderFrame;
    closed = rescue_.trackChunk(chunk, first, threshold);
  }
  // The whole chunk is followed first, so the windows after a failed pass are not lost.
  for (const auto& span : closed) maybeRescue(span);
}

void StreamingNemotronMultilingualAsrManager::closeSpanAndMaybeRescue() {
  if (!runtime_.blankRescueEnabled || !(runtime_.rescueRmsThreshold > 0)) return;
  NemotronBlankSpan span;
  {
    std::lock_guard guard(lock_);
    if (!rescue_.rescueSpanOpen || rescue_.inBlankRescue) return;
    span = rescue_.closeSpan();
  }
  maybeRescue(span);
}

void StreamingNemotronMultilingualAsrManager::maybeRescue(const NemotronBlankSpan& span) {
  if (!span.rescuable()) return;
  {
    std::lock_guard guard(lock_);
    if (span.transcribed(accumulatedTokenTimings_)) return;
    ++rescue_.detectedBlankSpanCount;
  }
  rescueDecode(span);
}

void StreamingNemotronMultilingualAsrManager::rescueDecode(const NemotronBlankSpan& span) {
  std::int64_t chunkSamples = 0, sampleRate = 0;
  std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer;
  {
    std::lock_guard guard(lock_);
    tokenizer = tokenizer_;
    chunkSamples = config_.chunkSamples();
    sampleRate = config_.sampleRate;
    if (!models_.model(Role::encoder) || !tokenizer || chunkSamples < 1) return;
    // From here on the stream is this pass's: other threads wait for it (awaitStream).
    rescue_.inBlankRescue = true;
    rescueThread_ = std::this_thread::get_id();
  }
  // The live stream, set aside. The pass runs on a model state of its own.
  const auto live = captureCheckpoint();
  PartialCallback callback;
  std::int64_t chunkCount = 0;
  {
    std::lock_guard guard(lock_);
    callback = std::exchange(partialCallback_, nullptr);  // no partials from the pass
    chunkCount = counters_.chunkCount;
    // The bias's match is text from after the span: the pass starts without one.
    if (vocabularyBias_) vocabularyBias_->resetMatchState();
  }
  // Gives the stream back; unless the pass's words were taken in, its tokens go.
  const auto giveBack = [&](bool dropTokens) {
    {
      std::lock_guard guard(lock_);
      // A load meanwhile replaced the stream but kept the transcript: the pass's tokens go
      // whether or not the stream could be put back.
      returnToCheckpoint(live);
      if (dropTokens) {
        accumulatedTokenIds_.resize(std::min(accumulatedTokenIds_.size(), live.tokenCount));
        accumulatedTokenTimings_.resize(std::min(accumulatedTokenTimings_.size(), live.timingCount));
      }
      counters_.chunkCount = chunkCount;
      partialCallback_ = callback;
      rescue_.inBlankRescue = false;
      rescueThread_ = {};
    }
    rescueEnded_.notify_all();
  };

  const std::int64_t spanStartFrame = span.passStartFrame();
  std::size_t recovered = 0;
  std::string merged;
  try {
    resetStatesForRescue();
    applyForcedPrefixIfNeeded();
    {
      std::lock_guard guard(lock_);
      // The pass's tokens are timed at the span's place in the stream.
      absoluteFrameBase_ = std::max<std::int64_t>(0, spanStartFrame);
    }
    const auto padded = span.paddedAudio(chunkSamples);
    const std::span<const float> audio(padded);
    for (std::size_t offset = 0; offset < audio.size(); offset += static_cast<std::size_t>(chunkSamples)) {
      processChunk(audio.subspan(offset, static_cast<std::size_t>(chunkSamples)), std::nullopt);
    }

    // The merged transcript is made aside and swapped in whole.
    std::lock_guard guard(lock_);
    auto ids = accumulatedTokenIds_;
    auto timings = accumulatedTokenTimings_;
    const auto found = NemotronRescuedTokens::takeAppended(ids, timings, live.tokenCount, live.timingCount,
                                                           config_.langTagTokenIds, span.passEndFrame());
    const bool lexical = std::any_of(found.ids.begin(), found.ids.end(), [&](std::int64_t id) {
      return containsLexicalContent(tokenizer->rawToken(id).value_or(""));
    });
    if (lexical) {
      found.insertInto(ids, timings, spanStartFrame, config_.langTagTokenIds);
      merged = tokenizer->decode(ids).text;
      accumulatedTokenIds_.swap(ids);
      accumulatedTokenTimings_.swap(timings);
      ++rescue_.blankRescueCount;
      recovered = found.ids.size();
    }
  } catch (...) {
    giveBack(true);
    throw;
  }
  giveBack(recovered == 0);

  const double seconds = static_cast<double>(span.audio.size()) / static_cast<double>(sampleRate);
  if (recovered == 0) {
    logger_.info(fmt::format("Blank-span rescue found no lexical content in a {:.2f}s span at frame {}", seconds,
                             spanStartFrame));
    return;
  }
  logger_.info(fmt::format("Blank-span rescue recovered {} token(s) from a {:.2f}s span at frame {}", recovered,
                           seconds, spanStartFrame));
  StreamingAsrUtils::deliver(callback, merged, logger_);
}

}  // namespace quenvox
