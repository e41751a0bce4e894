/*
 * Assigns timed spans to the decoded pieces in three passes. firingTimes expands each CIF weight
 * into three sub-steps, adds a tail weight and fires near 1. If the fire count is wrong, it
 * rescales once and fires again. segments then builds a smoothed 10 ms RMS envelope with a noise
 * threshold from its low percentile. Moving forward from the previous span's end, it places each
 * token on a nearby energy run, or on a fixed-length fallback span. A last pass merges pieces
 * ending in "@@" and strips word marks.
 */
#include "Quenvox/ASR/Paraformer/ParaformerTimestamps.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace quenvox::ParaformerTimestamps {

namespace {

// Each encoder weight is repeated this many times, so fire indices count stepSeconds steps.
constexpr std::int64_t subSteps = 3;  // per encoder frame of 60 ms
// Extra weight after the last sub-step: a leftover sum of about 0.55 or more at the end can still
// fire.
constexpr float tailWeight = 0.45f;
// Just under 1, so a sum meant to reach 1 that falls short by float rounding still fires.
constexpr float fineThreshold = 0.9999f;
constexpr double stepSeconds = 0.02;
constexpr double envelopeRate = 16000;
// At envelopeRate this is 160 samples per envelope frame.
constexpr double envelopeHop = 0.01;
constexpr std::int64_t smoothingWindow = 3;
// Runs of fewer frames than this (under 30 ms) do not count as bursts.
constexpr double shortestRunFrames = 3;
// U+2581, the piece prefix that marks a word start.
constexpr std::string_view wordMark = "\u2581";

struct Span {
  std::string text;
  double start = 0;
  double end = 0;
};

// Truncates toward zero, so 0.239 s becomes frame 23.
std::int64_t wholeFrames(double seconds) { return static_cast<std::int64_t>(seconds / envelopeHop); }

// Needs tokenCount + 1 fires. Otherwise every weight is scaled so the total is tokenCount + 1, and
// the second result is kept whatever its count. Example: a total of 4.2 with 3 tokens is scaled by
// 4/4.2. The max with 1e-6 keeps a zero total from dividing by zero.
std::vector<double> firingTimes(const std::vector<float>& alphas, std::size_t tokenCount) {
  std::vector<float> fine;
  fine.reserve(alphas.size() * subSteps + 1);
  for (const float weight : alphas) fine.insert(fine.end(), subSteps, weight);
  fine.push_back(tailWeight);
  std::vector<std::int64_t> fires = cifWoHiddenFireIndices(fine, fineThreshold);
  if (fires.size() != tokenCount + 1) {
    float sum = 0;
    for (const float weight : fine) sum += weight;
    const float scale = static_cast<float>(tokenCount + 1) / std::max(sum, 1e-6f);
    for (float& weight : fine) weight *= scale;
    fires = cifWoHiddenFireIndices(fine, fineThreshold);
  }
  std::vector<double> times;
  // A sub-step index times 20 ms, so fire 7 is 0.14 s.
  for (const std::int64_t fire : fires) times.push_back(static_cast<double>(fire) * stepSeconds);
  return times;
}

// The run of more than `threshold` within frames [f0, f1] of at least three frames whose middle
// lies nearest the firing frame (the earliest on ties).
std::optional<std::pair<std::int64_t, std::int64_t>> nearestBurst(const std::vector<float>& smoothed, float threshold,
                                                                  std::int64_t f0, std::int64_t f1,
                                                                  std::int64_t fireFrame) {
  std::optional<std::pair<std::int64_t, std::int64_t>> best;
  std::int64_t bestDistance = 0;
  std::int64_t f = f0;
  while (f <= f1) {
    if (!(smoothed[static_cast<std::size_t>(f)] > threshold)) {
      ++f;
      continue;
    }
    const std::int64_t first = f;
    while (f <= f1 && smoothed[static_cast<std::size_t>(f)] > threshold) ++f;
    const std::int64_t last = f - 1;
    // f already stands past this short run, so continue resumes the scan after it.
    if (static_cast<double>(last - first + 1) < shortestRunFrames) continue;
    // Twice the distance from the run's middle to the fire frame, which keeps it integral; the
    // strict < below keeps the earliest run on ties.
    const std::int64_t distance = std::llabs(first + last - 2 * fireFrame);
    if (!best || distance < bestDistance) {
      best = std::pair{first, last};
      bestDistance = distance;
    }
  }
  return best;
}

void dropLeadingMark(std::string& text) {
  if (text.starts_with(wordMark)) text.erase(0, wordMark.size());
}

}  // namespace

