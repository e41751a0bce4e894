#pragma once

// The table of the CTC model family: the model roles with their bundle and bare names, the
// feature names the two models take and give, and the fixed sizes of the audio window.

#include <array>
#include <cstdint>
#include <string_view>

#include "Quenvox/ModelNames.hpp"

namespace quenvox {

// The two models of a CTC model folder.
enum class CtcModelRole { melSpectrogram, encoder };

namespace CtcModelTable {

struct RoleFiles {
  CtcModelRole role;
  std::string_view bundle;    // "MelSpectrogram.mlmodelc"
  std::string_view bareName;  // "MelSpectrogram"
};

// In loading order: the mel front end, then the encoder with its CTC head.
inline constexpr std::array<RoleFiles, 2> roles{{
    {CtcModelRole::melSpectrogram, ModelNames::CTC::melSpectrogramPath, ModelNames::CTC::melSpectrogram},
    {CtcModelRole::encoder, ModelNames::CTC::audioEncoderPath, ModelNames::CTC::audioEncoder},
}};

inline constexpr std::string_view vocabularyFile = ModelNames::CTC::vocabularyPath;  // token id -> piece
inline constexpr std::string_view tokenizerFile = "tokenizer.json";

// Mel model: "audio" [maxModelSamples] or [1, maxModelSamples] (float32, or float16 when the
// model declares it), "audio_length" [1] int32 -> "melspectrogram_features", "mel_length".
inline constexpr std::string_view audioInput = "audio";
inline constexpr std::string_view audioLengthInput = "audio_length";
inline constexpr std::string_view melFeatures = "melspectrogram_features";
inline constexpr std::string_view melLength = "mel_length";
// Encoder: the mel outputs and "input_1" [1, 1, 1, 1] float16 -> CTC logits [1, T, V] or
// [1, V, 1, T]; the raw logits are preferred over the post-softmax output.
inline constexpr std::string_view encoderFlagInput = "input_1";
inline constexpr std::string_view rawOutput = "ctc_head_raw_output";
inline constexpr std::string_view softmaxOutput = "ctc_head_output";

inline constexpr std::int64_t sampleRate = 16000;
inline constexpr std::int64_t maxModelSamples = 240000;      // 15 s, one model window
inline constexpr std::int64_t chunkOverlapSamples = 32000;   // 2 s between windows of long audio

}  // namespace CtcModelTable
}  // namespace quenvox
