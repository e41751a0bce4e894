#pragma once

// The loaded SenseVoice set: a preprocessor (audio to feature frames), a CTC encoder of one
// precision and the token vocabulary; read-only and shareable. The static operations find,
// fetch and load it from the model cache folder "sensevoice-small".

#include <filesystem>
#include <memory>

#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Quenvox/ASR/SenseVoice/SenseVoiceEncoderPrecision.hpp"
#include "Quenvox/ASR/Shared/TokenVocabulary.hpp"
#include "Quenvox/Shared/Download/DownloadProgress.hpp"

namespace quenvox {

struct SenseVoiceModels {
  std::shared_ptr<platform::MLModel> preprocessor;
  std::shared_ptr<platform::MLModel> encoder;
  TokenVocabulary vocabulary;

  // Loading with recovery from the models root: missing files are fetched, and a cached copy
  // that fails to load is deleted and fetched once more (never in offline mode). Throws the
  // hub's errors and those of load().
  static SenseVoiceModels downloadAndLoad(SenseVoiceEncoderPrecision precision,
                                          const DownloadProgressHandler& progressHandler = nullptr);
  // The model folder, fetched from the hub unless every file of the precision is ready there;
  // `force` deletes the folder first and fetches everything.
  static std::filesystem::path download(SenseVoiceEncoderPrecision precision, bool force = false,
                                        const DownloadProgressHandler& progressHandler = nullptr);
  // Loads the preprocessor (CPU only), the encoder of the precision (fp32 on all compute units,
  // the others on the CPU and Neural Engine) and "vocab.json". A bundle is taken compiled, or
  // compiled from its ".mlpackage"; neither is ASRError::processingFailed("SenseVoice model not
  // found: <name>"). An unreadable vocabulary throws the file error; one that is neither an
  // array nor an object of pieces is ASRError::processingFailed. The runtime's errors propagate.
  static SenseVoiceModels load(const std::filesystem::path& folder, SenseVoiceEncoderPrecision precision);
  // Whether every file of the precision is ready in the folder (bundles complete, nothing
  // left partial).
  static bool modelsExist(const std::filesystem::path& folder, SenseVoiceEncoderPrecision precision);
  // "<application support>/Quenvox/Models", in the temporary folder when there is none.
  static std::filesystem::path modelsRoot();
};

}  // namespace quenvox
