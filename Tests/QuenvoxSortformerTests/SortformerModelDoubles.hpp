#pragma once

// Stand-ins for the Sortformer networks. The streaming double reads the speaker from the
// audio: each output frame averages its eight mel frames, and the loudest band names the
// speaker (tones of 300, 1000, 2500 and 5000 Hz stand for slots 0 to 3; silence for none).
// Cache and FIFO frames get back the probabilities the double wrote into their embeddings, so
// the memories round-trip. The offline double does the same per window, with a permutation of
// the slots per window to test the stitcher.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Quenvox/Diarizer/Sortformer/SortformerConfig.hpp"

namespace quenvox::sortformertest {

// One tone per slot; silence (zeros) between.
inline constexpr float toneHz[4] = {300.0f, 1000.0f, 2500.0f, 5000.0f};

struct ScriptedSpan {
  int speaker;
  double start, end;  // seconds
};
// Mono samples at the rate: each span a tone of its speaker at amplitude 0.5.
std::vector<float> scriptedAudio(const std::vector<ScriptedSpan>& script, double seconds, double sampleRate);

// The probabilities of one output frame from its mel frames (frame-major, 128 bands).
std::vector<float> framePredictions(const float* melFrames, std::int64_t count);

struct StreamingCall {
  std::int64_t chunkLength, spkcacheLength, fifoLength;
};

struct StreamingDoubleOptions {
  bool olderOutputNames = false;      // "speaker_preds", "chunk_pre_encoder_embs", "..._lengths"
  bool float16Embeddings = false;     // "chunk_pre_encoder_embs_out" as float16
  bool emptyLengths = false;          // the lengths output holds no element
  std::int64_t missingPredictionFrames = 0;  // predictions this many frames short
  std::optional<std::int64_t> failAtCall{};  // this call (from 1) throws
  std::shared_ptr<std::vector<StreamingCall>> calls = std::make_shared<std::vector<StreamingCall>>();
};

// A streaming bundle for the configuration's geometry, in `folder`.
std::filesystem::path writeStreamingDouble(const std::filesystem::path& folder, const SortformerConfig& config,
                                           const StreamingDoubleOptions& options = {});

struct OfflineDoubleOptions {
  // Per window (in order), the window slot each true speaker is written to; identity after.
  std::vector<std::vector<int>> permutations;
  std::int64_t missingFrames = 0;  // output this many frames short
  std::shared_ptr<std::vector<std::int64_t>> melLengths = std::make_shared<std::vector<std::int64_t>>();
};
std::filesystem::path writeOfflineDouble(const std::filesystem::path& folder, const OfflineDoubleOptions& options = {});

}  // namespace quenvox::sortformertest
