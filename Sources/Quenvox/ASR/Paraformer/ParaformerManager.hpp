#pragma once

// Mandarin transcription with the Paraformer set: the scaled waveform becomes feature frames,
// padded to an encoder bucket; the encoder rows integrate into one acoustic embedding per token
// (continuous integrate-and-fire over the CIF weights); one decoder call scores every token
// slot at once. Only the first 512 frames (30.72 s) are transcribed, and at most 128 tokens.
// Calls run one at a time.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/NeuralRuntime/MLMultiArray.hpp"
#include "Quenvox/ASR/Paraformer/ParaformerModels.hpp"
#include "Quenvox/ASR/Paraformer/ParaformerTimestamps.hpp"

namespace quenvox {

class ParaformerManager {
 public:
  explicit ParaformerManager(ParaformerModels models);
  static std::unique_ptr<ParaformerManager> load(ParaformerPrecision precision,
                                                 const DownloadProgressHandler& progressHandler = nullptr);

  // Throws ASRError::processingFailed for a missing output, or one whose shape or element type
  // cannot be read; the runtime's and the converter's errors pass on.
  std::string transcribe(const std::filesystem::path& audioURL);
  std::string transcribe(const std::vector<float>& audio);
  std::vector<TimestampedSegment> transcribeWithTimestamps(const std::filesystem::path& audioURL);
  std::vector<TimestampedSegment> transcribeWithTimestamps(const std::vector<float>& audio);

 private:
  struct Integrated {
    std::vector<std::vector<float>> rows;    // T encoder rows of 512 values
    std::vector<float> alphas;               // T weights
    std::vector<std::vector<float>> embeds;  // at most 128
  };

  Integrated integrate(const std::vector<float>& audio) const;
  std::shared_ptr<platform::MLMultiArray> runPreprocessor(const std::vector<float>& audio) const;
  std::shared_ptr<platform::MLMultiArray> runEncoder(const platform::MLMultiArray& features, std::int64_t validLen,
                                                     std::int64_t bucket) const;
  std::vector<float> runCifAlphas(const std::shared_ptr<platform::MLMultiArray>& encOut, std::int64_t validLen) const;
  std::shared_ptr<platform::MLMultiArray> runDecoder(const Integrated& integrated) const;
  // The usable pieces of the first tokenCount slots: ids of 3 or more that the vocabulary holds.
  std::vector<std::string> pieces(const platform::MLMultiArray& logits, std::int64_t tokenCount) const;

  ParaformerModels models_;
  std::mutex callLock_;  // one transcription at a time
};

}  // namespace quenvox
