#pragma once

// The seven stages of the Kokoro network in chain order, each a compiled bundle of its own,
// with the per-stage prediction times and the result of one synthesis.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenvox {

enum class ZoruviVovStage { albert, postAlbert, alignment, prosody, noise, vocoder, tail };

inline constexpr std::array<ZoruviVovStage, 7> allZoruviVovStages{
    ZoruviVovStage::albert, ZoruviVovStage::postAlbert, ZoruviVovStage::alignment, ZoruviVovStage::prosody,
    ZoruviVovStage::noise,  ZoruviVovStage::vocoder,    ZoruviVovStage::tail};

// "albert", "postAlbert", ...: the stage name of error payloads.
std::string_view rawValue(ZoruviVovStage stage);
// Exactly the raw values, case-sensitive.
std::optional<ZoruviVovStage> zoruviVovStageFromRawValue(std::string_view text);
// The bundle folder name, from the catalogue ("KokoroNoise_v2.mlmodelc", ...).
std::string_view bundleName(ZoruviVovStage stage);

// Milliseconds spent in each stage's prediction.
struct ZoruviVovStageTimings {
  double albert = 0;
  double postAlbert = 0;
  double alignment = 0;
  double prosody = 0;
  double noise = 0;
  double vocoder = 0;
  double tail = 0;

  double& operator[](ZoruviVovStage stage);
  // The sum in field order.
  double totalMs() const { return albert + postAlbert + alignment + prosody + noise + vocoder + tail; }
  bool operator==(const ZoruviVovStageTimings&) const = default;
};

struct ZoruviVovSynthesisResult {
  std::vector<float> samples;           // mono, as the last stage returned them
  std::int64_t sampleRate = 24000;
  std::int64_t encoderTokens = 0;       // ids given to the synthesizer, framing ids included
  std::int64_t acousticFrames = 0;      // sum of predictedDurations
  std::vector<std::int32_t> inputIds;
  std::vector<std::int32_t> predictedDurations;  // frames per token after rounding and clamping
  std::optional<std::string> normalizedText;     // absent when phonemes came from the caller
  std::string phonemes;
  ZoruviVovStageTimings timings;

  double durationSeconds() const {
    return sampleRate == 0 ? 0.0 : static_cast<double>(samples.size()) / static_cast<double>(sampleRate);
  }
};

}  // namespace quenvox
