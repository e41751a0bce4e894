#pragma once

// Absorbs one model call into the streaming state: the chunk's core frames enter the FIFO,
// the oldest FIFO frames spill into the speaker cache, and a cache grown past its capacity is
// compressed back to the frames on which each speaker is most confidently and exclusively
// active, learned silence rows filling the slots nobody earns.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "Quenvox/Diarizer/Nemotron3/Nemotron3Config.hpp"
#include "Quenvox/Diarizer/Nemotron3/Nemotron3Types.hpp"

namespace quenvox::nemotron3 {

struct Nemotron3StateUpdater {
  Nemotron3Config config;
  std::vector<float> silenceEmbedding;  // preEncoderDims values

  Nemotron3StateUpdater(Nemotron3Config config, std::vector<float> silenceEmbedding)
      : config(std::move(config)), silenceEmbedding(std::move(silenceEmbedding)) {}

  // `predictions` (encoder rate) and `highResPredictions` (upsampleFactor rows per encoder
  // frame) cover the state's cache rows, its FIFO rows and the chunk's frames, in that order;
  // `chunkEmbeddings` cover the chunk's frames, left context first. `lc` and `rc` are the
  // chunk's contexts in encoder frames. Throws Nemotron3Error::inferenceFailed when an output
  // is shorter than the rows it must cover, and invalidState for a state or silence embedding
  // not sized for the configuration; the state is then left as it was.
  Nemotron3ChunkResult update(Nemotron3StreamingState& state, std::span<const float> chunkEmbeddings,
                              int chunkEncLength, std::span<const float> predictions,
                              std::span<const float> highResPredictions, int lc, int rc) const;

  // The compression's steps, over `frameCount` frame-major rows; exposed for tests.
  std::pair<std::vector<float>, std::vector<float>> compressSpkcache(std::span<const float> embs,
                                                                     std::span<const float> preds,
                                                                     int frameCount) const;
  std::vector<float> logPredScores(std::span<const float> preds, int frameCount) const;
  void disableLowScores(std::span<const float> preds, std::vector<float>& scores, int frameCount, int minPos) const;
  void boostTopKScores(std::vector<float>& scores, int frameCount, int k, float scaleFactor) const;
  struct TopK {
    std::vector<int> indices;
    std::vector<bool> isDisabled;
  };
  TopK topKIndices(const std::vector<float>& scores, int frameCount, int k) const;
};

}  // namespace quenvox::nemotron3
