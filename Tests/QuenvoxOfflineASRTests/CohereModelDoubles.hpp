#pragma once

// Doubles of the Cohere encoder and cache-external decoder with the real feature names, shapes
// and element types:
//
//   - the encoder records "feature_length" and answers "hidden_states" [1, S, 4];
//   - the decoder echoes its caches: "k_cache_<i>_out" is the input cache with the fed token
//     written at [0, 0, position, 0], "v_cache_<i>_out" likewise with position + 1, so each run
//     sees in its input caches what the runs before it wrote; it records per run the fed token,
//     the position, the tokens found in k_cache_0 and v_cache_7, and both masks; its logits
//     [1, vocabulary] put the script's token first (the end token when the script is done).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Platform/NeuralRuntime/MLMultiArrayDataType.hpp"
#include "Quenvox/ASR/Cohere/CoherePipeline.hpp"
#include "Support/CallLog.hpp"

namespace coheretest {

inline constexpr std::int64_t vocabularySize = 64;

struct DecoderRun {
  std::int64_t token = 0;
  std::int64_t position = 0;
  std::vector<std::int64_t> keyCacheTokens;    // k_cache_0 positions 0..position-1
  std::vector<std::int64_t> valueCachePositions;  // v_cache_7 positions 0..position-1
  std::vector<float> selfMask;
  std::vector<float> crossMask;
  platform::MLMultiArrayDataType cacheType = platform::MLMultiArrayDataType::float16;
  const void* keyCacheIn = nullptr;   // the memory of the "k_cache_3" input
  const void* keyCacheOut = nullptr;  // and of the "k_cache_3_out" output
};

struct CohereProbe {
  testsupport::CallLog<std::int64_t> featureLengths;  // "feature_length" of each encoder run
  testsupport::CallLog<DecoderRun> runs;
  void clear() {
    featureLengths.clear();
    runs.clear();
  }
};

struct CohereDoubleOptions {
  std::int64_t encoderSequence = 438;
  // The token chosen after the run at `position` (the end token 3 when it gives nothing).
  std::function<std::int64_t(std::int64_t position)> script = [](std::int64_t) { return 3; };
  platform::MLMultiArrayDataType cacheType = platform::MLMultiArrayDataType::float16;
  bool declareCacheType = true;  // false: "k_cache_0" is declared as a number, not an array
  bool declareKeyCache = true;
  std::set<std::string> omittedOutputs{};
  std::shared_ptr<CohereProbe> probe = std::make_shared<CohereProbe>();
};

// Writes "cohere_encoder.mlmodelc" and the variant's decoder into `folder`.
void writeCohereModels(const std::filesystem::path& folder, quenvox::CoherePipeline::DecoderVariant variant,
                       const CohereDoubleOptions& options);
void writeCohereVocabulary(const std::filesystem::path& folder, const std::string& json);

}  // namespace coheretest
