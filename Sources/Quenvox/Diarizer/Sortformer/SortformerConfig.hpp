#pragma once

// The settings of the streaming Sortformer diarizer: chunk geometry (core and context, in
// model output frames of 80 ms), FIFO and speaker-cache capacities, and the cache compression
// constants, with one preset per model variant. Header-only so that the model-name tables
// read it without linking the diarizer.

#include <algorithm>
#include <optional>

#include "Quenvox/ModelNamesDiarization.hpp"

namespace quenvox {

struct SortformerConfig {
  using Variant = ModelNames::Sortformer::Variant;
  using ModelPrecision = ModelNames::Sortformer::ModelPrecision;

  // Stores the arguments after three clamps: chunkLen at least 1, spkcacheLen at least room
  // for the silence frames of the four speakers, spkcacheUpdatePeriod between chunkLen and
  // fifoLen + chunkLen.
  SortformerConfig(std::optional<Variant> modelVariant, ModelPrecision precision, int chunkLen, int chunkLeftContext,
                   int chunkRightContext, int fifoLen, int spkcacheLen, int spkcacheUpdatePeriod,
                   float silenceThreshold, int spkcacheSilFramesPerSpk, float predScoreThreshold,
                   float scoresBoostLatest, float strongBoostRate, float weakBoostRate, float minPosScoresRate,
                   bool debugMode)
      : modelVariant_(modelVariant),
        precision(precision),
        chunkLen(std::max(chunkLen, 1)),
        chunkLeftContext(chunkLeftContext),
        chunkRightContext(chunkRightContext),
        fifoLen(fifoLen),
        spkcacheLen(std::max(spkcacheLen, (spkcacheSilFramesPerSpk + 1) * numSpeakers)),
        spkcacheUpdatePeriod(std::max(this->chunkLen, std::min(spkcacheUpdatePeriod, fifoLen + this->chunkLen))),
        spkcacheSilFramesPerSpk(spkcacheSilFramesPerSpk),
        debugMode(debugMode),
        silenceThreshold(silenceThreshold),
        predScoreThreshold(predScoreThreshold),
        scoresBoostLatest(scoresBoostLatest),
        strongBoostRate(strongBoostRate),
        weakBoostRate(weakBoostRate),
        minPosScoresRate(minPosScoresRate) {}

  // The presets of the seven model variants.
  static SortformerConfig fastV2() { return preset(Variant::fastV2, 6, 7, 40, 31); }
  static SortformerConfig fastV2_1() { return preset(Variant::fastV2_1, 6, 7, 40, 31); }
  static SortformerConfig balancedV2() { return preset(Variant::balancedV2, 6, 7, 188, 144); }
  static SortformerConfig balancedV2_1() { return preset(Variant::balancedV2_1, 6, 7, 188, 144); }
  static SortformerConfig highContextV2() { return preset(Variant::highContextV2, 340, 40, 40, 340); }
  static SortformerConfig highContextV2_1() { return preset(Variant::highContextV2_1, 340, 40, 40, 340); }
  static SortformerConfig efficientV2_1() { return preset(Variant::efficientV2_1, 25, 7, 40, 31); }

  // The model variant this configuration belongs to; none for a hand-made one.
  const std::optional<Variant>& modelVariant() const { return modelVariant_; }

  // Mel frames of one full chunk with both contexts.
  int chunkMelFrames() const { return (chunkLen + chunkLeftContext + chunkRightContext) * subsamplingFactor; }
  // Mel frames of a chunk's core.
  int coreFrames() const { return subsamplingFactor * chunkLen; }
  float frameDurationSeconds() const {
    return static_cast<float>(subsamplingFactor) * static_cast<float>(melStride) / static_cast<float>(sampleRate);
  }
  // Same model input shapes: chunk span, FIFO and speaker cache.
  bool isCompatible(const SortformerConfig& other) const {
    return chunkMelFrames() == other.chunkMelFrames() && fifoLen == other.fifoLen && spkcacheLen == other.spkcacheLen;
  }

  static constexpr int numSpeakers = 4;
  static constexpr int preEncoderDims = 512;
  static constexpr int subsamplingFactor = 8;  // mel frames per output frame
  static constexpr int sampleRate = 16000;
  static constexpr int melWindow = 400;
  static constexpr int melStride = 160;
  static constexpr int melFeatures = 128;
  static constexpr int maxIndex = 99999;

 private:
  std::optional<Variant> modelVariant_;

 public:
  ModelPrecision precision;
  int chunkLen;
  int chunkLeftContext;
  int chunkRightContext;
  int fifoLen;
  int spkcacheLen;
  int spkcacheUpdatePeriod;
  int spkcacheSilFramesPerSpk;
  bool debugMode;
  float silenceThreshold;
  float predScoreThreshold;
  float scoresBoostLatest;
  float strongBoostRate;
  float weakBoostRate;
  float minPosScoresRate;

 private:
  static SortformerConfig preset(Variant variant, int chunkLen, int chunkRightContext, int fifoLen,
                                 int spkcacheUpdatePeriod) {
    return SortformerConfig(variant, ModelPrecision::fp16, chunkLen, 1, chunkRightContext, fifoLen, 188,
                            spkcacheUpdatePeriod, 0.2f, 3, 0.25f, 0.05f, 0.75f, 1.5f, 0.5f, false);
  }
};

}  // namespace quenvox
