#pragma once

// The loaded multilingual Chatterbox model set: the four compiled bundles (prefill, stateful
// decode, flow, vocoder) with the tokenizer, the embedding tables and the built-in voice, all
// from one folder "chatterbox-multilingual" under the synthesis model cache.

#include <filesystem>
#include <memory>
#include <optional>

#include "Platform/Concurrency/CancellationToken.hpp"
#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Quenvox/Shared/Download/DownloadProgress.hpp"
#include "Quenvox/TTS/Chatterbox/Assets/ChatterboxTables.hpp"
#include "Quenvox/TTS/Chatterbox/ChatterboxConfig.hpp"
#include "Quenvox/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.hpp"

namespace quenvox {

struct ChatterboxModels {
  std::shared_ptr<platform::MLModel> prefill;
  std::shared_ptr<platform::MLModel> decode;
  std::shared_ptr<platform::MLModel> flow;
  std::shared_ptr<platform::MLModel> vocoder;
  std::shared_ptr<const ChatterboxTokenizer> tokenizer;
  std::shared_ptr<const ChatterboxTables> tables;
  std::shared_ptr<const ChatterboxTables::Voice> voice;
  std::filesystem::path repoDir;
  // The geometry the tables were checked against and the synthesizer sizes its arrays by.
  ChatterboxConfig config;

  // Finds or fetches the files under `directory` (the cache root; none means the synthesis
  // cache's "Models" folder), loads the bundles on CPU and GPU and reads the side files. A
  // bundle judged present that fails to load, or side files that fail to read, are deleted
  // and fetched once more (never in offline mode). Throws the hub's, the runtime's, the file
  // system's errors, or ChatterboxError malformedAsset.
  static ChatterboxModels load(const std::optional<std::filesystem::path>& directory = std::nullopt,
                               const DownloadProgressHandler& progressHandler = nullptr,
                               const ChatterboxConfig& config = {}, const platform::CancellationToken& token = {});
};

}  // namespace quenvox
