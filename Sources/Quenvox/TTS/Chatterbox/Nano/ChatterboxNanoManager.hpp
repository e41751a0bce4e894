#pragma once

// The public entry of the Nano family: made for one output capacity, it loads the Nano model
// set on demand (once) and speaks English text as 24 kHz mono samples, or into a WAV file.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "Quenvox/ChatterboxNanoOutputCapacity.hpp"
#include "Quenvox/Shared/Download/DownloadProgress.hpp"
#include "Quenvox/TTS/Chatterbox/Nano/ChatterboxNanoConfig.hpp"
#include "Quenvox/TTS/Chatterbox/Nano/ChatterboxNanoConstants.hpp"
#include "Quenvox/TTS/Chatterbox/Nano/ChatterboxNanoModels.hpp"

namespace quenvox {

class ChatterboxNanoManager {
 public:
  struct Audio {
    std::vector<float> samples;
    int sampleRate = ChatterboxNanoConstants::sampleRate;
  };

  // `directory` is the cache root (none: the synthesis cache's "Models" folder); `config` the
  // model geometry (the published one unless a test asks for a small one). Loads nothing.
  explicit ChatterboxNanoManager(ChatterboxNanoOutputCapacity outputCapacity = ChatterboxNanoOutputCapacity::standard,
                                 std::optional<std::filesystem::path> directory = std::nullopt,
                                 ChatterboxNanoConfig config = {});

  ChatterboxNanoOutputCapacity outputCapacity() const { return outputCapacity_; }

  // Loads the capacity's models unless loaded; the load's errors leave the manager unloaded,
  // so the next call tries again.
  void initialize(const DownloadProgressHandler& progressHandler = nullptr);
  bool isInitialized() const;

  // Initialises first when needed; passes the sampling values on unchecked. Throws the load's
  // errors or the synthesizer's; a synthesis failure keeps the models.
  Audio synthesize(std::string_view text, float temperature = ChatterboxNanoConstants::temperature,
                   int topK = ChatterboxNanoConstants::topK, float topP = ChatterboxNanoConstants::topP,
                   float repetitionPenalty = ChatterboxNanoConstants::repetitionPenalty, std::uint64_t seed = 0);
  // Synthesises first, then replaces `output` with a 16-bit WAV file of the samples through a
  // temporary file beside it, so a failed synthesis or write leaves the old file in place.
  // Throws what synthesize throws, or FileError.
  void synthesizeToFile(std::string_view text, const std::filesystem::path& output,
                        float temperature = ChatterboxNanoConstants::temperature,
                        int topK = ChatterboxNanoConstants::topK, float topP = ChatterboxNanoConstants::topP,
                        float repetitionPenalty = ChatterboxNanoConstants::repetitionPenalty, std::uint64_t seed = 0);

 private:
  std::shared_ptr<const ChatterboxNanoModels> currentModels() const;

  const ChatterboxNanoOutputCapacity outputCapacity_;
  const std::optional<std::filesystem::path> directory_;
  const ChatterboxNanoConfig config_;
  // Held only to read or replace the pointer, never across a load or a synthesis.
  mutable std::mutex lock_;
  std::shared_ptr<const ChatterboxNanoModels> models_;
};

}  // namespace quenvox
