#pragma once

// The end-of-utterance family's table: its log-mel front end, the feature names, shapes and
// element types of its four bundles, the decoder's constants and the fused-path switch. The
// bundle and vocabulary file names of the required set live in the catalogue
// (ModelNames::ParakeetEOU).

#include <array>
#include <cstdint>
#include <string_view>

#include "Quenvox/Shared/AudioMelSpectrogram.hpp"

namespace quenvox::StreamingEouTable {

inline constexpr int sampleRate = 16000;

// Log-mel front end, the same for every size: the package's standard one (128 bands from 0 to
// 8000 Hz, a 512-point DFT, a 400-sample symmetric Hann window every 160 samples, pre-emphasis
// 0.97, log(power + 2^-24), no rounding of the frame count).
inline constexpr AudioMelSpectrogram::Configuration melConfiguration{};
inline constexpr std::int64_t melBands = melConfiguration.nMels;

// Streaming encoder.
inline constexpr const char* audioSignal = "audio_signal";          // [1, 128, F] float32, band-major
inline constexpr const char* audioLength = "audio_length";          // [1] int32, valid mel frames
inline constexpr const char* preCache = "pre_cache";                // [1, 128, preCacheSize] float32
inline constexpr const char* cacheLastChannel = "cache_last_channel";          // float32
inline constexpr const char* cacheLastTime = "cache_last_time";                // float32
inline constexpr const char* cacheLastChannelLen = "cache_last_channel_len";   // [1] int32
inline constexpr const char* encodedOutput = "encoded_output";      // [1, H, T] float32
inline constexpr const char* newPreCache = "new_pre_cache";
inline constexpr const char* newCacheLastChannel = "new_cache_last_channel";
inline constexpr const char* newCacheLastTime = "new_cache_last_time";
inline constexpr const char* newCacheLastChannelLen = "new_cache_last_channel_len";

// Encoder caches, the same for every size.
inline constexpr std::array<std::int64_t, 4> channelCacheShape{17, 1, 70, 512};
inline constexpr std::array<std::int64_t, 4> timeCacheShape{17, 1, 512, 8};
inline constexpr std::array<std::int64_t, 1> cacheLengthShape{1};

// Prediction network, joint with decision, and the two fused into one.
inline constexpr const char* targets = "targets";              // [1, 1] int32: the last token
inline constexpr const char* targetLength = "target_length";   // [1] int32: always 1
inline constexpr const char* hiddenIn = "h_in";                // [1, 1, 640] float32
inline constexpr const char* cellIn = "c_in";
inline constexpr const char* hiddenOut = "h_out";
inline constexpr const char* cellOut = "c_out";
inline constexpr const char* decoderOutput = "decoder";        // [1, H', U] float32
inline constexpr const char* encoderStep = "encoder_step";     // [1, H, 1] float32: one encoder frame
inline constexpr const char* decoderStep = "decoder_step";     // [1, H', 1] float32
inline constexpr const char* tokenId = "token_id";             // element 0, int32: the chosen token

// The optional fused bundle beside the required ones.
inline constexpr std::string_view fusedDecoderJointFile = "decoder_joint_decision_fused.mlmodelc";
// Only the exact value "1" turns the fused path on; read at every load from a folder.
inline constexpr const char* fusedSwitch = "TARQ_EOU_FUSED";

// Greedy decoding.
inline constexpr std::int32_t blankId = 1026;
inline constexpr std::int32_t eouId = 1024;  // the end-of-utterance token, two below the blank
inline constexpr std::int64_t maxSymbolsPerStep = 2;
inline constexpr std::int64_t hiddenSize = 640;
inline constexpr std::int64_t layers = 1;

// Silence that confirms an end of utterance unless the caller picks another, in milliseconds of
// processed audio.
inline constexpr std::int64_t defaultEouDebounceMs = 1280;

}  // namespace quenvox::StreamingEouTable
