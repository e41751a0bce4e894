#pragma once

// The loaded Nano model set: the four compiled bundles of one output capacity (prefill,
// stateful decode, flow, vocoder) with the tokenizer, the two embedding tables and the
// default voice, all from the folder "chatterbox-nano" under the synthesis model cache. Both
// capacities share the folder.

#include <filesystem>
#include <memory>
#include <optional>

#include "Platform/Concurrency/CancellationToken.hpp"
#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Quenvox/ChatterboxNanoOutputCapacity.hpp"
#include "Quenvox/Shared/Download/DownloadProgress.hpp"
#include "Quenvox/TTS/Chatterbox/Assets/ChatterboxTables.hpp"
#include "Quenvox/TTS/Chatterbox/Nano/ChatterboxNanoConfig.hpp"
#include "Quenvox/TTS/Chatterbox/Nano/ChatterboxNanoTokenizer.hpp"

namespace quenvox {

struct ChatterboxNanoModels {
  std::shared_ptr<platform::MLModel> prefill;
  std::shared_ptr<platform::MLModel> decode;
  std::shared_ptr<platform::MLModel> flow;
  std::shared_ptr<platform::MLModel> vocoder;
  ChatterboxNanoOutputCapacity capacity = ChatterboxNanoOutputCapacity::standard;
  std::shared_ptr<const ChatterboxNanoTokenizer> tokenizer;
  std::shared_ptr<const ChatterboxTables::Nano> tables;
  std::shared_ptr<const ChatterboxTables::Voice> voice;
  std::filesystem::path repoDir;
  ChatterboxNanoConfig config;

  // Finds or fetches the capacity's files under `directory` (the cache root; none means the
  // synthesis cache's "Models" folder; the extended capacity downloads with the variant
  // "extended"), loads the bundles on CPU and GPU and reads and checks the side files. A
  // bundle judged present that fails to load, or side files that fail to read, are deleted
  // and fetched once more (never in offline mode). Throws the hub's, the runtime's, the file
  // system's errors, or ChatterboxError malformedAsset.
  static ChatterboxNanoModels load(const std::optional<std::filesystem::path>& directory = std::nullopt,
                                   ChatterboxNanoOutputCapacity capacity = ChatterboxNanoOutputCapacity::standard,
                                   const DownloadProgressHandler& progressHandler = nullptr,
                                   const ChatterboxNanoConfig& config = {},
                                   const platform::CancellationToken& token = {});
  // The checks of the loaded tables and voice: "tables dimensions mismatch" or "voice
  // dimensions mismatch".
  static void validate(const ChatterboxTables::Nano& tables, const ChatterboxTables::Voice& voice,
                       const ChatterboxNanoConfig& config);
};

}  // namespace quenvox
