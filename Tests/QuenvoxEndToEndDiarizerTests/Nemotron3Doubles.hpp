#pragma once

// Nemotron 3 model doubles with the real feature names and shapes. Their outputs encode the
// packed row (cache, FIFO, chunk) and the speaker, and depend on the cache and FIFO lengths,
// so a state that advances differently shows in the probabilities:
//   row signal x = tanh(0.1 (row[0] + row[1])), context c = 0.001 valid rows before the chunk
//   speaker_preds[row][s] = sigmoid(4x + (s mod 4) - 1.5 + c)
//   speaker_preds_10ms[r][s] = speaker_preds[r / 8][s] x (0.95 + 0.005 (r mod 8))
// The monolithic double's chunk embedding of encoder frame e, dimension d, is the chunk value
// e x 1024 + 2d mod 1024; the split export's projection maps input i to output i mod 512 with
// weight 0.5.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Quenvox/Diarizer/Nemotron3/Nemotron3Config.hpp"

namespace nemotron3doubles {

// What the last call handed the model.
struct CallRecord {
  std::mutex lock;
  int calls = 0;
  std::vector<float> packed, attnBias, outputMask;  // split
  int chunkLength = -1, spkcacheLength = -1, fifoLength = -1;  // monolithic
};

struct ExportOptions {
  std::shared_ptr<CallRecord> record = std::make_shared<CallRecord>();
  int extraPredRows = 0;        // rows beyond P in "speaker_preds": the runtime refuses the backing
  bool float16Preds = false;    // "speaker_preds" declared as float16
  bool withProjection = true;   // split exports: write "pre_encode_proj_t.bin"
  int silenceFloats = 512;      // values in "learnable_sil_emb.bin"
  std::optional<std::int64_t> failAfterPredictions{};  // predictions after the first N fail
};

// Writes `folder/<modelFileName>` (the double of the configuration's variant),
// "learnable_sil_emb.bin" (0.25 each) and, for the split graph, "pre_encode_proj_t.bin".
void writeExport(const std::filesystem::path& folder, const quenvox::nemotron3::Nemotron3Config& config,
                 const ExportOptions& options = {});
void writeSilence(const std::filesystem::path& folder, int floats);
void writeProjection(const std::filesystem::path& folder, std::size_t bytes = 2097152);

// A small geometry for fast tests: the `fast` preset with a 24-row cache and a 6-row FIFO.
quenvox::nemotron3::Nemotron3Config smallConfig(bool splitGraph);

// Deterministic test audio: a chirp with slow loudness changes.
std::vector<float> speechLikeAudio(std::size_t samples);

}  // namespace nemotron3doubles
