#pragma once

// The encoder precision of the unified Parakeet recogniser. Kept beside the model-name tables
// that choose files by it; the recogniser includes it from here.

#include <array>
#include <optional>
#include <string_view>

namespace quenvox {

enum class UnifiedEncoderPrecision { int8, fp16 };

constexpr std::string_view rawValue(UnifiedEncoderPrecision precision) {
  return precision == UnifiedEncoderPrecision::int8 ? "int8" : "fp16";
}

constexpr std::optional<UnifiedEncoderPrecision> unifiedEncoderPrecisionFromRawValue(std::string_view text) {
  if (text == "int8") return UnifiedEncoderPrecision::int8;
  if (text == "fp16") return UnifiedEncoderPrecision::fp16;
  return std::nullopt;
}

inline constexpr std::array<UnifiedEncoderPrecision, 2> allUnifiedEncoderPrecisions{
    UnifiedEncoderPrecision::int8, UnifiedEncoderPrecision::fp16};

}  // namespace quenvox
