#pragma once

// The Cohere encoder's own front end: pre-emphasis, a centred STFT with a symmetric Hann
// window, a Slaney mel filter bank with area normalisation, a natural log with an additive
// guard, and per-band mean and variance normalisation over the frames that hold audio.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace quenvox {

class CohereMelSpectrogram {
 public:
  struct Config {
    std::int64_t sampleRate = 0;
    std::int64_t winLength = 0;
    std::int64_t hopLength = 0;  // at least 1
    std::int64_t nMels = 0;
    float fMin = 0;
    float fMax = 0;
    float preemph = 0;  // 0 switches pre-emphasis off
    float magPower = 0;
    float logZeroGuard = 0;
    float cmvnEpsilon = 0;  // added to each band's standard deviation
  };

  struct Output {
    std::vector<std::vector<float>> mel;  // nMels rows, one value per frame
    std::int64_t validFrames = 0;
  };

  // Throws CohereAsrError::invalidInput for a hop below 1, a window shorter than 2 samples (no
  // transform of one point), a negative band count or a non-finite setting.
  explicit CohereMelSpectrogram(Config config);
  ~CohereMelSpectrogram();
  CohereMelSpectrogram(const CohereMelSpectrogram&) = delete;
  CohereMelSpectrogram& operator=(const CohereMelSpectrogram&) = delete;

  const Config& config() const { return config_; }
  std::int64_t nFFT() const { return nFFT_; }

  // Never fails on any sample count: T = N / hop + 1 frames, V = N / hop valid ones.
  Output compute(const std::vector<float>& audio) const;
  std::int64_t validFrameCount(std::int64_t samples) const;

  // Cuts or zero-pads every row to `fixedFrames`; featureLength = min(fixedFrames, validFrames).
  static std::pair<std::vector<std::vector<float>>, std::int64_t> padOrTruncate(std::vector<std::vector<float>> mel,
                                                                                std::int64_t validFrames,
                                                                                std::int64_t fixedFrames);

  // The filter bank, one row of nFFT / 2 + 1 weights per band (exposed for tests).
  static std::vector<std::vector<float>> slaneyMelFilter(std::int64_t sampleRate, std::int64_t nFFT, std::int64_t nMels,
                                                         float fMin, float fMax);
  // The analysis window centred in nFFT zeros (exposed for tests).
  const std::vector<float>& paddedWindow() const { return paddedWindow_; }

 private:
  struct Transform;

  Config config_;
  std::int64_t nFFT_ = 0;
  std::vector<float> paddedWindow_;
  std::vector<std::vector<float>> melFilter_;
  std::unique_ptr<Transform> transform_;
};

}  // namespace quenvox
