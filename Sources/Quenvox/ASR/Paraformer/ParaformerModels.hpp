#pragma once

// The loaded Paraformer set: preprocessor, encoder and decoder of one precision, the CIF
// weight model and the vocabulary; read-only and shareable. The static operations find, fetch
// and load it from the model folder "paraformer-large-zh" under the models root (the hub
// fetches both precisions into it).

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Quenvox/ASR/Paraformer/ParaformerConfig.hpp"
#include "Quenvox/ASR/Shared/TokenVocabulary.hpp"
#include "Quenvox/Shared/Download/DownloadProgress.hpp"

namespace quenvox {

struct ParaformerModels {
  std::shared_ptr<platform::MLModel> preprocessor;
  std::shared_ptr<platform::MLModel> encoder;
  std::shared_ptr<platform::MLModel> cifAlphas;
  std::shared_ptr<platform::MLModel> decoder;
  TokenVocabulary vocabulary;

  // Fetches what is missing and loads; a cached set that fails to load is deleted and fetched
  // once more (never in offline mode).
  static ParaformerModels downloadAndLoad(ParaformerPrecision precision,
                                          const DownloadProgressHandler& progressHandler = nullptr);
  // The model folder, fetched from the hub unless every file of the precision is ready there;
  // `force` deletes the folder first.
  static std::filesystem::path download(ParaformerPrecision precision, bool force = false,
                                        const DownloadProgressHandler& progressHandler = nullptr);
  // The preprocessor on the CPU, the other three on CPU and Neural Engine; each bundle
  // compiled, or compiled from its package; neither is ASRError::processingFailed("Paraformer
  // model not found: <name>"). "vocab.json" is an array of pieces or an object of decimal ids;
  // anything else is ASRError::processingFailed("Failed to parse vocab.json (expected array or
  // dict)"); an unreadable file throws the file error.
  static ParaformerModels load(const std::filesystem::path& folder, ParaformerPrecision precision);
  static bool modelsExist(const std::filesystem::path& folder, ParaformerPrecision precision);
  static std::set<std::string> requiredFiles(ParaformerPrecision precision);
  static std::filesystem::path modelsRoot();
  static std::filesystem::path modelFolder();
};

}  // namespace quenvox
