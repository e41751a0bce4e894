#pragma once

#include <cstdint>

namespace quenvox {

// The online diarizer's settings. Durations are seconds.
struct DiarizerConfig {
  // Base cosine-distance threshold of speaker matching: the speaker database assigns below
  // 1.2 times it and refines a speaker's voice print below 0.8 times it.
  float clusteringThreshold = 0.7F;
  // Least speech a local speaker needs before a new speaker is created for it.
  float minSpeechDuration = 1.0F;
  // Handed to the speaker database, which keeps it for callers.
  float minEmbeddingUpdateDuration = 2.0F;
  // Carried for callers; the online diarizer does not read these two.
  float minSilenceGap = 0.5F;
  std::int64_t numClusters = -1;
  // Activity threshold of a local speaker in a chunk, in active segmentation frames.
  float minActiveFramesCount = 10.0F;
  // The result also carries the speaker database and the stage timings.
  bool debugMode = false;
  // Chunk length and overlap, each taken to whole seconds (halves away from zero).
  float chunkDuration = 10.0F;
  float chunkOverlap = 0.0F;

  static const DiarizerConfig defaultConfig;

  bool operator==(const DiarizerConfig&) const = default;
};

inline const DiarizerConfig DiarizerConfig::defaultConfig{};

}  // namespace quenvox
