#pragma once

// Moves each chunk's core frames into the FIFO, spills the oldest FIFO frames into the speaker
// cache, and compresses the cache back to its capacity: per speaker the frames whose
// predictions are most confident (the newest and the strongest boosted), plus a few silence
// frames filled with the silence mean. Also splits a chunk's predictions into the confirmed
// core and the tentative right context.

#include <cstdint>
#include <span>
#include <vector>

#include "Quenvox/Diarizer/Sortformer/SortformerConfig.hpp"
#include "Quenvox/Diarizer/Sortformer/SortformerStreamingState.hpp"
#include "Quenvox/Shared/AppLogger.hpp"

namespace quenvox {

struct StreamingUpdateResult {
  std::vector<float> confirmed;  // core frames, numSpeakers per frame
  std::vector<float> tentative;  // right-context frames
  int numSpeakers = SortformerConfig::numSpeakers;

  std::int64_t confirmedFrameCount() const { return static_cast<std::int64_t>(confirmed.size()) / numSpeakers; }
  std::int64_t tentativeFrameCount() const { return static_cast<std::int64_t>(tentative.size()) / numSpeakers; }
};

class SortformerStateUpdater {
 public:
  struct TopK {
    std::vector<std::int64_t> indices;
    std::vector<bool> isDisabled;
  };

  explicit SortformerStateUpdater(SortformerConfig config);

  const SortformerConfig& config() const { return config_; }

  // One chunk: `chunk` holds the chunk's embeddings (left context, core, right context;
  // preEncoderDims per frame), `preds` the model's probabilities for the cache, FIFO and chunk
  // frames in that order. Throws SortformerError (insufficientPredsLength,
  // insufficientChunkLength) for arrays too short for the slices, leaving the FIFO, the cache
  // and the silence profile as they were (only the FIFO's refreshed predictions stay).
  StreamingUpdateResult streamingUpdate(SortformerStreamingState& state, std::span<const float> chunk,
                                        std::span<const float> preds, std::int64_t leftContext,
                                        std::int64_t rightContext) const;

  static std::vector<float> applySigmoid(std::span<const float> logits);

  // The steps, open for tests.
  void updateSilenceProfile(SortformerStreamingState& state, std::span<const float> embs, std::span<const float> preds,
                            std::int64_t frameCount) const;
  void compressSpkcache(SortformerStreamingState& state) const;
  std::vector<float> getLogPredScores(std::span<const float> preds, std::int64_t frameCount) const;
  void disableLowScores(std::span<const float> preds, std::vector<float>& scores, std::int64_t frameCount,
                        std::int64_t minPos) const;
  void boostTopKScores(std::vector<float>& scores, std::int64_t frameCount, std::int64_t k, float scaleFactor) const;
  TopK getTopKIndices(const std::vector<float>& scores, std::int64_t frameCount, std::int64_t k) const;

 private:
  AppLogger logger_{"SortformerStateUpdater"};
  SortformerConfig config_;
};

}  // namespace quenvox
