#pragma once

// Doubles of the three NeuTTS models over a small geometry, a byte-level tokenizer file and the
// speaker samples. The decode double answers the scores a script gives per step, and checks
// that its state was seeded from the prefill's caches.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Quenvox/TTS/NeuTts/NeuTtsConfig.hpp"

namespace neuttstest {

// Token ids of the fixture tokenizer: bytes 0...255 by their byte character, then these.
inline constexpr std::int32_t textStart = 300, textEnd = 301, speechStart = 302, speechEnd = 303, happy = 304,
                              speech0 = 320;
inline constexpr std::int32_t vocabularySize = speech0 + 64;

quenvox::NeuTtsConfig smallConfig();

struct Script {
  // Scores of decode step `step` (0 for the prefill's "logits_last").
  std::function<std::vector<float>(int step)> logitsAt;
  std::mutex lock;
  std::vector<std::int32_t> positions;  // "cur_len" of every decode call of the last synthesis
  std::vector<std::int32_t> tokens;     // "input_ids" of every decode call of the last synthesis
  std::vector<std::int32_t> prompt;     // the prefill's ids, up to "input_len"
  std::vector<std::int32_t> codes;      // what the codec received
  int unseededStates = 0;               // decode calls whose state did not hold the prefill's caches
};

// Scores that make `token` the clear favourite.
std::vector<float> favouring(std::int32_t token);

// The fixture "tokenizer.json" (byte vocabulary, two merges, the special tokens).
std::string tokenizerJson();
// Writes the three bundles, the tokenizer and the four speaker samples into `folder`.
void writeModelFolder(const std::filesystem::path& folder, std::shared_ptr<Script> script,
                      const quenvox::NeuTtsConfig& config = smallConfig());

}  // namespace neuttstest
