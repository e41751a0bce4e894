#pragma once

// The public entry of multilingual Chatterbox synthesis: loads the model set once (lazily on
// the first synthesis when nobody initialised it) and speaks text in one of 18 languages as
// 24 kHz mono samples.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "Quenvox/Shared/Download/DownloadProgress.hpp"
#include "Quenvox/TTS/Chatterbox/ChatterboxConfig.hpp"
#include "Quenvox/TTS/Chatterbox/ChatterboxConstants.hpp"
#include "Quenvox/TTS/Chatterbox/ChatterboxModels.hpp"

namespace quenvox {

class ChatterboxManager {
 public:
  struct Audio {
    std::vector<float> samples;
    int sampleRate = ChatterboxConstants::sampleRate;
  };

  // `directory` is the cache root (none: the synthesis cache's "Models" folder); `config` the
  // model geometry (the published one unless a test asks for a small one).
  explicit ChatterboxManager(std::optional<std::filesystem::path> directory = std::nullopt,
                             ChatterboxConfig config = {});

  // Loads the models unless loaded; the load's errors leave the manager without models.
  void initialize(const DownloadProgressHandler& progressHandler = nullptr);
  bool isInitialized() const;

  // Initialises first when needed. Throws the load's errors, or the synthesizer's.
  Audio synthesize(std::string_view text, std::string_view language = ChatterboxConstants::defaultLanguage,
                   float cfgWeight = ChatterboxConstants::cfgWeight, float temperature = ChatterboxConstants::temperature,
                   float repetitionPenalty = ChatterboxConstants::repetitionPenalty,
                   float minP = ChatterboxConstants::minP, float topP = ChatterboxConstants::topP, std::uint64_t seed = 0);

 private:
  std::shared_ptr<const ChatterboxModels> currentModels() const;

  const std::optional<std::filesystem::path> directory_;
  const ChatterboxConfig config_;
  // Held only to read or replace the pointer, never across a load or a synthesis.
  mutable std::mutex lock_;
  std::shared_ptr<const ChatterboxModels> models_;
};

}  // namespace quenvox
