/*
 * Names the three SenseVoice encoder bundles and converts each to and from its lower-case raw
 * value. rawValue and senseVoiceEncoderPrecisionFromRawValue are inverses over the three
 * enumerators, and the array lists them in declaration order.
 */
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace quenvox {

// The encoder bundle of the SenseVoice model set.
enum class SenseVoiceEncoderPrecision { fp16, int8, fp32 };

constexpr std::string_view rawValue(SenseVoiceEncoderPrecision precision) {
  switch (precision) {
    case SenseVoiceEncoderPrecision::fp16: return "fp16";
    case SenseVoiceEncoderPrecision::int8: return "int8";
    case SenseVoiceEncoderPrecision::fp32: return "fp32";
  }
  // Reached only by a value outside the three enumerators, such as one cast from an integer; it
  // reads as fp16.
  return "fp16";
}

// Exact, lower-case raw values only.
constexpr std::optional<SenseVoiceEncoderPrecision> senseVoiceEncoderPrecisionFromRawValue(std::string_view text) {
  if (text == "fp16") return SenseVoiceEncoderPrecision::fp16;
  if (text == "int8") return SenseVoiceEncoderPrecision::int8;
  if (text == "fp32") return SenseVoiceEncoderPrecision::fp32;
  return std::nullopt;
}

inline constexpr std::array<SenseVoiceEncoderPrecision, 3> allSenseVoiceEncoderPrecisions{
    SenseVoiceEncoderPrecision::fp16, SenseVoiceEncoderPrecision::int8, SenseVoiceEncoderPrecision::fp32};

}  // namespace quenvox
