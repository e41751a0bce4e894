#pragma once

// The unified Parakeet family in one table: the mel front end, the feature names and shapes
// of its three models and the constants of its two engines. File names are the catalogue's
// (ModelNames::ParakeetUnified).

#include <cstdint>
#include <string_view>

namespace quenvox::UnifiedConstants {

// Log-mel front end: 25 ms symmetric Hann windows every 10 ms over a 512-point transform,
// pre-emphasis 0.97, log(power + 2^-24); each window is computed on its own.
inline constexpr int melSampleRate = 16000;
inline constexpr int nFFT = 512;
inline constexpr std::int64_t hopLength = 160;
inline constexpr int winLength = 400;
inline constexpr float preemph = 0.97f;
inline constexpr float logFloor = 5.9604645e-8f;
// Added after the square root of the per-band variance.
inline constexpr float normalisationEpsilon = 1e-5f;

// Encoder: "mel" [1, melFeatures, melFrames] float32 (band-major, normalised per band),
// "mel_length" [1] int32 -> "encoder" [1, D, T] float32, "encoder_length" [1] (valid frames).
inline constexpr std::string_view melInput = "mel";
inline constexpr std::string_view melLengthInput = "mel_length";
inline constexpr std::string_view encoderOutput = "encoder";
inline constexpr std::string_view encoderLengthOutput = "encoder_length";
// Prediction network: "targets" [1, 1] int32, "target_length" [1] int32 (always 1), "h_in" and
// "c_in" [decoderLayers, 1, decoderHidden] float32 -> "decoder" (handed on to the joint as it
// is), "h_out", "c_out".
inline constexpr std::string_view targetsInput = "targets";
inline constexpr std::string_view targetLengthInput = "target_length";
inline constexpr std::string_view hiddenInput = "h_in";
inline constexpr std::string_view cellInput = "c_in";
inline constexpr std::string_view decoderOutput = "decoder";
inline constexpr std::string_view hiddenOutput = "h_out";
inline constexpr std::string_view cellOutput = "c_out";
// Joint decision, one step: "encoder_step" [1, D, 1] float32, "decoder_step" -> "token_id"
// (element 0 is the token), optional "token_prob" (element 0 its probability).
inline constexpr std::string_view encoderStepInput = "encoder_step";
inline constexpr std::string_view decoderStepInput = "decoder_step";
inline constexpr std::string_view tokenIdOutput = "token_id";
inline constexpr std::string_view tokenProbOutput = "token_prob";

// The offline engine encodes 15 s windows (240000 samples, 1501 mel frames) holding at most
// 187 whole encoder frames of audio, 2 s of them overlapping the next window.
inline constexpr std::int64_t offlineWindowSeconds = 15;
inline constexpr std::int64_t offlineOverlapSeconds = 2;

// Vocabulary boosting of the streaming engine: rescoring waits for 15 s of kept audio, and
// audio from 1 s before the first uncommitted token on is kept.
inline constexpr double vocabSegmentSeconds = 15.0;
inline constexpr double vocabPreRollSeconds = 1.0;

inline constexpr std::string_view displayNamePrefix = "Parakeet Unified 0.6B (";
inline constexpr std::string_view offlineDisplayName = "Parakeet Unified 0.6B (offline 15s batch)";

}  // namespace quenvox::UnifiedConstants
