#pragma once

// Transcription with a loaded Canary set. Audio up to 15 s is one window; longer audio runs in
// 15 s windows 12 s apart whose token streams join by overlap. Each window runs the
// preprocessor and encoder once, then decoder and projection once per token, greedily, from
// the prompt until the end token or the decoder's sequence length. Calls run one at a time.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/NeuralRuntime/MLMultiArray.hpp"
#include "Quenvox/ASR/Canary/CanaryModels.hpp"
#include "Quenvox/Shared/Download/DownloadProgress.hpp"

namespace quenvox {

class CanaryManager {
 public:
  CanaryManager(CanaryModels models, std::vector<std::int32_t> prompt);

  // Fetches (repairing a damaged cached set once, never offline) and loads the precision's
  // set, with the English transcription prompt.
  static std::unique_ptr<CanaryManager> load(CanaryPrecision precision,
                                             const DownloadProgressHandler& progressHandler = nullptr);

  // The file read whole and converted to 16 kHz mono; the converter's errors pass on.
  std::string transcribe(const std::filesystem::path& audioURL);
  // 16 kHz mono samples. Throws ASRError::processingFailed for a missing or misshapen model
  // output; the runtime's errors pass on.
  std::string transcribe(const std::vector<float>& audio);

  // Pieces joined, "▁" made a space, trimmed, "<|...|>" tags removed, trimmed again.
  std::string detokenize(const std::vector<std::int64_t>& tokens) const;

 private:
  struct DecoderContext {
    std::shared_ptr<platform::MLMultiArray> embeddings;  // f32 [1, 188, 1024]
    std::shared_ptr<platform::MLMultiArray> encoderMask;  // f32 [1, 188]
  };

  std::vector<std::int64_t> transcribeWindow(const float* samples, std::int64_t count) const;
  // The mel features and their valid frame count.
  std::pair<std::shared_ptr<platform::MLMultiArray>, std::int64_t> runPreprocessor(const float* samples,
                                                                                   std::int64_t count) const;
  // The encoder output and its valid frame count.
  std::pair<std::shared_ptr<platform::MLMultiArray>, std::int64_t> runEncoder(
      const std::shared_ptr<platform::MLMultiArray>& mel, std::int64_t melLength) const;
  static DecoderContext makeDecoderContext(const std::shared_ptr<platform::MLMultiArray>& encoder,
                                           std::int64_t encoderLength);
  std::vector<std::int64_t> greedyDecode(const DecoderContext& context) const;
  std::int64_t decoderSequenceLength() const;

  CanaryModels models_;
  std::vector<std::int32_t> prompt_;
  std::mutex callLock_;  // one transcription at a time
};

}  // namespace quenvox
