#pragma once

// Doubles of the four multilingual Chatterbox models in the small test geometry, written as
// bundles with the real file and feature names. A shared script decides what they answer:
// the token the conditional logits favour at each step (by "cur_len") and the text column
// the alignment peaks on, which may walk, jump back or repeat. What they were given is
// recorded for the tests to look at.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "Platform/NeuralRuntime/FunctionBackend.hpp"
#include "Platform/NeuralRuntime/MLMultiArray.hpp"
#include "Quenvox/TTS/Chatterbox/ChatterboxConfig.hpp"
#include "Quenvox/TTS/Chatterbox/Pipeline/ChatterboxFlowStage.hpp"

namespace chatterboxtest {

struct ModelScript {
  // Step 0 is the prefill's answer, step k + 1 that of decode prediction k.
  std::function<int(int step)> tokenAt = [](int step) { return 100 + step; };
  // The text column (from the conditioning's end) the alignment peaks on at a step.
  std::function<int(int step)> peakAt = [](int step) { return step; };
  int textStart = 34;   // rows of the voice's conditioning
  float peakLogit = 60;  // the favoured token's conditional logit; all others 0
  // Samples the vocoder returns (all 480 per bucket frame when negative).
  std::int64_t audioSamples = -1;
  // Left out of the outputs, for the missing-output paths.
  bool prefillWithoutKv = false;
  bool decodeWithoutAlign = false;
  bool flowWithoutMel = false;
  bool vocoderWithoutAudio = false;

  // What the doubles saw, guarded by `lock`.
  struct Seen {
    std::vector<float> prefillEmbeds;
    int inputLen = -1;
    std::vector<int> curLens;
    std::vector<std::vector<float>> stepEmbeds;  // both rows, per decode step
    bool stateSeeded = true;                     // every decode step found the prefill's caches
    std::vector<std::int32_t> flowTokens;
    int tokenLen = -1, promptLen = -1;
    std::vector<float> z;
    std::vector<float> vocoderMel;
    std::vector<float> phases;
    std::vector<float> noiseHead;  // the first 16 noise values
    int flowCalls = 0, vocoderCalls = 0;
  } seen;
  std::mutex lock;
};

// Writes the four bundles into `folder`, answering as `script` says.
void writeModelDoubles(const std::filesystem::path& folder, const quenvox::ChatterboxConfig& config,
                       std::shared_ptr<ModelScript> script);

// The flow and vocoder doubles alone, under the given bundle names and windows; the Nano
// family's tests pair them with doubles of its own transformer.
void writeFlowDoubles(const std::filesystem::path& folder, std::string_view flowFile, std::string_view vocoderFile,
                      const quenvox::ChatterboxFlowStage::Geometry& geometry, std::shared_ptr<ModelScript> script);

// What the transformer doubles of both families record and answer alike. The prefill's input
// embeddings and length:
void recordPrefill(ModelScript& script, const platform::FunctionModelCall& call);
// The prefill's key or value cache of `shape` in `dataType` (float32 or float16), element i
// holding (i % 64) / 4.
std::shared_ptr<platform::MLMultiArray> prefillCache(const std::vector<std::int64_t>& shape,
                                                     platform::MLMultiArrayDataType dataType);
// A decode step's "cur_len" and embeddings, and whether the last of `layerCount` layers'
// float16 value state still holds the prefill's cache; returns the step (1 for the first).
int recordDecodeStep(ModelScript& script, const platform::FunctionModelCall& call, int layerCount,
                     std::int64_t layerElements);

// A whole model folder: the bundles, the tables, the default voice (34 conditioning rows,
// `promptTokens` prompt tokens) and the tokenizer.
void writeModelFolder(const std::filesystem::path& folder, const quenvox::ChatterboxConfig& config,
                      std::shared_ptr<ModelScript> script, int promptTokens = 3);

// The small geometry with smaller flow and vocoder buckets (100 tokens, 200 frames), so a
// synthesis makes 864,000 noise values instead of 4,320,000.
quenvox::ChatterboxConfig quickConfig();

}  // namespace chatterboxtest
