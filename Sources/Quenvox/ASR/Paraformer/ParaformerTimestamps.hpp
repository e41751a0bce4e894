#pragma once

// Timed segments of a Paraformer transcript: the CIF weights, re-integrated at 20 ms sub-steps
// without the encoder rows, give one firing time per token; each token then moves onto the
// burst of short-time energy nearest to its firing time. Sub-word pieces ending in "@@" join
// the piece that follows them.

#include <cstdint>
#include <string>
#include <vector>

namespace quenvox {

struct TimestampedSegment {
  double startTime = 0;  // seconds from the start of the audio
  double endTime = 0;
  std::string text;
  bool operator==(const TimestampedSegment&) const = default;
};

namespace ParaformerTimestamps {

// The segments of `tokens` (the usable pieces, in slot order) over the T frame weights and the
// whole audio; empty without tokens or with fewer than two firing times. Never fails on finite
// input.
std::vector<TimestampedSegment> segments(const std::vector<std::string>& tokens, const std::vector<float>& alphas,
                                         const std::vector<float>& audio);

// The indices at which the running weight sum reaches `threshold` (1 is taken off per fire).
std::vector<std::int64_t> cifWoHiddenFireIndices(const std::vector<float>& alphas, float threshold);
// RMS of every whole window of rate x hop samples; empty when one window is not shorter than
// the audio.
std::vector<float> energyEnvelope(const std::vector<float>& audio, double sampleRate, double hopSec);
// Centred moving mean of `window` values (the ends average what they have).
std::vector<float> smooth(const std::vector<float>& values, std::int64_t window);
// The sorted value at index floor(q x (n - 1)), without interpolation; 0 for no values.
float percentile(std::vector<float> values, float q);

}  // namespace ParaformerTimestamps

}  // namespace quenvox
