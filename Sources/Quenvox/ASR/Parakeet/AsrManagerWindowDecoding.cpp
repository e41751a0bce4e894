// Decoding of one streaming window that continues earlier ones: the restart at the seam, the
// reconciliation of the seam word, and the removal of repeated tokens.

#include <algorithm>
#include <climits>
#include <string>

#include "Quenvox/ASR/Parakeet/AsrManager.hpp"
#include "Quenvox/ASR/Parakeet/TokenDeduplication/SequenceMatcher.hpp"
#include "Quenvox/ASR/Parakeet/WindowSeam.hpp"

namespace quenvox {

namespace {

// The decoder emits from this many frames before the seam on.
constexpr std::int64_t emissionMarginFrames = 5;
// The jitter and tolerance are passed to the seam reconciliation. The two dedup tolerances are
// frame tolerances for token matching: the smaller one applies after a restart at the seam, and
// the larger one when the decoder simply continues. maxOverlapTokens caps the suffix-prefix
// overlap. maxBoundedSearchTokens caps the number of previous tokens used by the bounded search.
constexpr std::int64_t seamJitterFrames = 5;
constexpr std::int64_t seamFrameTolerance = 10;
constexpr std::int64_t restartedDedupTolerance = 10;
constexpr std::int64_t continuedDedupTolerance = 25;
constexpr std::int64_t maxOverlapTokens = 12;
constexpr std::int64_t maxBoundedSearchTokens = 15;

// An id that is unknown or outside the int range yields an empty piece, so that index i of the
// result always corresponds to ids[i].
std::vector<std::string> piecesOf(const std::vector<std::int64_t>& ids, const TokenVocabulary& vocabulary) {
  std::vector<std::string> pieces;
  pieces.reserve(ids.size());
  for (const auto id : ids) {
    const auto found = id >= INT_MIN && id <= INT_MAX ? vocabulary.find(static_cast<int>(id)) : vocabulary.end();
    pieces.push_back(found != vocabulary.end() ? found->second : std::string());
  }
  return pieces;
}

// Adds the window's global frame offset, turning window-local frames into the global frames that
// previous windows' timestamps use.
std::vector<std::int64_t> shifted(const std::vector<std::int64_t>& frames, std::int64_t offset) {
  std::vector<std::int64_t> result(frames);
  for (auto& frame : result) frame += offset;
  return result;
}

template <class T>
void dropLeading(std::vector<T>& values, std::int64_t count) {
  values.erase(values.begin(), values.begin() + std::min<std::int64_t>(count, static_cast<std::int64_t>(values.size())));
}

}  // namespace

// A window that follows earlier ones is handled in steps. It may restart at the seam with a fresh
// decoder state, reconcile the seam word, and then strip tokens that repeat the previous window.
// It returns the remaining tokens with timestamps and confidences kept aligned, plus the number of
// trailing previous tokens to drop.
AsrManager::WindowResult AsrManager::transcribeChunk(std::span<const float> samples, TdtDecoderState& decoderState,
                                                     const std::vector<std::int64_t>& previousTokens,
                                                     const std::optional<std::vector<std::int64_t>>& previousTokenTimestamps,
                                                     std::int64_t globalFrameOffset, bool isLastChunk,
                                                     std::optional<Language> language,
                                                     const platform::CancellationToken& cancellation) {
  auto aligned = frameAlignedAudio(samples, previousTokens.empty());
  // A short window is padded with zeros to the full window. The frame-aligned length still goes to
  // inference as originalLength.
  if (static_cast<std::int64_t>(aligned.samples.size()) < windowSamples) {
    aligned.samples.resize(static_cast<std::size_t>(windowSamples), 0.0f);
  }
  const auto vocabulary = this->vocabulary();

  // The seam: a little before the previous trailing word (or the previous last frame), from a
  // fresh decoder state, so the word is decoded whole once more.
  const bool seam = !previousTokens.empty() && previousTokenTimestamps.has_value();
  std::optional<std::size_t> trailingWordStart;
  std::optional<std::int64_t> emitFrame;
  std::vector<std::string> previousPieces;
  if (seam) {
    const auto& frames = *previousTokenTimestamps;
    const auto lastFrame = [&] { return frames.empty() ? 0 : *std::max_element(frames.begin(), frames.end()); };
    std::int64_t seamFrame;
    // Only when every previous token has a frame can the trailing word's first token be located.
    // Otherwise, or when no trailing word is found, the seam falls on the largest previous frame,
    // or on 0 when there are no frames.
    if (frames.size() == previousTokens.size()) {
      previousPieces = piecesOf(previousTokens, *vocabulary);
      trailingWordStart = WindowSeam::trailingWordStartIndex(previousPieces);
      seamFrame = trailingWordStart ? frames[*trailingWordStart] : lastFrame();
    } else {
      seamFrame = lastFrame();
    }
    // The emit frame is window-local. Example: seam frame 400, offset 350 and margin 5 give 45. A
    // seam before the window clamps to 0.
    emitFrame = std::max<std::int64_t>(seamFrame - globalFrameOffset - emissionMarginFrames, 0);
    // A fresh decoder state, together with the time index override of 0 below, makes the decoder
    // run from the window start instead of continuing the previous state.
    decoderState = TdtDecoderState::make(decoderLayerCount());
  }

  const auto inference = executeMLInferenceWithTimings(aligned.samples, decoderState,
                                                       {.originalLength = aligned.frameAlignedLength,
                                                        .windowLength = windowSamples,
                                                        .isLastChunk = isLastChunk,
                                                        .language = language,
                                                        .emitTokensAfterGlobalFrame = emitFrame,
                                                        .initialTimeIndexOverride =
                                                            seam ? std::optional<std::int64_t>(0) : std::nullopt,
                                                        .cancellation = cancellation});
  const TdtHypothesis& hypothesis = inference.hypothesis;
  std::vector<std::int64_t> tokens = hypothesis.ySequence;
  std::vector<std::int64_t> timestamps = hypothesis.timestamps;
  std::vector<float> confidences = hypothesis.tokenConfidences;

  std::int64_t droppedPrevious = 0;
  std::vector<std::int64_t> previous = previousTokens;
  std::optional<std::vector<std::int64_t>> previousFrames = previousTokenTimestamps;
  // A trailing word start is found only on the seam path with matching frame counts, so
  // previousTokenTimestamps holds a value here.
  if (trailingWordStart) {
    const std::size_t k = *trailingWordStart;
    const auto currentPieces = piecesOf(tokens, *vocabulary);
    const auto suppressedPieces = piecesOf(hypothesis.suppressedTokens, *vocabulary);
    // Current and suppressed timestamps are shifted to global frames so that they compare with the
    // previous window's frames.
    const auto reconciled = WindowSeam::reconcileFinalWindowSeam(
        previousTokens, *previousTokenTimestamps, k, tokens, shifted(timestamps, globalFrameOffset), currentPieces,
        previousPieces, suppressedPieces, shifted(hypothesis.suppressedTimestamps, globalFrameOffset), seamJitterFrames,
        seamFrameTolerance);
    droppedPrevious = reconciled.droppedPrevious;
    // Tokens, timestamps and confidences are parallel vectors and must be trimmed by the same
    // count.
    if (reconciled.droppedCurrent > 0) {
      dropLeading(tokens, reconciled.droppedCurrent);
      dropLeading(timestamps, reconciled.droppedCurrent);
      dropLeading(confidences, reconciled.droppedCurrent);
    }
    if (reconciled.droppedPrevious > 0 || reconciled.droppedCurrent > 0) {
      logger_.debug("Window seam: dropped " + std::to_string(reconciled.droppedPrevious) +
                    " trailing previous token(s), " + std::to_string(reconciled.droppedCurrent) +
                    " leading current token(s)");
    }
    // The trailing word is settled: what follows compares against the words before it.
    previous.resize(k);
    // previousFrames was copied from previousTokenTimestamps, which has a value on this path.
    previousFrames->resize(k);
  }

  // Current frames go to deduplication only when previous frames exist, so that both sides use
  // global frames or neither does.
  const auto currentFrames =
      previousFrames ? std::optional(shifted(timestamps, globalFrameOffset)) : std::optional<std::vector<std::int64_t>>();
  const auto deduplicated =
      removeDuplicateTokenSequence(previous, tokens, maxOverlapTokens, previousFrames, currentFrames,
                                   seam ? restartedDedupTolerance : continuedDedupTolerance, punctuationTokenIds().get());
  // The deduplicated token list comes back already trimmed. Timestamps and confidences are trimmed
  // by the same count to stay aligned with it.
  if (deduplicated.removedCount > 0) {
    dropLeading(timestamps, deduplicated.removedCount);
    dropLeading(confidences, deduplicated.removedCount);
  }
  return {deduplicated.deduped, std::move(timestamps), std::move(confidences), inference.encoderSequenceLength,
          droppedPrevious};
}

// Leading tokens of current that repeat the end of previous are removed in stages. First a
// repeated punctuation token is dropped. Then an exact suffix-prefix overlap is looked for, and
// only if none is found, a bounded substring match. removedCount totals every leading token
// removed.
AsrManager::DeduplicatedTokens AsrManager::removeDuplicateTokenSequence(
    const std::vector<std::int64_t>& previous, const std::vector<std::int64_t>& current, std::int64_t maxOverlap,
    const std::optional<std::vector<std::int64_t>>& previousTimestamps,
    const std::optional<std::vector<std::int64_t>>& currentTimestamps, std::int64_t frameTolerance,
    const std::set<int>* punctuationTokens) const {
  DeduplicatedTokens result{current, 0};
  // With either side empty, current is returned unchanged with a count of 0.
  if (previous.empty() || current.empty()) return result;
  auto& deduped = result.deduped;
  std::optional<std::vector<std::int64_t>> currentFrames = currentTimestamps;

  // A sentence mark the previous window ended with is not repeated.
  const std::int64_t first = current.front();
  // The range check guards the narrowing to int before the set lookup. A null set disables this
  // step.
  if (previous.back() == first && punctuationTokens && first >= INT_MIN && first <= INT_MAX &&
      punctuationTokens->contains(static_cast<int>(first))) {
    deduped.erase(deduped.begin());
    // The current frames are trimmed together with the tokens, so timed() can still pair them by
    // length.
    if (currentFrames && !currentFrames->empty()) currentFrames->erase(currentFrames->begin());
    result.removedCount = 1;
  }

  const auto left = timed(previous, previousTimestamps);
  const auto right = timed(deduped, currentFrames);
  const auto matcher = [frameTolerance](const TimedToken& a, const TimedToken& b) {
    return tokensMatch(a, b, frameTolerance);
  };
  const std::span<const TimedToken> leftSpan(left), rightSpan(right);
  // An exact overlap ends the search, and the bounded substring search is skipped.
  if (const auto overlap = SequenceMatcher::findSuffixPrefixMatch(leftSpan, rightSpan, maxOverlap, matcher)) {
    logger_.debug("Found exact suffix-prefix overlap of length " + std::to_string(overlap->length));
    dropLeading(deduped, overlap->length);
    result.removedCount += overlap->length;
    return result;
  }
  const std::int64_t boundarySearch = config_.tdtConfig.boundarySearchFrames;
  // At most 15 previous tokens are used by the bounded search.
  const auto searchLength = std::min<std::int64_t>(static_cast<std::int64_t>(previous.size()), maxBoundedSearchTokens);
  if (const auto run =
          SequenceMatcher::findBoundedSubstringMatch(leftSpan, rightSpan, searchLength, boundarySearch, matcher)) {
    logger_.debug("Found duplicate sequence length=" + std::to_string(run->length) +
                  " at currStart=" + std::to_string(run->rightStartIndex) +
                  " (boundarySearch=" + std::to_string(boundarySearch) + ")");
    // Everything up to the end of the matched run is dropped, including any unmatched tokens
    // before it. Example: a run starting at index 2 with length 3 removes 5 leading tokens.
    const std::int64_t removed = run->rightStartIndex + run->length;
    dropLeading(deduped, removed);
    result.removedCount += removed;
  }
  return result;
}

}  // namespace quenvox
