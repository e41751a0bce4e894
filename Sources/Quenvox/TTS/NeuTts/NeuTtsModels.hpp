#pragma once

// The loaded NeuTTS model set: prefill, stateful decode and codec bundles, the tokenizer and
// the model folder with the speaker samples.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Quenvox/Shared/Download/DownloadProgress.hpp"
#include "Quenvox/TTS/NeuTts/NeuTtsConfig.hpp"
#include "Quenvox/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"

namespace quenvox {

struct NeuTtsModels {
  std::shared_ptr<platform::MLModel> prefill;
  std::shared_ptr<platform::MLModel> decode;
  std::shared_ptr<platform::MLModel> codec;
  std::shared_ptr<const NeuTtsBpeTokenizer> tokenizer;
  std::filesystem::path repoDir;  // holds "samples/<speaker>.json"
  NeuTtsConfig config{};
  // Fetches one speaker sample again (replacing the cached file); set by load().
  std::function<void(const std::string& speaker)> refetchSpeaker{};

  // Makes sure every file is in `<root>/neutts-2e` (root: `directory`, else the synthesis
  // cache's "Models"): the repository download when anything is missing, then each missing
  // speaker sample alone, checked before it is kept. Loads the prefill on all compute units,
  // the decode model on CPU and GPU, the codec on CPU and Neural Engine, and the tokenizer.
  static NeuTtsModels load(const std::optional<std::filesystem::path>& directory = std::nullopt,
                           const DownloadProgressHandler& progressHandler = nullptr, NeuTtsConfig config = {});

  // Fetches "samples/<speaker>.json" from the hub into the folder; the body must be a valid
  // speaker sample before it replaces anything. Throws AssetDownloader::Error for a status other
  // than 2xx, NeuTtsPromptError::malformedSpeakerReference for a body that is no sample.
  static void fetchSpeakerReference(const std::filesystem::path& repoDir, const std::string& speaker);
};

}  // namespace quenvox
