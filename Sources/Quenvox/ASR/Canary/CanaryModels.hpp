#pragma once

// The loaded Canary set: preprocessor, encoder and decoder of one precision, projection and the
// vocabulary; read-only and shareable (copies share the models). The static operations find,
// fetch and load it from the model folder "canary-1b-v2" under the models root; sets of
// different precisions share that folder.

#include <filesystem>
#include <memory>

#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "Quenvox/CanaryPrecision.hpp"
#include "Quenvox/Shared/Download/DownloadProgress.hpp"

namespace quenvox {

struct CanaryModels {
  std::shared_ptr<platform::MLModel> preprocessor;
  std::shared_ptr<platform::MLModel> encoder;
  std::shared_ptr<platform::MLModel> decoder;
  std::shared_ptr<platform::MLModel> projection;
  std::shared_ptr<const Tokenizer> tokenizer;

  // The model folder, fetched from the hub unless every file of the precision is ready there
  // (then the progress handler is never called); `force` first deletes the whole folder, every
  // precision's files included. The hub's errors pass on.
  static std::filesystem::path download(CanaryPrecision precision, bool force = false,
                                        const DownloadProgressHandler& progressHandler = nullptr);
  // Loads "Preprocessor" (CPU only), the precision's encoder and decoder (CPU only for int8,
  // else CPU and Neural Engine), "Projection" (CPU and Neural Engine) and "vocab.json". A
  // bundle is taken compiled, or compiled from its ".mlpackage" on every load; neither is
  // ASRError::processingFailed("Canary model not found: <name>"). The runtime's and the
  // tokenizer's errors pass on.
  static CanaryModels load(const std::filesystem::path& folder, CanaryPrecision precision);
  // Fetches what is missing, then loads; a cached set that fails to load is deleted and
  // fetched once more (never in offline mode).
  static CanaryModels downloadAndLoad(CanaryPrecision precision,
                                      const DownloadProgressHandler& progressHandler = nullptr);
  // Whether every file of the precision is ready in the folder: bundles complete (their core
  // data present), nothing left partial.
  static bool modelsExist(const std::filesystem::path& folder, CanaryPrecision precision);
  // "<data folder>/Quenvox/Models", in the temporary folder when there is none.
  static std::filesystem::path modelsRoot();
  static std::filesystem::path modelFolder();
};

}  // namespace quenvox
