#pragma once

#include <filesystem>
#include <mutex>
#include <vector>

#include "Quenvox/Speaker/CampPlusModels.hpp"

namespace quenvox {

// A unit-length 192-value CAM++ voice print of any 16 kHz mono audio. Calls on one embedder run
// one at a time.
class CampPlusEmbedder {
 public:
  static constexpr std::size_t embeddingDim = 192;

  explicit CampPlusEmbedder(CampPlusModels models) : models_(std::move(models)) {}

  static CampPlusEmbedder load(const DownloadProgressHandler& progressHandler = nullptr,
                               const platform::CancellationToken& token = {});

  // Samples nominally in [-1, 1], fed to the preprocessor scaled by 32768. Throws
  // ASRError::processingFailed for a missing output, and the runtime's errors.
  std::vector<float> embed(const std::vector<float>& audio);
  // Reads and converts the file to 16 kHz mono first; its errors are the converter's.
  std::vector<float> embed(const std::filesystem::path& audioURL);

  // The dot product over the shorter length (the cosine of unit-length prints); 0 when either
  // is empty.
  static float cosine(const std::vector<float>& a, const std::vector<float>& b);

 private:
  CampPlusModels models_;
  std::mutex lock_;
};

}  // namespace quenvox
