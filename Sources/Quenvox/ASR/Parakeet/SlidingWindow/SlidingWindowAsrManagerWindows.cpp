// The window schedule of sliding-window streaming and the decoding of one window: regular
// windows while audio arrives, the flush at the end of the input, the carried tokens and the
// two-part transcript.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "Platform/Concurrency/CancellationError.hpp"
#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.hpp"
#include "Quenvox/Shared/ASRConstants.hpp"
#include "Quenvox/Shared/DecimalText.hpp"

namespace quenvox {

namespace {

// Stream sample positions are divided by this to get encoder frames.
constexpr std::int64_t frameSamples = ASRConstants::samplesPerEncoderFrame;

// Turns window-relative frames into global ones. For example, frames {0, 3} with offset 50 become
// {50, 53}.
std::vector<std::int64_t> shifted(std::vector<std::int64_t> frames, std::int64_t offset) {
  for (auto& frame : frames) frame += offset;
  return frames;
}

}  // namespace

void SlidingWindowAsrManager::appendSamplesAndProcess(std::span<const float> samples,
                                                      const platform::CancellationToken& cancellation) {
  sampleBuffer_.insert(sampleBuffer_.end(), samples.begin(), samples.end());
  // A regular window needs its whole centre plus the right look-ahead. For example, with chunk
  // 100, left 30 and right 20, the first window is [0,120) and needs 120 samples. The next is
  // [70,220) and needs 220.
  while (streamEnd() >= nextWindowCenterStart_ + chunkSamples_ + rightSamples_) {
    const std::int64_t start = std::max<std::int64_t>(nextWindowCenterStart_ - leftSamples_, 0);
    const std::int64_t end = nextWindowCenterStart_ + chunkSamples_ + rightSamples_;
    std::span<const float> window;
    // The loop stops without advancing.
    if (!bufferedRange(start, end, window)) return;
    // The span points into sampleBuffer_, so it is decoded before trimBuffer erases from the
    // buffer. A failed window still advances, so its centre is not decoded again.
    processWindow(window, start, false, cancellation);
    nextWindowCenterStart_ += chunkSamples_;
    trimBuffer();
  }
}

void SlidingWindowAsrManager::flushRemaining(const platform::CancellationToken& cancellation) {
  while (nextWindowCenterStart_ < streamEnd()) {
    // Continuing the example: after the regular windows, next is 200 and the stream ends at 250.
    // The remaining chunk has length 50 and ends at 250.
    const std::int64_t length = std::min(streamEnd() - nextWindowCenterStart_, chunkSamples_);
    const std::int64_t end = nextWindowCenterStart_ + length;
    const bool isLast = end >= streamEnd();
    std::int64_t start = std::max<std::int64_t>(nextWindowCenterStart_ - leftSamples_, 0);
    // The last, possibly short, chunk is decoded with up to a whole chunk and the left context
    // of audio before its end.
    if (isLast) start = std::min(start, std::max<std::int64_t>(end - chunkSamples_ - leftSamples_, 0));
    std::span<const float> window;
    // bufferedRange fails when start has already been trimbed away, end lies past the received
    // audio, or the range is empty.
    if (!bufferedRange(start, end, window)) return;
    processWindow(window, start, isLast, cancellation);
    // Advancing by the actual length makes the loop end after the last chunk reaches streamEnd().
    nextWindowCenterStart_ += length;
    trimBuffer();
  }
}

bool SlidingWindowAsrManager::bufferedRange(std::int64_t start, std::int64_t end, std::span<const float>& window) const {
  // The spanned range comes from sampleBuffer_, which only holds positions from bufferStartIndex_
  // on.
  if (start < bufferStartIndex_ || end > streamEnd() || end <= start) return false;
  window = std::span<const float>(sampleBuffer_)
               .subspan(static_cast<std::size_t>(start - bufferStartIndex_), static_cast<std::size_t>(end - start));
  return true;
}

void SlidingWindowAsrManager::trimBuffer() {
  // Keeps one chunk before the next window's left context. A final flush window reaches back at
  // most to that point. In the example, next = 200 keeps positions from 70, and the flush window
  // starts at 120.
  const std::int64_t target = std::max<std::int64_t>(nextWindowCenterStart_ - leftSamples_ - chunkSamples_, 0);
  const std::int64_t drop = target - bufferStartIndex_;
  // Nothing is dropped when the target lies behind the buffer start or past its end.
  if (drop <= 0 || drop > static_cast<std::int64_t>(sampleBuffer_.size())) return;
  sampleBuffer_.erase(sampleBuffer_.begin(), sampleBuffer_.begin() + drop);
  bufferStartIndex_ += drop;
}

void SlidingWindowAsrManager::processWindow(std::span<const float> samples, std::int64_t windowStartSample,
                                            bool isLastChunk, const platform::CancellationToken& cancellation) {
  const auto started = clock_->now();
  // No decoder state exists before startStreaming(), so the window is not decoded.
  if (!decoderState_) {
    logger_.error("Decoder state not initialized");
    return;
  }
  if (!asrManager_) return;
  const AsrManager& recognizer = *asrManager_;
  // Floor division: a window starting at sample 1000 with 320 samples per frame has frame offset
  // 3.
  const std::int64_t frameOffset = windowStartSample / frameSamples;

  AsrManager::WindowResult window;
  std::optional<TdtDecoderState> state;
  try {
    // The window decodes on a copy of its own, so a failed window leaves the state as it was.
    state = TdtDecoderState::deepCopy(*decoderState_);
    window = windowDecoder_(*asrManager_,
                            {samples, accumulatedTokens_, accumulatedTokenTimestamps_, frameOffset, isLastChunk,
                             config_.language},
                            *state, cancellation);
  } catch (const std::exception& failure) {
    // Cancellation is not counted as a failure and sets no error.
    if (dynamic_cast<const platform::CancellationError*>(&failure) || cancellation.isCancelled()) return;
    ++failedWindowCount_;
    lastWindowError_ = SlidingWindowAsrError::modelProcessingFailed(std::current_exception());
    logger_.error(fmt::format("Model processing error (window failure #{}): {}", failedWindowCount_,
                              lastWindowError_->localizedDescription()));
    // For modelProcessingFailed, recovery installs a fresh decoder state. The accumulated tokens
    // stay, so the next window decodes from a fresh state with the same history.
    attemptErrorRecovery(*lastWindowError_);
    return;
  }
  decoderState_ = std::move(state);

  // Trailing tokens the window decoded again leave the tokens and the transcript.
  const auto dropped = window.droppedPreviousTokens;
  // For example, with 10 accumulated tokens and a dropped count of 2, the last 2 tokens and up to
  // 2 timestamps are removed.
  if (dropped > 0 && dropped < static_cast<std::int64_t>(accumulatedTokens_.size())) {
    const std::vector<std::int64_t> removed(accumulatedTokens_.end() - dropped, accumulatedTokens_.end());
    accumulatedTokens_.resize(accumulatedTokens_.size() - static_cast<std::size_t>(dropped));
    accumulatedTokenTimestamps_.resize(
        accumulatedTokenTimestamps_.size() -
        std::min(static_cast<std::size_t>(dropped), accumulatedTokenTimestamps_.size()));
    const std::string removedText = recognizer.convertTokensToText(removed);
    if (!removedText.empty()) {
      std::vector<std::string> candidates{removedText};
      // The transcript may end with the boosted rendering of the last word rather than the raw
      // removed text, so both are offered for removal.
      if (lastWindowRenderedLastWord_) candidates.push_back(*lastWindowRenderedLastWord_);
      std::lock_guard guard(lock_);
      transcript_.removeTrailing(candidates);
    }
  }

  // The window's own timestamps are window-relative. Global frames go into the timings and the
  // accumulated history.
  const auto globalTimestamps = shifted(window.timestamps, frameOffset);
  const std::string text = recognizer.convertTokensToText(window.tokens);
  const auto timings = recognizer.createTokenTimings(window.tokens, globalTimestamps, window.confidences, {});
  const float confidence =
      recognizer.calculateConfidence(static_cast<std::int64_t>(window.tokens.size()),
                                     platform::UnicodeText::trimmedWhitespace(text).empty(), window.confidences);

  // One timestamp per kept token: extra ones are left out, missing ones are unknown (-1).
  accumulatedTokens_.insert(accumulatedTokens_.end(), window.tokens.begin(), window.tokens.end());
  // For example, 3 tokens with 2 timestamps append both timestamps and then one -1. 2 tokens with
  // 3 timestamps append only the first 2.
  const std::size_t timed = std::min(globalTimestamps.size(), window.tokens.size());
  accumulatedTokenTimestamps_.insert(accumulatedTokenTimestamps_.end(), globalTimestamps.begin(),
                                     globalTimestamps.begin() + static_cast<std::ptrdiff_t>(timed));
  accumulatedTokenTimestamps_.resize(accumulatedTokenTimestamps_.size() + (window.tokens.size() - timed), -1);

  ++processedChunks_;
  const double processingSeconds = std::chrono::duration<double>(clock_->now() - started).count();
  logger_.debug(fmt::format("Chunk {}: '{}', time: {:.3f}s)", processedChunks_, text, processingSeconds));

  // Measures the whole stream received so far, not this window. For example, 48000 samples give
  // 3.0 s.
  const double receivedSeconds = static_cast<double>(streamEnd()) / 16000.0;
  const bool shouldConfirm = receivedSeconds >= config_.minContextForConfirmation &&
                             static_cast<double>(confidence) >= config_.confirmationThreshold;

  // The rescorer gets window-relative timestamps together with this window's samples.
  const auto boosted = boost(text, window.tokens, window.timestamps, window.confidences, samples);
  {
    std::lock_guard guard(lock_);
    transcript_.apply(boosted.text, shouldConfirm);
  }
  if (shouldConfirm) {
    logger_.debug(fmt::format("CONFIRMED ({}, {:.1f}s context): promoted to confirmed; new volatile '{}'",
                              decimalText(confidence), receivedSeconds, boosted.text));
  } else {
    const std::string reason = receivedSeconds < config_.minContextForConfirmation
                                   ? fmt::format("insufficient context ({:.1f}s)", receivedSeconds)
                                   : std::string("low confidence");
    logger_.debug(fmt::format("VOLATILE ({}): {} - updated volatile '{}'", decimalText(confidence), reason, boosted.text));
  }
  // Remembered so the next window can remove this word if it decodes the word again.
  lastWindowRenderedLastWord_ = SlidingWindowTranscript::renderedLastWord(text, boosted.text, boosted.appliedReplacements);

  publish({.text = boosted.text,
           .isConfirmed = shouldConfirm,
           .confidence = confidence,
           .timestamp = std::chrono::system_clock::now(),
           .tokenIds = window.tokens,
           .tokenTimings = timings,
           .ctcDetectedTerms = boosted.detectedTerms,
           .ctcAppliedTerms = boosted.appliedTerms});
}

SlidingWindowAsrManager::BoostedText SlidingWindowAsrManager::boost(const std::string& text,
                                                                     const std::vector<std::int64_t>& tokens,
                                                                     const std::vector<std::int64_t>& windowTimestamps,
                                                                     const std::vector<float>& confidences,
                                                                     std::span<const float> samples) const {
  const auto session = vocabularyBoosting();
  // With boosting off, both term lists stay empty optionals.
  if (!session) return {.text = text};
  // The rescorer reads the timings relative to the window's own audio.
  const auto windowTimings = asrManager_->createTokenTimings(tokens, windowTimestamps, confidences, {});
  const auto output = session->rescore(text, windowTimings, std::vector<float>(samples.begin(), samples.end()));
  // Boosting is on but nothing was rescored, so an empty detected list is returned, unlike the
  // absent list returned when boosting is off.
  if (!output) return {.text = text, .detectedTerms = std::vector<std::string>{}};

  BoostedText boosted{.text = output->text, .detectedTerms = output->detectedTerms};
  std::vector<std::string> applied;
  // Only accepted replacements count. appliedTerms stays absent when none of them has a
  // replacement word.
  for (const auto& replacement : output->replacements) {
    if (!replacement.shouldReplace) continue;
    boosted.appliedReplacements.push_back(replacement);
    if (replacement.replacementWord) applied.push_back(*replacement.replacementWord);
  }
  if (!applied.empty()) boosted.appliedTerms = std::move(applied);
  return boosted;
}

void SlidingWindowAsrManager::publish(SlidingWindowTranscriptionUpdate update) {
  // Yields under the channel lock so the receiver cannot be replaced or cleared mid-yield. With no
  // receiver, the update is dropped.
  std::lock_guard guard(updates_->lock);
  if (updates_->current) updates_->current->yield(std::move(update));
}

}  // namespace quenvox
