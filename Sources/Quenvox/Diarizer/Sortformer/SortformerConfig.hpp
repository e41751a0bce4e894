#pragma once

// The settings of the streaming Sortformer diarizer: chunk geometry (core and context, in
// model output frames of 80 ms), FIFO and speaker-cache capacities, and the cache compression
// constants, with one preset per model variant. Set fields by name over the defaults:
//
//   SortformerConfig config{.modelVariant = Variant::fastV2, .chunkLeftContext = 2};
//
// Also the catalogue's answers that need a configuration: a variant's preset, whether a
// configuration fits a variant's model, and the bundle a configuration loads.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "Quenvox/ModelNamesDiarization.hpp"

namespace quenvox {

struct SortformerConfig {
  using Variant = ModelNames::Sortformer::Variant;
  using ModelPrecision = ModelNames::Sortformer::ModelPrecision;

  // Fixed by the models.
  static constexpr int numSpeakers = 4;
  static constexpr int preEncoderDims = 512;
  static constexpr int subsamplingFactor = 8;  // mel frames per output frame
  static constexpr int sampleRate = 16000;
  static constexpr int melWindow = 400;
  static constexpr int melStride = 160;
  static constexpr int melFeatures = 128;
  static constexpr int maxIndex = 99999;

  std::optional<Variant> modelVariant{};  // the model variant it belongs to; none when hand-made
  ModelPrecision precision = ModelPrecision::fp16;
  int chunkLen = 6;                   // core output frames per chunk
  int chunkLeftContext = 1;           // output frames
  int chunkRightContext = 7;          // output frames
  int fifoLen = 40;                   // frames
  int spkcacheLen = 188;              // frames
  int spkcacheUpdatePeriod = 31;      // least frames moved from the FIFO into the cache at once
  int spkcacheSilFramesPerSpk = 3;    // silence frames after each speaker's block
  bool debugMode = false;             // one summary line after whole-recording processing
  float silenceThreshold = 0.2f;      // speaker probabilities summing below this: silence
  float predScoreThreshold = 0.25f;   // probability clamp when scoring cache frames
  float scoresBoostLatest = 0.05f;    // bonus of frames that just entered the cache
  float strongBoostRate = 0.75f;      // share of a speaker's budget given the strong boost
  float weakBoostRate = 1.5f;         // share of a speaker's budget given the weak boost
  float minPosScoresRate = 0.5f;      // share of positive-score frames above which weak ones go

  // The configuration of `fields` after the initializer's three clamps: chunkLen at least 1,
  // spkcacheLen at least room for the silence frames of the four speakers,
  // spkcacheUpdatePeriod between chunkLen and fifoLen + chunkLen. Presets need none.
  static constexpr SortformerConfig make(SortformerConfig fields) {
    fields.chunkLen = std::max(fields.chunkLen, 1);
    fields.spkcacheLen = std::max(fields.spkcacheLen, (fields.spkcacheSilFramesPerSpk + 1) * numSpeakers);
    fields.spkcacheUpdatePeriod =
        std::max(fields.chunkLen, std::min(fields.spkcacheUpdatePeriod, fields.fifoLen + fields.chunkLen));
    return fields;
  }

  // The presets: the package default (fastV2_1, variant included), then one per model variant.
  static const SortformerConfig defaultPreset;
  static const SortformerConfig fastV2;
  static const SortformerConfig fastV2_1;
  static const SortformerConfig balancedV2;
  static const SortformerConfig balancedV2_1;
  static const SortformerConfig highContextV2;
  static const SortformerConfig highContextV2_1;
  static const SortformerConfig efficientV2_1;

  // Mel frames of one full chunk with both contexts.
  constexpr int chunkMelFrames() const { return (chunkLen + chunkLeftContext + chunkRightContext) * subsamplingFactor; }
  // Mel frames of a chunk's core.
  constexpr int coreFrames() const { return subsamplingFactor * chunkLen; }
  constexpr float frameDurationSeconds() const {
    return static_cast<float>(subsamplingFactor) * static_cast<float>(melStride) / static_cast<float>(sampleRate);
  }
  // Same model input shapes: chunk span, FIFO and speaker cache.
  constexpr bool isCompatible(const SortformerConfig& other) const {
    return chunkMelFrames() == other.chunkMelFrames() && fifoLen == other.fifoLen && spkcacheLen == other.spkcacheLen;
  }
};

inline constexpr SortformerConfig SortformerConfig::defaultPreset{.modelVariant = Variant::fastV2_1};
inline constexpr SortformerConfig SortformerConfig::fastV2{.modelVariant = Variant::fastV2};
inline constexpr SortformerConfig SortformerConfig::fastV2_1{.modelVariant = Variant::fastV2_1};
inline constexpr SortformerConfig SortformerConfig::balancedV2{
    .modelVariant = Variant::balancedV2, .fifoLen = 188, .spkcacheUpdatePeriod = 144};
inline constexpr SortformerConfig SortformerConfig::balancedV2_1{
    .modelVariant = Variant::balancedV2_1, .fifoLen = 188, .spkcacheUpdatePeriod = 144};
inline constexpr SortformerConfig SortformerConfig::highContextV2{
    .modelVariant = Variant::highContextV2, .chunkLen = 340, .chunkRightContext = 40, .spkcacheUpdatePeriod = 340};
inline constexpr SortformerConfig SortformerConfig::highContextV2_1{
    .modelVariant = Variant::highContextV2_1, .chunkLen = 340, .chunkRightContext = 40, .spkcacheUpdatePeriod = 340};
inline constexpr SortformerConfig SortformerConfig::efficientV2_1{.modelVariant = Variant::efficientV2_1, .chunkLen = 25};

}  // namespace quenvox

namespace quenvox::ModelNames::Sortformer {

// The diarizer preset of the same name.
constexpr const SortformerConfig& defaultConfiguration(Variant variant) {
  switch (variant) {
    case Variant::fastV2: return SortformerConfig::fastV2;
    case Variant::fastV2_1: return SortformerConfig::fastV2_1;
    case Variant::balancedV2: return SortformerConfig::balancedV2;
    case Variant::balancedV2_1: return SortformerConfig::balancedV2_1;
    case Variant::highContextV2: return SortformerConfig::highContextV2;
    case Variant::highContextV2_1: return SortformerConfig::highContextV2_1;
    case Variant::efficientV2_1: return SortformerConfig::efficientV2_1;
  }
  return SortformerConfig::fastV2_1;
}

// Whether the configuration gives the model the same input shapes as the variant's preset:
// the same full chunk span in frames (core plus both contexts, times the subsampling), FIFO
// length and speaker-cache length. Other settings are not compared. Counted in 64 bits, so no
// configuration overflows the product.
constexpr bool isCompatible(Variant variant, const SortformerConfig& configuration) {
  const auto span = [](const SortformerConfig& c) {
    return (static_cast<std::int64_t>(c.chunkLen) + c.chunkLeftContext + c.chunkRightContext) *
           SortformerConfig::subsamplingFactor;
  };
  const SortformerConfig& preset = defaultConfiguration(variant);
  return span(preset) == span(configuration) && preset.fifoLen == configuration.fifoLen &&
         preset.spkcacheLen == configuration.spkcacheLen;
}

// The bundle of the configuration's variant in its precision; none when it names no variant.
inline std::optional<std::string> bundle(const SortformerConfig& configuration) {
  if (!configuration.modelVariant) return std::nullopt;
  return fileName(*configuration.modelVariant, configuration.precision);
}

}  // namespace quenvox::ModelNames::Sortformer
