#pragma once

// Doubles of the four Supertonic-3 models and the side files of a model folder. The duration
// predictor answers `secondsPerScalar` per id of text, the text encoder gives a float16
// embedding that the vector estimator checks it receives unconverted, the vector estimator
// adds 1 to every frame of the item, and the vocoder repeats each latent frame's first channel
// for a frame's worth of samples.

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Quenvox/TTS/Supertonic3/Assets/Supertonic3VoiceStyle.hpp"

namespace supertonic3test {

struct Script {
  float secondsPerScalar = 0.01f;
  std::optional<float> fixedDuration;  // replaces the per-scalar answer
  std::optional<std::int64_t> denoisedCount;  // a vector estimator answer of the wrong size

  std::mutex lock;
  std::vector<float> currentSteps;   // every "current_step" seen
  std::vector<float> totalSteps;     // every "total_step" seen
  std::vector<std::int64_t> paddedLengths;  // P of every vector estimator call
  std::vector<std::int64_t> vocoderLengths;  // L of every vocoder call
  std::vector<std::vector<std::int64_t>> styleTtlShapes;
  int textEmbMismatches = 0;  // embeddings that did not arrive as the encoder gave them
  int durationCalls = 0;
};

// Text embedding element i of the double's encoder.
float supertonic3EmbeddingValue(std::int64_t i);

// Writes the four models (every vector-estimator variant) into `folder` with "tts.json"
// (`ttsJson`, the defaults when empty) and an identity "unicode_indexer.json" of 4096 entries.
void writeModelFolder(const std::filesystem::path& folder, std::shared_ptr<Script> script,
                      const std::string& ttsJson = "");
// Writes "voice_styles/<name>.json" with the given dims, the values filling them.
std::filesystem::path writeVoiceStyle(const std::filesystem::path& folder, const std::string& name,
                                      std::vector<std::int64_t> ttlDims = {1, 50, 256},
                                      std::vector<std::int64_t> dpDims = {1, 8, 16});
// The JSON text of a style file with those dims.
std::string voiceStyleJson(const std::vector<std::int64_t>& ttlDims, const std::vector<std::int64_t>& dpDims);
quenvox::Supertonic3VoiceStyle quickStyle();

// A seeded uniform generator for repeatable noise.
std::function<float()> seededUniform(std::uint64_t seed);

}  // namespace supertonic3test
