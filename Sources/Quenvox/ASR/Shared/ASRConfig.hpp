#pragma once

// The settings of a Parakeet recogniser, shared by every component that decodes with it (the
// transcription manager, long-audio chunking, the streaming recognisers).
//
//   ASRConfig config({.tdtConfig = {.blankId = 1024}, .parallelChunkConcurrency = 8});
//
// The fields live in the aggregate ASRConfigFields so they can be named by designated
// initialisers; ASRConfig applies the two floors below when it is built.

#include <cstdint>
#include <optional>

#include "Quenvox/ASR/Shared/TdtConfig.hpp"

namespace quenvox {

struct ASRConfigFields {
  // Samples per second of the audio the manager works on.
  std::int64_t sampleRate = 16000;
  TdtConfig tdtConfig{};
  // Width of one encoder output frame.
  std::int64_t encoderHiddenSize = 1024;
  // Parallel workers of long-audio chunking; at least 1.
  std::int64_t parallelChunkConcurrency = 4;
  // Whether long files go through the disk-backed road, and from how many samples on.
  bool streamingEnabled = true;
  std::int64_t streamingThreshold = 480000;  // 30 s at 16 kHz
  // Whether each chunk's mel front end sees context before the chunk; unset: the default.
  std::optional<bool> melChunkContextOverride{};
  // Long-audio chunking: dual decoding with seam arbitration, and repair of gaps at seams.
  bool dualDecodeArbitration = false;
  bool seamGapRepair = true;
  double seamGapRepairMinGapSeconds = 1.5;  // at least 0.5

  bool operator==(const ASRConfigFields&) const = default;
};

struct ASRConfig : ASRConfigFields {
  ASRConfig() : ASRConfig(ASRConfigFields{}) {}
  // Stores the fields unchanged except two: a parallelChunkConcurrency below 2 becomes 1, and
  // seamGapRepairMinGapSeconds becomes at least 0.5 (NaN becomes 0.5).
  ASRConfig(ASRConfigFields fields);  // NOLINT(google-explicit-constructor): a config is its fields

  // The override when set, otherwise true.
  bool melChunkContext() const { return melChunkContextOverride.value_or(true); }

  static const ASRConfig defaultConfig;

  bool operator==(const ASRConfig&) const = default;
};

inline const ASRConfig ASRConfig::defaultConfig{};

}  // namespace quenvox
