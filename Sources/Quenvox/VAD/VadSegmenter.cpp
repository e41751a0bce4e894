/*
 * Turns per-window speech probabilities into speech sample ranges and seconds-based segments. A
 * hysteresis pass opens a run when a window reaches the start threshold and closes it after enough
 * silence below the end threshold. Runs longer than the maximum are force-split at a recorded
 * inner silence. Ranges are then padded, meet where padding fills a gap, and are clamped to the
 * audio; all counts are fixed at construction from a validated config.
 */
#include "Quenvox/VAD/VadSegmenter.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "Quenvox/VAD/VadConstants.hpp"

namespace quenvox {

namespace {

using Range = VadSegmenter::Range;

// A silence inside speech that a forced split may cut at.
struct Candidate {
  std::int64_t start;
  std::int64_t duration;
  float minProbability;
  std::int64_t end() const { return start + duration; }
};

// The longest candidate, the earliest of equals; only among those at or below `depth` when
// `deepOnly` is set.
std::optional<Candidate> longest(const std::vector<Candidate>& candidates, bool deepOnly, float depth) {
  std::optional<Candidate> best;
  for (const auto& candidate : candidates) {
    // A not-a-number minimum fails this test and is never a deep candidate.
    if (deepOnly && !(candidate.minProbability <= depth)) continue;
    if (!best || candidate.duration > best->duration) best = candidate;
  }
  return best;
}

// a + b, but never beyond `cap` (a caller's total may lie near the 64-bit limit).
std::int64_t sumAtMost(std::int64_t a, std::int64_t b, std::int64_t cap) {
  std::int64_t sum = 0;
  // Overflow past the 64-bit limit also yields the cap.
  if (__builtin_add_overflow(a, b, &sum)) return cap;
  return std::min(sum, cap);
}

}  // namespace

VadSegmenter::VadSegmenter(const VadSegmentationConfig& config, float defaultThreshold) : config_(config) {
  config.validate();
  start_ = config.startThreshold(defaultThreshold);
  // The end threshold is derived from the resolved start threshold, not from the default one.
  end_ = config.effectiveNegativeThreshold(start_);
  minSpeech_ = vadSampleCount(config.minSpeechDuration);
  minSilence_ = vadSampleCount(config.minSilenceDuration);
  minSilenceAtMax_ = vadSampleCount(config.minSilenceAtMaxSpeech);
  padding_ = vadSampleCount(config.speechPadding);
  if (!std::isinf(config.maxSpeechDuration)) {
    // The default 14 s gives 224000 - 4096 - 2 x 1600 = 216704 samples; infinity leaves no limit
    // and no forced splits.
    maxSpeech_ = std::max<std::int64_t>(0, vadSampleCount(config.maxSpeechDuration) - VadConstants::chunkSize - 2 * padding_);
  }
}

std::vector<Range> VadSegmenter::speechRanges(std::span<const float> probabilities, std::int64_t totalSamples) const {
  const std::int64_t total = totalSamples;
  std::vector<Range> result;
  std::vector<Candidate> candidates;
  bool triggered = false;
  std::int64_t start = 0;
  // The silence inside speech that is open, if any: where it began and its lowest
  // probability (both are always set together).
  bool silenceOpen = false;
  std::int64_t tempEnd = 0;
  float minProbability = 1.0f;
  const auto emit = [&](std::int64_t from, std::int64_t to) {
    // Runs shorter than minSpeech_ are dropped, and their ends are capped at the total.
    if (from < to && to - from >= minSpeech_) result.push_back({from, std::min(total, to)});
  };
  const auto openSilence = [&](std::int64_t at, float probability) {
    silenceOpen = true;
    tempEnd = at;
    minProbability = probability;
  };

  for (std::size_t index = 0; index < probabilities.size(); ++index) {
    // Window 2 starts at sample 8192, so ranges fall on window boundaries until clamped to the
    // total.
    const std::int64_t current = static_cast<std::int64_t>(index) * VadConstants::chunkSize;
    const float p = probabilities[index];

    if (p >= start_) {
      // Reaching the start threshold closes any open silence; only one longer than
      // minSilenceAtMax_ is kept as a split candidate.
      if (silenceOpen && current - tempEnd > minSilenceAtMax_) {
        candidates.push_back({tempEnd, current - tempEnd, minProbability});
      }
      silenceOpen = false;
      if (!triggered) {
        triggered = true;
        start = current;
        // The run starts at this window, and that window gets no further checks.
        continue;
      }
    }
    if (!triggered) continue;

    // The cut prefers the longest candidate at or below silenceThresholdForSplit, then the longest
    // or the latest of all candidates; with none, the run ends at the current window.
    if (maxSpeech_ && current - start > *maxSpeech_) {
      auto split = longest(candidates, true, config_.silenceThresholdForSplit);
      if (!split && !candidates.empty()) {
        split = config_.useMaxPossibleSilenceAtMaxSpeech ? longest(candidates, false, 0) : candidates.back();
      }
      emit(start, split ? split->start : current);
      candidates.clear();
      if (split && split->end() < current) {
        // Speech goes on from the end of the silence it was cut at.
        start = split->end();
        // A window below the end threshold right after the cut starts a new silence; any other
        // keeps speech going.
        if (!(p < end_)) {
          silenceOpen = false;
          continue;
        }
        openSilence(current, p);
      } else {
        triggered = false;
        silenceOpen = false;
        continue;
      }
    }

    // A window between the two thresholds neither opens nor closes a silence.
    if (p < end_) {
      if (silenceOpen) {
        minProbability = std::min(minProbability, p);
      } else {
        openSilence(current, p);
      }
      // With minSilence_ 12000 and a silence opening at 40960, the windows at 45056 and 49152 fall
      // short; the one at 53248 ends the run, and its range closes at 40960.
      if (current - tempEnd < minSilence_) continue;
      emit(start, tempEnd);
      triggered = false;
      silenceOpen = false;
      candidates.clear();
    }
  }
  // Speech still open at the end, also when it only started on the last window.
  if (triggered) emit(start, total);
  return result;
}

std::vector<Range> VadSegmenter::padAndMerge(std::vector<Range> ranges, std::int64_t padding, std::int64_t totalSamples) {
  if (ranges.empty()) return ranges;
  const std::int64_t total = totalSamples;
  ranges.front().start = std::max<std::int64_t>(0, ranges.front().start - padding);
  for (std::size_t i = 0; i + 1 < ranges.size(); ++i) {
    Range& current = ranges[i];
    Range& next = ranges[i + 1];
    const std::int64_t gap = next.start - current.end;
    // Closer than two paddings: each side takes half the gap.
    const std::int64_t grow = gap < 2 * padding ? gap / 2 : padding;
    current.end = sumAtMost(current.end, grow, total);
    next.start = std::max<std::int64_t>(0, next.start - grow);
  }
  ranges.back().end = sumAtMost(ranges.back().end, padding, total);

  std::vector<Range> kept;
  kept.reserve(ranges.size());
  for (auto range : ranges) {
    // Clamping to 0...total and dropping empty ranges keeps every range a valid slice of the
    // audio.
    range.start = std::clamp<std::int64_t>(range.start, 0, std::max<std::int64_t>(total, 0));
    range.end = std::clamp<std::int64_t>(range.end, range.start, std::max(total, range.start));
    if (range.start < range.end) kept.push_back(range);
  }
  return kept;
}

std::vector<Range> VadSegmenter::ranges(std::span<const float> probabilities, std::int64_t totalSamples) const {
  // No windows or no samples give no ranges.
  if (probabilities.empty() || totalSamples <= 0) return {};
  return padAndMerge(speechRanges(probabilities, totalSamples), padding_, totalSamples);
}

std::vector<VadSegment> VadSegmenter::segments(std::span<const float> probabilities, std::int64_t totalSamples) const {
  std::vector<VadSegment> result;
  for (const auto& range : ranges(probabilities, totalSamples)) {
    // Sample positions become seconds at 16 kHz: sample 16000 is 1.0 s.
    result.push_back({static_cast<double>(range.start) / VadConstants::sampleRate,
                      static_cast<double>(range.end) / VadConstants::sampleRate});
  }
  return result;
}

}  // namespace quenvox
