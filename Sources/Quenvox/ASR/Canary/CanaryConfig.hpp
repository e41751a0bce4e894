#pragma once

// The Canary recogniser's constants, the decoder prompt of English transcription with
// punctuation, and what each weight precision selects: bundle names and compute units.
//
//   preprocessor "audio_signal" f32 [1, 240000], "audio_length" i32 [1]
//                -> "processed" (mel features), "processed_length"
//   encoder      "features", "features_length" i32 [1] -> "encoder" [1, 1024, 188], "encoder_length"
//   decoder      "input_ids" i32 [1, L], "decoder_mask" f32 [1, L], "encoder_embeddings"
//                f32 [1, 188, 1024], "encoder_mask" f32 [1, 188] -> "decoder" [1, L, 1024]
//   projection   "hidden" f32 [1, 1024] -> "logits"

#include <array>
#include <cstdint>
#include <string_view>

#include "Platform/NeuralRuntime/MLModelConfiguration.hpp"
#include "Quenvox/CanaryPrecision.hpp"

namespace quenvox {

struct CanaryConfig {
  CanaryConfig() = delete;

  static constexpr std::int64_t sampleRate = 16000;
  static constexpr std::int64_t maxSamples = 240000;  // one 15 s window; the preprocessor input length
  static constexpr double chunkOverlapSeconds = 3.0;
  static constexpr std::int64_t chunkOverlapSamples = 48000;  // windows start every 192000 samples
  static constexpr std::int64_t melDim = 128;
  static constexpr std::int64_t melFrames = 1501;
  static constexpr std::int64_t encoderHidden = 1024;
  static constexpr std::int64_t encoderFrames = 188;
  static constexpr std::int64_t maxDecoderSteps = 128;  // L when the decoder declares none
  static constexpr std::int64_t vocabSize = 16384;
  static constexpr std::int64_t eosId = 3;
  static constexpr std::int64_t padId = 2;
  static constexpr std::int64_t bosId = 4;
  static constexpr std::array<std::int32_t, 10> promptEnTranscribePnc{16053, 7, 4, 16, 64, 64, 5, 9, 11, 13};

  // Token-stream joining of consecutive windows.
  static constexpr std::int64_t mergeWindowTokens = 32;
  static constexpr std::int64_t mergeMinMatch = 4;

  // Feature names of the four bundles.
  struct Names {
    static constexpr const char* audioSignal = "audio_signal";
    static constexpr const char* audioLength = "audio_length";
    static constexpr const char* processed = "processed";
    static constexpr const char* processedLength = "processed_length";
    static constexpr const char* features = "features";
    static constexpr const char* featuresLength = "features_length";
    static constexpr const char* encoder = "encoder";
    static constexpr const char* encoderLength = "encoder_length";
    static constexpr const char* inputIds = "input_ids";
    static constexpr const char* decoderMask = "decoder_mask";
    static constexpr const char* encoderEmbeddings = "encoder_embeddings";
    static constexpr const char* encoderMask = "encoder_mask";
    static constexpr const char* decoder = "decoder";
    static constexpr const char* hidden = "hidden";
    static constexpr const char* logits = "logits";
  };

  struct PrecisionEntry {
    std::string_view encoder;
    std::string_view decoder;
    platform::MLComputeUnits computeUnits;  // of encoder and decoder
  };
  static constexpr PrecisionEntry entry(CanaryPrecision precision) {
    switch (precision) {
      case CanaryPrecision::fp16: return {"Encoder", "Decoder", platform::MLComputeUnits::cpuAndNeuralEngine};
      case CanaryPrecision::int8: return {"EncoderInt8", "DecoderInt8", platform::MLComputeUnits::cpuOnly};
      case CanaryPrecision::int4: break;
    }
    return {"EncoderInt4", "DecoderInt4", platform::MLComputeUnits::cpuAndNeuralEngine};
  }
};

}  // namespace quenvox
