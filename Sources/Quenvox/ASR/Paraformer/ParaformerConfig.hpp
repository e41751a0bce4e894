#pragma once

// The Paraformer recogniser's constants, encoder buckets and weight precisions.
//
//   preprocessor "waveform" f32 [1, N] -> "features" [1, T, 560]
//   encoder      "speech" f32 [1, bucket, 560], "speech_lengths" i32 [1] -> "enc_out" [1, bucket, 512]
//   CIF weights  "enc_out" -> "alphas" [1, bucket]
//   decoder      "enc" f32 [1, 512, 512], "elen" i32 [1], "ac" f32 [1, 128, 512], "tn" i32 [1]
//                -> "logits" [1, 128, vocabulary]
// Feature frames and encoder rows are 60 ms apart.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quenvox {

enum class ParaformerPrecision { fp16, int8 };

constexpr std::string_view rawValue(ParaformerPrecision precision) {
  return precision == ParaformerPrecision::int8 ? "int8" : "fp16";
}

constexpr std::optional<ParaformerPrecision> paraformerPrecisionFromRawValue(std::string_view text) {
  if (text == "fp16") return ParaformerPrecision::fp16;
  if (text == "int8") return ParaformerPrecision::int8;
  return std::nullopt;
}

struct ParaformerConfig {
  ParaformerConfig() = delete;

  static constexpr std::int64_t sampleRate = 16000;
  static constexpr float waveformScale = 32768;
  static constexpr std::int64_t featureDim = 560;
  static constexpr std::int64_t encoderDim = 512;
  static constexpr std::array<std::int64_t, 5> encoderBuckets{128, 256, 512, 1024, 1800};
  static constexpr std::int64_t decoderEncFrames = 512;
  static constexpr std::int64_t decoderMaxTokens = 128;
  static constexpr std::int64_t blankId = 0;
  static constexpr std::int64_t sosId = 1;
  static constexpr std::int64_t eosId = 2;
  static constexpr float cifThreshold = 1.0f;
  static constexpr float cifTailThreshold = 0.45f;

  // Feature names of the four bundles.
  struct Names {
    static constexpr const char* waveform = "waveform";
    static constexpr const char* features = "features";
    static constexpr const char* speech = "speech";
    static constexpr const char* speechLengths = "speech_lengths";
    static constexpr const char* encOut = "enc_out";
    static constexpr const char* alphas = "alphas";
    static constexpr const char* enc = "enc";
    static constexpr const char* elen = "elen";
    static constexpr const char* ac = "ac";
    static constexpr const char* tn = "tn";
    static constexpr const char* logits = "logits";
  };

  // The first bucket of at least `frames`; 1800 beyond it.
  static constexpr std::int64_t pickEncoderBucket(std::int64_t frames) {
    for (const std::int64_t bucket : encoderBuckets) {
      if (bucket >= frames) return bucket;
    }
    return encoderBuckets.back();
  }

  static constexpr std::string_view encoderName(ParaformerPrecision precision) {
    return precision == ParaformerPrecision::int8 ? "ParaformerEncoder_int8" : "ParaformerEncoder";
  }
  static constexpr std::string_view decoderName(ParaformerPrecision precision) {
    return precision == ParaformerPrecision::int8 ? "ParaformerDecoder_int8" : "ParaformerDecoder";
  }
};

}  // namespace quenvox
