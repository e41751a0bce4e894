#pragma once

// The SenseVoice recogniser in one table: its model roles with their bundles and compute units,
// feature names and shapes, input lengths and the ids it hands the encoder.

#include <array>
#include <cstdint>
#include <string_view>

#include "Platform/NeuralRuntime/MLModelConfiguration.hpp"
#include "Quenvox/ASR/SenseVoice/SenseVoiceEncoderPrecision.hpp"
#include "Quenvox/ModelNamesRecognition.hpp"

namespace quenvox::SenseVoiceConfig {

inline constexpr std::int64_t sampleRate = 16000;
// Samples are scaled to the 16-bit range before the preprocessor.
inline constexpr float waveformScale = 32768.0f;
inline constexpr std::int64_t featureDim = 560;
// Encoder input lengths in frames: few distinct shapes keep the compiled encoder fast.
inline constexpr std::array<std::int64_t, 5> buckets{128, 256, 512, 1024, 1800};
// Longer feature sequences are cut to this.
inline constexpr std::int64_t maxFrames = 1800;
// Frames the encoder puts in front of the audio frames.
inline constexpr std::int64_t numQueryTokens = 4;
inline constexpr std::int64_t blankId = 0;
inline constexpr std::int32_t defaultLanguage = 0;
inline constexpr std::int32_t defaultTextNorm = 15;

// The first bucket that holds `frames`; the largest when none does.
constexpr std::int64_t pickBucket(std::int64_t frames) {
  for (const std::int64_t bucket : buckets) {
    if (bucket >= frames) return bucket;
  }
  return maxFrames;
}

// Preprocessor: "waveform" [1, n] float32 (samples x 32768) -> "features" [1, T, 560].
inline constexpr std::string_view waveformInput = "waveform";
inline constexpr std::string_view featuresOutput = "features";
// Encoder: "speech" [1, B, 560] float32 (T frames, then zeros), "speech_lengths" [1] int32 = T,
// "language" [1] int32, "textnorm" [1] int32 -> "ctc_logits" [1, >= T + 4, V].
inline constexpr std::string_view speechInput = "speech";
inline constexpr std::string_view speechLengthsInput = "speech_lengths";
inline constexpr std::string_view languageInput = "language";
inline constexpr std::string_view textNormInput = "textnorm";
inline constexpr std::string_view ctcLogitsOutput = "ctc_logits";

// Tags the model writes before the words, "<|en|>"; these name a language.
inline constexpr std::array<std::string_view, 6> languageTags{"zh", "en", "yue", "ja", "ko", "nospeech"};

struct ModelEntry {
  std::string_view name;  // without extension
  platform::MLComputeUnits computeUnits;
};

inline constexpr ModelEntry preprocessor{ModelNames::SenseVoice::preprocessor, platform::MLComputeUnits::cpuOnly};

constexpr ModelEntry encoder(SenseVoiceEncoderPrecision precision) {
  switch (precision) {
    case SenseVoiceEncoderPrecision::int8:
      return {ModelNames::SenseVoice::encoderInt8, platform::MLComputeUnits::cpuAndNeuralEngine};
    case SenseVoiceEncoderPrecision::fp32:
      return {ModelNames::SenseVoice::encoderFp32, platform::MLComputeUnits::all};
    case SenseVoiceEncoderPrecision::fp16: break;
  }
  return {ModelNames::SenseVoice::encoder, platform::MLComputeUnits::cpuAndNeuralEngine};
}

}  // namespace quenvox::SenseVoiceConfig
