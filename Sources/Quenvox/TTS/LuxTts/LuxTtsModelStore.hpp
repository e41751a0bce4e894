#pragma once

// The loaded LuxTTS models of one variant: the text encoder, the flow decoder and the
// tokenizer load together; each vocoder loads the first time its length bucket is asked for
// and stays until unload(). The encoder and decoder run on CPU and Neural Engine for the "ane"
// variant, CPU and GPU otherwise; the vocoders on CPU and GPU; a caller's choice overrides
// both. Thread-safe; loads run outside the lock, so a bucket asked for twice at once may load
// twice (the later one is kept).

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Platform/NeuralRuntime/MLModelConfiguration.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/Shared/Download/DownloadProgress.hpp"
#include "Quenvox/TTS/LuxTts/LuxTtsTokenizer.hpp"

namespace quenvox {

class LuxTtsModelStore {
 public:
  using Model = std::shared_ptr<platform::MLModel>;

  LuxTtsModelStore(std::optional<std::filesystem::path> directory, std::string variant,
                   std::optional<platform::MLComputeUnits> computeUnitsOverride = std::nullopt);

  // Ensures the variant's files and loads the encoder, the decoder and the tokenizer, unless
  // the encoder is loaded. Throws LuxTtsError (downloadFailed, modelFileNotFound,
  // corruptedModel, tokenizerFailed) or the file system's error; what loaded before a failure
  // stays.
  void loadIfNeeded(const DownloadProgressHandler& progressHandler = nullptr);

  // LuxTtsError::notInitialized when not loaded.
  Model textEncoder() const;
  Model fmDecoder() const;
  std::shared_ptr<const LuxTtsTokenizer> tokenizer() const;

  // Bucket 282 is "Vocoder282"; any other bucket loads "Vocoder555" and keeps it under its own
  // key. LuxTtsError::notInitialized before the files were located.
  Model vocoder(int bucket);

  // Forgets every model and the tokenizer; the located folder stays.
  void unload();

  // The compute units of the encoder and decoder, and of the vocoders.
  platform::MLComputeUnits stageUnits() const;
  platform::MLComputeUnits vocoderUnits() const;
  const std::string& variant() const { return variant_; }

 private:
  Model loadModel(const std::filesystem::path& repoDir, const std::string& fileName, platform::MLComputeUnits units) const;

  AppLogger logger_;
  std::optional<std::filesystem::path> directory_;
  std::optional<platform::MLComputeUnits> computeUnitsOverride_;
  std::string variant_;

  mutable std::mutex lock_;
  std::optional<std::filesystem::path> repoDirectory_;
  Model textEncoder_, fmDecoder_;
  std::map<int, Model> vocoders_;
  std::shared_ptr<const LuxTtsTokenizer> tokenizer_;
};

}  // namespace quenvox
