// Repair of words the chunk seams lost: long silences in the merged tokens over audio that
// holds speech are decoded again in a fresh window.

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <set>

#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/TDT/ChunkWindowDecoding.hpp"
#include "Quenvox/Shared/ASRConstants.hpp"

namespace quenvox {

using TimedTokens = ChunkProcessor::TimedTokens;
using TimedToken = ChunkProcessor::TimedToken;

namespace {

constexpr std::int64_t frameSamples = ASRConstants::samplesPerEncoderFrame;
constexpr double frameSeconds = ASRConstants::secondsPerEncoderFrame;
// Each pass re-scans the list after splicing in what the last pass recovered, so gaps between new
// and old tokens can be tried too.
constexpr int maxPasses = 3;
// Caps the gap decodes over all passes together, since attempts is never reset between passes.
constexpr std::int64_t maxAttempts = 32;
constexpr double minimumSpeechSeconds = 0.5;
// A new token this close to a gap's neighbour repeats it.
constexpr std::int64_t anchorFrames = 6;
// The adaptive threshold never exceeds this value, and it is also the threshold when every frame
// of the audio is digital silence.
constexpr float noSpeechThreshold = 0.008f;
constexpr float lowestThreshold = 0.0005f;
constexpr float thresholdShareOfP75 = 0.3f;

float blockRms(const std::vector<float>& block) {
  float sum = 0;
  for (const float sample : block) sum += sample * sample;
  return std::sqrt(sum / static_cast<float>(frameSamples));
}

}  // namespace

// Derives the threshold from the audio itself: the RMS of each whole frame with any energy,
// sorted, then 0.3 of the 75th-percentile level, kept between the two bounds. A p75 of 0.02 gives
// 0.006, while 0.05 gives 0.015, which is capped to 0.008.
float ChunkProcessor::adaptiveSpeechRmsThreshold() const {
  std::vector<float> levels;
  for (std::int64_t start = 0; start + frameSamples <= totalSamples; start += frameSamples) {
    const auto block = readSamples(start, start + frameSamples);
    float sum = 0;
    for (const float sample : block) sum += sample * sample;
    if (sum > 0) levels.push_back(std::sqrt(sum / static_cast<float>(frameSamples)));  // digital silence skipped
  }
  if (levels.empty()) return noSpeechThreshold;
  std::sort(levels.begin(), levels.end());
  // The index is floor(size × 0.75), clamped to the last element: 10 levels pick index 7, and a
  // single level picks index 0.
  const auto p75 = levels[std::min(levels.size() - 1, static_cast<std::size_t>(static_cast<double>(levels.size()) * 0.75))];
  return std::min(std::max(thresholdShareOfP75 * p75, lowestThreshold), noSpeechThreshold);
}

// Counts only whole frames starting at `from`, so a trailing partial frame before `to` is ignored;
// 25 frames above the threshold give 25 × frameSeconds.
double ChunkProcessor::speechLikeSeconds(std::int64_t from, std::int64_t to, float threshold) const {
  std::int64_t loud = 0;
  for (std::int64_t start = from; start + frameSamples <= to; start += frameSamples) {
    if (blockRms(readSamples(start, start + frameSamples)) > threshold) ++loud;
  }
  return static_cast<double>(loud) * frameSeconds;
}

TimedTokens ChunkProcessor::repairSeamGaps(const TimedTokens& tokens, AsrManager& manager, std::int64_t decoderLayers,
                                           std::int64_t maxModelSamples, double minGapSeconds, float speechRmsThreshold,
                                           const SpliceSafeIds& spliceSafeTokenIds, const TokenVocabulary& vocabulary,
                                           std::optional<Language> language,
                                           const platform::CancellationToken& cancellation) const {
  // Not a number counts as no minimum; the bound keeps the conversion defined.
  const double gapFrames = minGapSeconds / frameSeconds;
  // A gap must span at least 2 frames whatever the setting; a NaN or negative setting ends up at
  // that floor.
  const auto minGapFrames =
      std::max<std::int64_t>(2, static_cast<std::int64_t>(std::isnan(gapFrames) ? 0 : std::clamp(gapFrames, 0.0, 1e15)));
  // (maxModelSamples − 160) rounded down to whole frames, and never less than one frame.
  const std::int64_t windowSamples = std::max(frameSamples, (maxModelSamples - 160) / frameSamples * frameSamples);
  const auto pieceOf = [&](std::int64_t id) -> std::optional<std::string_view> {
    const auto found = id >= INT_MIN && id <= INT_MAX ? vocabulary.find(static_cast<int>(id)) : vocabulary.end();
    if (found == vocabulary.end()) return std::nullopt;
    return std::string_view(found->second);
  };
  const auto safePiece = [&](std::int64_t id) {
    const auto piece = pieceOf(id);
    return piece && !piece->empty() && isSpliceSafePiece(*piece);
  };
  const auto safeId = [&](std::int64_t id) { return spliceSafeTokenIds && spliceSafeTokenIds->contains(id); };
  // Same id, or pieces equal after lower-casing, within a few frames of the anchor.
  const auto repeats = [&](const TimedToken& token, const TimedToken& anchor) {
    bool same = token.token == anchor.token;
    if (!same) {
      const auto a = pieceOf(token.token), b = pieceOf(anchor.token);
      same = a && b && platform::UnicodeText::lowercased(*a) == platform::UnicodeText::lowercased(*b);
    }
    // Equal text counts as a repeat only within anchorFrames: an anchor at frame 200 matches a new
    // token from frame 194 to 206.
    return same && std::llabs(token.timestamp - anchor.timestamp) <= anchorFrames;
  };

  std::set<std::int64_t> attempted;
  std::int64_t attempts = 0;

  // The new tokens of one gap, or none when neither window yields any.
  const auto repairGap = [&](const TimedTokens& current, std::size_t i, std::int64_t gapStart, std::int64_t gapEnd,
                             std::int64_t startSample, std::int64_t endSample) -> TimedTokens {
    // Recorded before decoding, so a later pass skips this gap even if neither window recovers
    // anything.
    attempted.insert(gapStart);
    // The anchors step outward past tokens with splice-safe pieces, stopping at the ends of the
    // list.
    std::size_t leftAnchor = i, rightAnchor = i + 1;
    while (leftAnchor > 0 && safePiece(current[leftAnchor].token)) --leftAnchor;
    while (rightAnchor + 1 < current.size() && safePiece(current[rightAnchor].token)) ++rightAnchor;

    // When the audio is shorter than one window this is negative, and the clamp below starts the
    // window at sample 0.
    const std::int64_t maxStart = totalSamples - windowSamples;
    // The window that begins at the gap is tried first, then one centred on it; the first that
    // yields tokens wins.
    for (const std::int64_t candidate : {startSample, (startSample + endSample) / 2 - windowSamples / 2}) {
      const std::int64_t windowStart = std::max<std::int64_t>(0, std::min(maxStart, candidate)) / frameSamples * frameSamples;
      const std::int64_t windowEnd = std::min(totalSamples, windowStart + windowSamples);
      if (windowStart >= windowEnd) continue;
      const auto samples = readSamples(windowStart, windowEnd);
      const auto n = static_cast<std::int64_t>(samples.size());
      auto decoded = chunking::decodeWindow(manager, samples, decoderLayers, maxModelSamples,
                                            {.originalLength = n,
                                             .actualAudioFrames = ASRConstants::calculateEncoderFrames(n),
                                             .isLastChunk = windowEnd >= totalSamples,
                                             .globalFrameOffset = windowStart / frameSamples,
                                             .language = language,
                                             .cancellation = cancellation});
      if (!decoded) continue;  // lists of unequal length: nothing usable
      TimedTokens kept;
      for (const auto& token : *decoded) {
        // Only tokens strictly inside the gap and before its last frame are kept: gapStart 100 and
        // gapEnd 110 keep frames 101 to 108.
        if (gapStart < token.timestamp && token.timestamp < gapEnd - 1) kept.push_back(token);
      }
      auto begin = kept.begin(), end = kept.end();
      // With a set, the kept run first skips ahead to a safe id, then drops tokens at either end
      // that repeat the neighbouring anchor.
      if (spliceSafeTokenIds) {
        while (begin != end && !safeId(begin->token)) ++begin;
      }
      while (begin != end && repeats(*begin, current[leftAnchor])) ++begin;
      while (begin != end && repeats(*(end - 1), current[rightAnchor])) --end;
      if (spliceSafeTokenIds) {
        // The splice starts at a word, not at punctuation or inside a word.
        while (begin != end && (!safeId(begin->token) || safePiece(begin->token))) ++begin;
      }
      if (begin == end) continue;
      logger.info(fmt::format("Seam-gap repair: recovered {} tokens in {:.2f}s\u2013{:.2f}s gap", end - begin,
                              static_cast<double>(gapStart) * frameSeconds, static_cast<double>(gapEnd) * frameSeconds));
      return TimedTokens(begin, end);
    }
    return {};
  };

  TimedTokens current = tokens;
  for (int pass = 0; pass < maxPasses; ++pass) {
    if (current.size() < 2) return current;
    TimedTokens additions;
    for (std::size_t i = 0; i + 1 < current.size(); ++i) {
      if (attempts >= maxAttempts) break;
      const TimedToken& a = current[i];
      const TimedToken& b = current[i + 1];
      // The gap begins where token a ends, counting at least one frame even for a zero duration: a
      // at frame 50 with duration 0 gives gapStart 51.
      const std::int64_t gapStart = a.timestamp + std::max<std::int64_t>(1, a.duration);
      const std::int64_t gapEnd = b.timestamp;
      if (gapEnd - gapStart < minGapFrames || attempted.contains(gapStart)) continue;
      const std::int64_t startSample = gapStart * frameSamples;
      const std::int64_t endSample = std::min(totalSamples, gapEnd * frameSamples);
      if (startSample >= endSample) continue;
      // The loudness test runs before any decode, so a quiet gap costs neither an attempt nor a
      // window read.
      if (speechLikeSeconds(startSample, endSample, speechRmsThreshold) < minimumSpeechSeconds) continue;
      const auto added = repairGap(current, i, gapStart, gapEnd, startSample, endSample);
      additions.insert(additions.end(), added.begin(), added.end());
      ++attempts;
    }
    if (additions.empty()) return current;
    // Additions go after the current tokens and the sort is stable, so on equal timestamps the
    // earlier tokens stay ahead of the recovered ones.
    current.insert(current.end(), additions.begin(), additions.end());
    std::stable_sort(current.begin(), current.end(),
                     [](const TimedToken& x, const TimedToken& y) { return x.timestamp < y.timestamp; });
  }
  return current;
}

}  // namespace quenvox
