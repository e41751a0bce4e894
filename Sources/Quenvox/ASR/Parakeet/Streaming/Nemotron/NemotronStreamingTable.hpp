#pragma once

// The English Nemotron family's table: its log-mel front end, the feature names of its four
// bundles, and the fixed numbers of its chunk pipeline. The file names live in the catalogue
// (ModelNames::NemotronStreaming); the geometry of an export in NemotronStreamingConfig.

#include <cstdint>

#include "Quenvox/Shared/AudioMelSpectrogram.hpp"

namespace quenvox::NemotronStreamingTable {

// Log-mel front end: the package's standard one (16 kHz, 0 to 8000 Hz, a 512-point DFT, a
// 400-sample symmetric Hann window every 160 samples, pre-emphasis 0.97, log(power + 2^-24), no
// rounding of the frame count) with the export's band count.
constexpr AudioMelSpectrogram::Configuration melConfiguration(int nMels) { return {.nMels = nMels}; }
inline constexpr int hopLength = melConfiguration(128).hopLength;

// Encoder.
inline constexpr const char* mel = "mel";                          // [1, F, totalMelFrames] float32
inline constexpr const char* melLength = "mel_length";             // [1] int32 = totalMelFrames
inline constexpr const char* cacheChannel = "cache_channel";       // float32, cacheChannelShape
inline constexpr const char* cacheTime = "cache_time";             // float32, cacheTimeShape
inline constexpr const char* cacheLen = "cache_len";               // [1] int32
inline constexpr const char* encoded = "encoded";                  // [1, D, T] float32
inline constexpr const char* cacheChannelOut = "cache_channel_out";
inline constexpr const char* cacheTimeOut = "cache_time_out";
inline constexpr const char* cacheLenOut = "cache_len_out";

// Prediction network, joint, and the two fused.
inline constexpr const char* token = "token";                      // [1, 1] int32: the previous token
inline constexpr const char* tokenLength = "token_length";         // [1] int32 = 1
inline constexpr const char* hiddenIn = "h_in";                    // [layers, 1, hidden] float32
inline constexpr const char* cellIn = "c_in";
inline constexpr const char* hiddenOut = "h_out";
inline constexpr const char* cellOut = "c_out";
inline constexpr const char* decoderOut = "decoder_out";           // [1, H, U]; position 0 of U is used
inline constexpr const char* encoderStep = "encoder";              // [1, D, 1]: one encoder frame
inline constexpr const char* decoderStep = "decoder";              // [1, H, 1]
inline constexpr const char* logits = "logits";                    // vocabulary and blank scores, read flat

// One encoder frame stands for 80 ms; at most 10 tokens come out of one frame.
inline constexpr double secondsPerFrame = 0.08;
inline constexpr std::int64_t maxSymbolsPerFrame = 10;

}  // namespace quenvox::NemotronStreamingTable
