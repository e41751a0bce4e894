#pragma once

// The loaded models of one unified engine: the encoder of its geometry (streaming or
// offline), the prediction network and joint, the vocabulary, the greedy decoder over them and
// the mel front end of its window. Loaded all at once: a failed load leaves nothing half
// replaced. Shared by the streaming and the offline engine.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Concurrency/CancellationToken.hpp"
#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Platform/NeuralRuntime/MLModelConfiguration.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "Quenvox/ASR/Parakeet/Unified/UnifiedConfig.hpp"
#include "Quenvox/UnifiedEncoderPrecision.hpp"
#include "Quenvox/ASR/Parakeet/Unified/UnifiedMelExtractor.hpp"
#include "Quenvox/ASR/Parakeet/Unified/UnifiedRnntDecoder.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/Shared/Download/DownloadProgress.hpp"

namespace quenvox {

struct UnifiedModels {
  std::shared_ptr<platform::MLModel> encoder;
  std::shared_ptr<platform::MLModel> decoder;
  std::shared_ptr<platform::MLModel> jointDecision;
  std::shared_ptr<const Tokenizer> tokenizer;
  std::unique_ptr<UnifiedRnntDecoder> rnntDecoder;
  std::unique_ptr<UnifiedMelExtractor> melExtractor;

  // The encoder output of one window: [1, D, T] float32 frames and how many are valid.
  struct Encoded {
    std::shared_ptr<platform::MLMultiArray> frames;
    std::int64_t validFrames = 0;
  };

  // Loads from `folder`: the encoder bundle `encoderFile` (8-bit encoders never on all compute
  // units: "all" becomes the CPU and Neural Engine), the prediction network and joint on the
  // CPU, then "vocab.json"; builds the decoder and a mel front end for windows of
  // `melWindowSamples`. Errors of the runtime, the vocabulary and the allocations are thrown.
  static UnifiedModels load(const std::filesystem::path& folder, const std::string& encoderFile,
                            UnifiedEncoderPrecision precision, const platform::MLModelConfiguration& configuration,
                            const UnifiedConfig& config, std::int64_t melWindowSamples, const AppLogger& logger);

  // The configuration engines use when their caller gives none: CPU and Neural Engine, with
  // low-precision accumulation on the GPU.
  static platform::MLModelConfiguration defaultConfiguration();
  // `<base>/parakeet-unified-en-0.6b`, the base being the default models root without one.
  static std::filesystem::path modelsRoot(const std::optional<std::filesystem::path>& baseFolder);
  static std::filesystem::path modelFolder(const std::optional<std::filesystem::path>& baseFolder);
  // Makes sure the encoder bundle, the prediction network, the joint and the vocabulary are in
  // the model folder (fetching the missing ones with the hub's `variant`) and runs `load` on
  // the folder; a cached copy that fails to load is deleted and fetched once more (not in
  // offline mode). The hub's and the load's errors are thrown; a cancelled token ends the
  // fetch with platform::CancellationError.
  static void loadWithRecovery(const std::optional<std::filesystem::path>& baseFolder, const std::string& encoderFile,
                               const std::optional<std::string>& variant,
                               const DownloadProgressHandler& progressHandler,
                               const std::function<void(const std::filesystem::path& folder)>& load,
                               const platform::CancellationToken& cancellation = {});

  // Runs the encoder over one window's features. A missing output is
  // ASRError::processingFailed("Unified encoder failed to produce output"); the runtime's
  // errors are thrown unchanged.
  Encoded encode(const UnifiedMelExtractor::Features& features) const;
};

}  // namespace quenvox
