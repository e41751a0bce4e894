#pragma once

// The two memories the streaming Sortformer model sees besides the current chunk: a FIFO of
// the latest frames and a speaker cache of frames chosen to represent each speaker, both as
// pre-encoder embeddings (preEncoderDims floats per frame, frame-major) with their speaker
// probabilities (numSpeakers per frame), and the running mean of silent frames' embeddings.

#include <cstdint>
#include <optional>
#include <vector>

#include "Quenvox/Diarizer/Sortformer/SortformerConfig.hpp"

namespace quenvox {

struct SortformerStreamingState {
  std::vector<float> spkcache;
  std::int64_t spkcacheLength = 0;
  std::optional<std::vector<float>> spkcachePreds;  // none until the first compression
  std::vector<float> fifo;
  std::int64_t fifoLength = 0;
  std::optional<std::vector<float>> fifoPreds;
  std::vector<float> meanSilenceEmbedding;
  std::int64_t silenceFrameCount = 0;

  SortformerStreamingState() = default;
  explicit SortformerStreamingState(const SortformerConfig& config)
      : meanSilenceEmbedding(static_cast<std::size_t>(SortformerConfig::preEncoderDims), 0.0f) {
    const auto dims = static_cast<std::size_t>(SortformerConfig::preEncoderDims);
    spkcache.reserve(static_cast<std::size_t>(std::max(0, config.spkcacheLen + config.spkcacheUpdatePeriod)) * dims);
    fifo.reserve(static_cast<std::size_t>(std::max(0, config.fifoLen + config.chunkLen)) * dims);
  }

  // Empties everything (the silence mean too); good only for being replaced by a fresh state.
  void cleanup() {
    spkcache.clear();
    fifo.clear();
    meanSilenceEmbedding.clear();
    spkcacheLength = 0;
    fifoLength = 0;
    silenceFrameCount = 0;
    spkcachePreds.reset();
    fifoPreds.reset();
  }
};

}  // namespace quenvox
