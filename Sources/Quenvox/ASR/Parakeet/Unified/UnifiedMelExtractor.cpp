/*
 * Implements the one-shot mel front end. Each call checks the window size and computes log-mel
 * frames for the real samples only, into a kept frame-major buffer. It then allocates fresh
 * band-major arrays and normalises each band over the real frames. normalise, makeFeatures,
 * frontEnd and frameCount are static, so UnifiedMelFrameCache can reuse them with its own buffers.
 */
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
    : mel_(std::make_shared<AudioMelSpectrogram>(frontEnd(nMels))),
      nMels_(nMels),
      hopLength_(constants::hopLength),
      windowSamples_(windowSamples),
      totalFrames_(frameCount(windowSamples)),
      frames_(static_cast<std::size_t>(totalFrames_ * nMels)),
      mean_(static_cast<std::size_t>(nMels)),
      deviation_(static_cast<std::size_t>(nMels)) {}

AudioMelSpectrogram::Configuration UnifiedMelExtractor::frontEnd(std::int64_t nMels) {
  return {.sampleRate = constants::melSampleRate,
          .nMels = static_cast<int>(nMels),
          .nFFT = constants::nFFT,
          .hopLength = static_cast<int>(constants::hopLength),
          .winLength = constants::winLength,
          .preemph = constants::preemph,
          .padTo = 1,
          .logFloor = constants::logFloor,
          .logFloorMode = AudioMelSpectrogram::LogFloorMode::additive,
          .windowPeriodic = false};
}

std::int64_t UnifiedMelExtractor::frameCount(std::int64_t windowSamples) {
  // One frame per hop plus the frame at sample 0: 240000 samples give 240000 / 160 + 1 = 1501
  // frames.
  return windowSamples / constants::hopLength + 1;
}

UnifiedMelExtractor::Features UnifiedMelExtractor::makeFeatures(std::int64_t nMels, std::int64_t totalFrames) {
  return {MLMultiArray::make({1, nMels, totalFrames}, MLMultiArrayDataType::float32),
          MLMultiArray::make({1}, MLMultiArrayDataType::int32)};
}

void UnifiedMelExtractor::normalise(const float* frames, std::int64_t valid, const Features& features,
                                    std::span<float> mean, std::span<float> deviation) {
  const std::int64_t nMels = features.mel->shape()[1];
  const std::int64_t totalFrames = features.mel->shape()[2];
  const auto bands = static_cast<std::size_t>(nMels);
  float* target = static_cast<float*>(features.mel->dataPointer());  // band b, frame t at b x totalFrames + t

  // Zeroed first, so frames past `valid` reach the encoder as 0, and every frame does when valid
  // is 0.
  std::fill(target, target + bands * static_cast<std::size_t>(totalFrames), 0.0f);
  if (valid > 0) {
    std::fill(mean.begin(), mean.end(), 0.0f);
    std::fill(deviation.begin(), deviation.end(), 0.0f);
    for (std::int64_t t = 0; t < valid; ++t) {
      const float* frame = frames + t * nMels;
      for (std::size_t b = 0; b < bands; ++b) mean[b] += frame[b];
    }
    const auto count = static_cast<float>(valid);
    for (float& sum : mean) sum /= count;
    for (std::int64_t t = 0; t < valid; ++t) {
      const float* frame = frames + t * nMels;
      for (std::size_t b = 0; b < bands; ++b) {
        const float d = frame[b] - mean[b];
        deviation[b] += d * d;
      }
    }
    // Sample variance over valid - 1. With a single frame the divisor stays 1, the deviation
    // becomes just epsilon, and that frame normalises to 0.
    const float divisor = valid > 1 ? static_cast<float>(valid - 1) : 1.0f;
    for (float& squares : deviation) squares = std::sqrt(squares / divisor) + constants::normalisationEpsilon;
    for (std::int64_t t = 0; t < valid; ++t) {
      const float* frame = frames + t * nMels;
      for (std::size_t b = 0; b < bands; ++b) {
        // Transposed on write: frame-major input at t x nMels + b, band-major output at b x
        // totalFrames + t. For example, band 2, frame 5 of 1501 frames lands at 2 x 1501 + 5 =
        // 3007.
        target[static_cast<std::int64_t>(b) * totalFrames + t] = (frame[b] - mean[b]) / deviation[b];
      }
    }
  }
  // Clamped at 0 so that a negative count from another caller does not reach the int32 length.
  static_cast<std::int32_t*>(features.length->dataPointer())[0] = static_cast<std::int32_t>(std::max<std::int64_t>(valid, 0));
}

UnifiedMelExtractor::Features UnifiedMelExtractor::features(std::span<const float> window, std::int64_t validCount) {
  const auto size = static_cast<std::int64_t>(window.size());
  if (size != windowSamples_ || validCount < 0 || validCount > size) {
    throw ASRError::processingFailed(fmt::format("Mel window of {} samples with {} real; expected {} samples", size,
                                                 validCount, windowSamples_));
  }
  // Frames past the valid ones come out as 0 whatever they hold: they are not computed.
  const std::int64_t valid = std::min(totalFrames_, validCount / hopLength_);
  // Computed from the window's first frame with 0 as the sample before it. frames_ is overwritten
  // on every call.
  mel_->computeFramesTransposed(window, 0.0f, 0, valid, frames_);
  // New arrays on each call, so features already returned survive the next call.
  auto output = makeFeatures(nMels_, totalFrames_);
  normalise(frames_.data(), valid, output, mean_, deviation_);
  return output;
}

}  // namespace quenvox