// Fires at most once per index, even when the sum passes the threshold by more than 1; the
// leftover carries on. Example: with weights 0.6, 0.6, 0.6 the sum is 1.2 at index 1, which fires
// and leaves 0.2, then 0.8 at index 2, which does not fire.
std::vector<std::int64_t> cifWoHiddenFireIndices(const std::vector<float>& alphas, float threshold) {
  std::vector<std::int64_t> fires;
  float sum = 0;
  for (std::size_t i = 0; i < alphas.size(); ++i) {
    sum += alphas[i];
    if (sum >= threshold) {
      fires.push_back(static_cast<std::int64_t>(i));
      sum -= 1.0f;
    }
  }
  return fires;
}

std::vector<float> energyEnvelope(const std::vector<float>& audio, double sampleRate, double hopSec) {
  // At least one sample per window; a trailing partial window is dropped.
  const auto hop = std::max<std::int64_t>(1, static_cast<std::int64_t>(sampleRate * hopSec));
  const auto count = static_cast<std::int64_t>(audio.size());
  std::vector<float> envelope;
  if (hop >= count) return envelope;
  for (std::int64_t start = 0; start + hop <= count; start += hop) {
    float sum = 0;
    for (std::int64_t i = start; i < start + hop; ++i) sum += audio[static_cast<std::size_t>(i)] * audio[static_cast<std::size_t>(i)];
    envelope.push_back(std::sqrt(sum / static_cast<float>(hop)));
  }
  return envelope;
}

std::vector<float> smooth(const std::vector<float>& values, std::int64_t window) {
  const auto length = static_cast<std::int64_t>(values.size());
  // A window below 2, or not shorter than the values, returns them unchanged. An even window still
  // reaches half a window to each side, so a window of 4 averages 5 values.
  if (window < 2 || window >= length) return values;
  const std::int64_t half = window / 2;
  std::vector<float> smoothed(values.size());
  for (std::int64_t i = 0; i < length; ++i) {
    const std::int64_t from = std::max<std::int64_t>(0, i - half);
    const std::int64_t to = std::min(length - 1, i + half);
    float sum = 0;
    for (std::int64_t k = from; k <= to; ++k) sum += values[static_cast<std::size_t>(k)];
    smoothed[static_cast<std::size_t>(i)] = sum / static_cast<float>(to - from + 1);
  }
  return smoothed;
}

// Takes a copy so it can sort. Example: with 11 values and q 0.1, the position is 1.0, so index 1
// is used; q of 1 or more gives the last value.
float percentile(std::vector<float> values, float q) {
  if (values.empty()) return 0;
  // NaN (from audio that holds it) sorts last, so the order stays strict and weak.
  std::sort(values.begin(), values.end(), [](float a, float b) { return a < b || (!std::isnan(a) && std::isnan(b)); });
  const auto last = static_cast<std::int64_t>(values.size()) - 1;
  const float position = q * static_cast<float>(last);
  std::int64_t index = 0;  // also for a NaN position
  if (position >= static_cast<float>(last)) {
    index = last;
  } else if (position > 0) {
    index = static_cast<std::int64_t>(position);
  }
  return values[static_cast<std::size_t>(index)];
}

