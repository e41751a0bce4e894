#pragma once

// The feature names of the seven Kokoro stages, shared by the synthesizer and the doubles of
// its tests. Float inputs are float16 except those of `noise` and `tail` (float32).

#include <string_view>

namespace quenvox::ZoruviVovFeatures {

inline constexpr std::string_view inputIds = "input_ids";             // int32 [1, T]
inline constexpr std::string_view attentionMask = "attention_mask";   // int32 [1, T], all 1
inline constexpr std::string_view styleS = "style_s";                 // float16 [1, 128]
inline constexpr std::string_view speed = "speed";                    // float16 [1]
inline constexpr std::string_view styleTimbre = "style_timbre";       // [1, 128]: float32 (noise), float16 (vocoder)
inline constexpr std::string_view bertDur = "bert_dur";               // albert -> postAlbert
inline constexpr std::string_view duration = "duration";              // frames per token, read as floats
inline constexpr std::string_view d = "d";                            // postAlbert -> alignment
inline constexpr std::string_view tEn = "t_en";                       // postAlbert -> alignment
inline constexpr std::string_view predDur = "pred_dur";               // int32 [1, D] rounded durations
inline constexpr std::string_view en = "en";                          // alignment -> prosody
inline constexpr std::string_view asr = "asr";                        // alignment -> vocoder
inline constexpr std::string_view f0 = "F0";                          // prosody output
inline constexpr std::string_view n = "N";                            // prosody output
inline constexpr std::string_view f0Curve = "F0_curve";               // F0 as float32 (noise), float16 (vocoder)
inline constexpr std::string_view nPred = "N_pred";                   // N as float16 (vocoder)
inline constexpr std::string_view xSource0 = "x_source_0";            // noise -> vocoder
inline constexpr std::string_view xSource1 = "x_source_1";            // noise -> vocoder
inline constexpr std::string_view xPre = "x_pre";                     // vocoder -> tail, float32
inline constexpr std::string_view audio = "audio";                    // 24 kHz samples

}  // namespace quenvox::ZoruviVovFeatures
