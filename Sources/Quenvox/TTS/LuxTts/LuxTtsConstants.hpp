#pragma once

// The fixed numbers that tie LuxTTS to its compiled models, and the one table of the family's
// bundle files, feature names and shapes.

#include <array>
#include <cstdint>

namespace quenvox::LuxTtsConstants {

inline constexpr int melSampleRate = 24000;
inline constexpr int outputSampleRate = 48000;
inline constexpr int nFFT = 1024;
inline constexpr int hopLength = 256;
inline constexpr int nMels = 100;
inline constexpr float logMelFloor = 1e-7f;
inline constexpr float featScale = 0.1f;
// Token positions of the text encoder; one always stays free for the pad slot.
inline constexpr int maxTokens = 256;
// Frame positions of the flow decoder (prompt frames plus generated frames).
inline constexpr int maxFrames = 1024;
inline constexpr int featDim = 100;
inline constexpr int numSteps = 4;
inline constexpr double tShift = 0.5;
inline constexpr float guidanceScale = 3.0f;
inline constexpr float defaultSpeed = 1.0f;
// A quieter prompt is raised to this level before its mel, and the output lowered back.
inline constexpr float targetRms = 0.1f;
inline constexpr double maxPromptSeconds = 5.0;
// Fixed input lengths of the two vocoders, in frames, ascending.
inline constexpr std::array<int, 2> vocoderBuckets{282, 555};
inline constexpr int hop48k = 512;
inline constexpr std::uint64_t defaultSeed = 42;

inline constexpr int maxPromptSamples = static_cast<int>(maxPromptSeconds * melSampleRate);

}  // namespace quenvox::LuxTtsConstants

namespace quenvox::LuxTtsFeatures {

// Bundles, by their stage names (the store's files are in ModelNames::LuxTts).
inline constexpr const char* textEncoderStage = "TextEncoder";
inline constexpr const char* vocoderStagePrefix = "Vocoder";

// TextEncoder: "tokens" int32 [1, 256], "padding_mask" float32 [1, 256] in; "token_embeds"
// (rows of featDim) out.
inline constexpr const char* tokens = "tokens";
inline constexpr const char* paddingMask = "padding_mask";
inline constexpr const char* tokenEmbeds = "token_embeds";
// FmDecoder: "t" [1], "x", "text_condition", "speech_condition" [1, 1024, 100],
// "guidance_scale" [1], "padding_mask" [1, 1024] in; "v" (rows of featDim) out.
inline constexpr const char* t = "t";
inline constexpr const char* x = "x";
inline constexpr const char* textCondition = "text_condition";
inline constexpr const char* speechCondition = "speech_condition";
inline constexpr const char* guidanceScale = "guidance_scale";
inline constexpr const char* velocity = "v";
// Vocoder282 / Vocoder555: "mel" [1, 100, bucket] band-major in; "audio" (last axis samples) out.
inline constexpr const char* mel = "mel";
inline constexpr const char* audio = "audio";

}  // namespace quenvox::LuxTtsFeatures
