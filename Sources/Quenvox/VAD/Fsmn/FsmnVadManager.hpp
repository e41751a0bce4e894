#pragma once

// The FSMN voice-activity detector over whole recordings: the preprocessor and scorer run over
// the audio in bounded, overlapping chunks, and the frame silence probabilities become speech
// segments in milliseconds. Holds only the read-only models, so detections on one manager may
// run at the same time.

#include <filesystem>
#include <span>
#include <vector>

#include "Quenvox/Shared/Download/DownloadProgress.hpp"
#include "Quenvox/VAD/Fsmn/FsmnVadModels.hpp"
#include "Quenvox/VAD/Fsmn/FsmnVadSegment.hpp"

namespace quenvox {

class FsmnVadManager {
 public:
  explicit FsmnVadManager(FsmnVadModels models) : models_(std::move(models)) {}

  // FsmnVadModels::downloadAndLoad, then a manager over the models.
  static FsmnVadManager load(const DownloadProgressHandler& progressHandler = nullptr);

  const FsmnVadModels& models() const { return models_; }

  // 16 kHz mono samples to speech segments. Samples that are not finite count as silence (0).
  // Throws ASRError::processingFailed when a model output is missing or has a shape the
  // detector cannot read, and the runtime's errors; no partial list is returned.
  std::vector<FsmnVadSegment> detect(std::span<const float> audio) const;
  // A whole audio file, converted to 16 kHz mono first (conversion errors pass unchanged).
  std::vector<FsmnVadSegment> detect(const std::filesystem::path& audioURL) const;

  // The silence probability of every 10 ms frame of the audio, chunk seams removed.
  std::vector<float> silenceProbabilities(std::span<const float> audio) const;

 private:
  // The frame silence probabilities of one chunk of at most 488320 samples.
  std::vector<float> scoreChunk(std::span<const float> chunk) const;

  FsmnVadModels models_;
};

}  // namespace quenvox
