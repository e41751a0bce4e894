#pragma once

// Doubles of the offline diarizer's four models, keyed to synthetic voices: a recording is
// constant runs of sample values, and value k x voiceLevel is voice k (0 is silence).
//
// - Segmentation: per frame, the voice of the frame's first sample becomes the powerset class
//   of local speaker (voice - 1) alone, as scores 0 with 5 for the winner.
// - FBank: the audio passed through as "fbank_features" [1, 1, samples].
// - Embedding: per weight frame, the voice under it, weighted by the mask; the embedding is the
//   weighted histogram of voices spread over 256 values (voice k adds to values 8k .. 8k+7).
// - PldaRho: rho[j] = e[2j] + e[2j + 1], a fixed linear map.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/NeuralRuntime/MLModel.hpp"

namespace offlinetest {

inline constexpr float voiceLevel = 0.25f;

struct DoubleCounters {
  std::atomic<int> segmentation{0};
  std::atomic<int> fbank{0};
  std::atomic<int> embedding{0};
  std::atomic<int> plda{0};
  std::atomic<int> pldaRows{0};
};

struct DoubleOptions {
  std::int64_t framesPerWindow = 50;  // segmentation frames per window
  std::int64_t classes = 8;
  std::int64_t weightFrames = 50;     // the embedding model's weight length
  bool segmentationRank2 = false;     // answer [frames, classes] whatever the batch
  std::optional<std::int64_t> rhoValues{};  // a "rho" of another size
  std::optional<std::string> pldaFailure{};     // every PLDA prediction fails
  std::optional<std::string> embeddingFailure{};  // every embedding prediction fails
  bool segmentationWarmupFails = false;  // a one-window call of silence fails
};

// Writes the four bundles into `folder` (as "Segmentation.mlmodelc" and so on).
void writeOfflineDoubles(const std::filesystem::path& folder, const std::shared_ptr<DoubleCounters>& counters,
                         const DoubleOptions& options = {});

// The voice of a sample value (0 for silence).
int voiceOf(float sample);
// The samples of voice runs: (voice, seconds) pairs at 16 kHz.
std::vector<float> scriptedVoices(const std::vector<std::pair<int, double>>& runs);

}  // namespace offlinetest
