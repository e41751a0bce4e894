#pragma once

// Frame geometry, limits and thresholds of the transducer recognition models: 16 kHz input,
// 10 ms mel hop, 8-fold encoder subsampling (80 ms per encoder frame), 15 s model window.

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quenvox::ASRConstants {

inline constexpr int sampleRate = 16000;
inline constexpr double maxDurationSeconds = 15.0;
inline constexpr int maxModelSamples = 240000;
inline constexpr double minimumAudioDurationSeconds = 0.3;
inline constexpr int melHopSize = 160;
inline constexpr int encoderSubsampling = 8;
inline constexpr int samplesPerEncoderFrame = 1280;
inline constexpr double secondsPerEncoderFrame = 0.08;
inline constexpr int encoderHiddenSize = 1024;
inline constexpr int decoderHiddenSize = 640;
inline constexpr int standardOverlapFrames = 25;
inline constexpr int duplicateFrameTolerance = 25;
inline constexpr float minConfidence = 0.1f;
inline constexpr float maxConfidence = 1.0f;
inline constexpr double highWERThreshold = 0.15;
inline constexpr const char* sentencePieceWordBoundary = "\u2581";
inline constexpr std::array<int, 3> punctuationTokens = {7883, 7956, 8020};

// ".", "?", "!" and their ideographic and full-width forms U+3002, U+FF1F, U+FF01.
const std::set<std::string>& sentenceFinalPunctuation();

// Encoder frames covering a sample count: ceil(samples / 1280).
std::int64_t calculateEncoderFrames(std::int64_t samples);
// Samples of the minimum duration at a rate: rate x 0.3, truncated.
std::int64_t minimumRequiredSamples(std::int64_t forSampleRate);
// The text with every word mark "▁" replaced by `replacement`.
std::string replacingWordBoundaries(std::string_view text, std::string_view replacement);
// Ids whose text, after dropping one leading "▁" or one leading space, is sentence-final
// punctuation.
std::set<int> punctuationTokenIds(const std::unordered_map<int, std::string>& vocabulary);

}  // namespace quenvox::ASRConstants