std::vector<TimestampedSegment> segments(const std::vector<std::string>& tokens, const std::vector<float>& alphas,
                                         const std::vector<float>& audio) {
  std::vector<TimestampedSegment> result;
  if (tokens.empty()) return result;
  const std::vector<double> times = firingTimes(alphas, tokens.size());
  // With a single firing time, spanned below would be zero and nothing could be placed.
  if (times.size() < 2) return result;

  const std::vector<float> smoothed = smooth(energyEnvelope(audio, envelopeRate, envelopeHop), smoothingWindow);
  // Example: a 10th-percentile envelope value of 0.002 gives a threshold of 0.005; the result is
  // never below 1e-4.
  const float threshold = smoothed.empty() ? 1e-4f : std::max(2.5f * percentile(smoothed, 0.1f), 1e-4f);

  // Each placed token needs the firing time that follows its own, so tokens beyond times.size() -
  // 1 are dropped.
  const std::size_t spanned = std::min(times.size() - 1, tokens.size());
  std::vector<float> gaps;
  for (std::size_t k = 0; k + 1 < spanned; ++k) gaps.push_back(static_cast<float>(times[k + 1] - times[k]));
  // Twice the median gap between tokens; with only one token placed there are no gaps, and 0.6 s
  // is used.
  const double longest = gaps.empty() ? static_cast<double>(0.6f) : 2.0 * static_cast<double>(percentile(gaps, 0.5f));
  const double duration = static_cast<double>(audio.size()) / envelopeRate;

  std::vector<Span> spans;
  double previousEnd = 0;
  for (std::size_t k = 0; k < spanned; ++k) {
    const double t = times[k];
    double gap;
    if (k + 1 < spanned) {
      gap = times[k + 1] - t;
    } else {
      // The last token has no next firing time. It takes the longest gap capped at the remaining
      // audio, or at most 0.4 s when the longest gap is 0.4 s or less.
      const double remaining = duration - t;
      gap = longest > 0.4 ? std::min(longest, remaining) : std::min(remaining, 0.4);
    }
    // Example: t = 1.0 with a gap of 0.2 searches up to 1.45 s, but never past the end of the
    // audio.
    const double searchEnd = std::min(t + 1.5 * gap + 0.15, duration);
    std::optional<std::pair<std::int64_t, std::int64_t>> burst;
    // The search starts at the frame holding the previous span's end, which keeps tokens in order
    // along the audio.
    if (!smoothed.empty() && previousEnd < searchEnd) {
      const std::int64_t f0 = std::max<std::int64_t>(wholeFrames(previousEnd), 0);
      const auto frames = static_cast<std::int64_t>(smoothed.size());
      if (f0 < frames) {
        // Keeps f1 between f0 and the last frame, so nearestBurst never gets an empty or
        // out-of-bounds range.
        const std::int64_t f1 = std::min(std::max(wholeFrames(searchEnd), f0), frames - 1);
        burst = nearestBurst(smoothed, threshold, f0, f1, wholeFrames(t));
      }
    }
    Span span{tokens[k], 0, 0};
    if (burst) {
      span.start = static_cast<double>(burst->first) * envelopeHop;
      span.end = static_cast<double>(burst->second) * envelopeHop;
    } else {
      // With no burst, the span follows the previous one for its gap, at least 0.1 s, and is cut
      // at the end of the audio.
      span.start = previousEnd;
      span.end = std::min(previousEnd + (gap > 0.1 ? gap : 0.1), duration);
    }
    previousEnd = span.end;
    spans.push_back(std::move(span));
  }

  // A piece ending in "@@" loses the marker and takes the next span's text and end. This repeats
  // while the joined text still ends in "@@". i moves past each merged span, and a final span's
  // trailing "@@" is simply removed.
  for (std::size_t i = 0; i < spans.size(); ++i) {
    Span current = spans[i];
    while (current.text.ends_with("@@")) {
      current.text.resize(current.text.size() - 2);
      if (i + 1 >= spans.size()) break;
      std::string following = spans[++i].text;
      dropLeadingMark(following);
      current.text += following;
      current.end = spans[i].end;
    }
    dropLeadingMark(current.text);
    // Pieces that are empty after stripping, such as a bare mark, are left out.
    if (!current.text.empty()) result.push_back({std::max(current.start, 0.0), current.end, current.text});
  }
  return result;
}

}  // namespace quenvox::ParaformerTimestamps
