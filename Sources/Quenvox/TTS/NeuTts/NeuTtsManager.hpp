#pragma once

// The public entry of the NeuTTS family: loads the model set once (on initialize() or the
// first synthesis) and keeps it for its whole life; speaks text with a preset speaker and
// emotion at 24 kHz.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/TTS/NeuTts/NeuTtsConfig.hpp"
#include "Quenvox/TTS/NeuTts/NeuTtsModels.hpp"

namespace quenvox {

class NeuTtsManager {
 public:
  struct Audio {
    std::vector<float> samples;  // mono
    int sampleRate = NeuTtsConstants::sampleRate;
  };

  // `directory` replaces the default cache root; `config` the real models' geometry.
  explicit NeuTtsManager(std::optional<std::filesystem::path> directory = std::nullopt, NeuTtsConfig config = {});

  void initialize(const DownloadProgressHandler& progressHandler = nullptr);
  Audio synthesize(const std::string& text, const std::string& speaker = std::string(NeuTtsConstants::defaultSpeaker),
                   const std::string& emotion = std::string(NeuTtsConstants::defaultEmotion),
                   float temperature = NeuTtsConstants::temperature, int topK = NeuTtsConstants::topK,
                   std::uint64_t seed = 0);
  bool isInitialized() const;

 private:
  AppLogger logger_{"NeuTtsManager"};
  const std::optional<std::filesystem::path> directory_;
  const NeuTtsConfig config_;
  mutable std::mutex lock_;
  std::optional<NeuTtsModels> models_;
};

}  // namespace quenvox
