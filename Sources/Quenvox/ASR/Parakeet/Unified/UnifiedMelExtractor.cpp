#include "Quenvox/ASR/Parakeet/Unified/UnifiedMelExtractor.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "Quenvox/ASR/Parakeet/Unified/UnifiedConstants.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"

namespace quenvox {

namespace constants = UnifiedConstants;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

UnifiedMelExtractor::UnifiedMelExtractor(std::int64_t nMels, std::int64_t windowSamples)
    : mel_(std::make_shared<AudioMelSpectrogram>(AudioMelSpectrogram::Configuration{
          .sampleRate = constants::melSampleRate,
          .nMels = static_cast<int>(nMels),
          .nFFT = constants::nFFT,
          .hopLength = static_cast<int>(constants::hopLength),
          .winLength = constants::winLength,
          .preemph = constants::preemph,
          .padTo = 1,
          .logFloor = constants::logFloor,
          .logFloorMode = AudioMelSpectrogram::LogFloorMode::additive,
          .windowPeriodic = false})),
      nMels_(nMels),
      hopLength_(constants::hopLength),
      windowSamples_(windowSamples),
      totalFrames_(windowSamples / constants::hopLength + 1),
      mean_(static_cast<std::size_t>(nMels)),
      deviation_(static_cast<std::size_t>(nMels)),
      output_{MLMultiArray::make({1, nMels, totalFrames_}, MLMultiArrayDataType::float32),
              MLMultiArray::make({1}, MLMultiArrayDataType::int32)} {}

UnifiedMelExtractor::Features UnifiedMelExtractor::features(std::span<const float> window, std::int64_t validCount) {
  const auto size = static_cast<std::int64_t>(window.size());
  if (size != windowSamples_ || validCount < 0 || validCount > size) {
    throw ASRError::processingFailed(fmt::format("Mel window of {} samples with {} real; expected {} samples", size,
                                                 validCount, windowSamples_));
  }
  mel_->computeFlatTransposed(window, 0.0f, AudioMelSpectrogram::PaddingMode::center,
                              static_cast<int>(totalFrames_), frames_);
  const std::int64_t valid = std::min(totalFrames_, validCount / hopLength_);
  const auto bands = static_cast<std::size_t>(nMels_);
  const float* source = frames_.mel.data();  // frame t, band b at t x nMels + b
  float* target = static_cast<float*>(output_.mel->dataPointer());  // band b, frame t at b x totalFrames + t

  std::fill(target, target + bands * static_cast<std::size_t>(totalFrames_), 0.0f);
  if (valid > 0) {
    std::fill(mean_.begin(), mean_.end(), 0.0f);
    std::fill(deviation_.begin(), deviation_.end(), 0.0f);
    for (std::int64_t t = 0; t < valid; ++t) {
      const float* frame = source + t * nMels_;
      for (std::size_t b = 0; b < bands; ++b) mean_[b] += frame[b];
    }
    const auto count = static_cast<float>(valid);
    for (float& sum : mean_) sum /= count;
    for (std::int64_t t = 0; t < valid; ++t) {
      const float* frame = source + t * nMels_;
      for (std::size_t b = 0; b < bands; ++b) {
        const float d = frame[b] - mean_[b];
        deviation_[b] += d * d;
      }
    }
    const float divisor = valid > 1 ? static_cast<float>(valid - 1) : 1.0f;
    for (float& squares : deviation_) squares = std::sqrt(squares / divisor) + constants::normalisationEpsilon;
    for (std::int64_t t = 0; t < valid; ++t) {
      const float* frame = source + t * nMels_;
      for (std::size_t b = 0; b < bands; ++b) {
        target[static_cast<std::int64_t>(b) * totalFrames_ + t] = (frame[b] - mean_[b]) / deviation_[b];
      }
    }
  }
  static_cast<std::int32_t*>(output_.length->dataPointer())[0] = static_cast<std::int32_t>(std::max<std::int64_t>(valid, 0));
  return output_;
}

}  // namespace quenvox
