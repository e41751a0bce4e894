#pragma once

// The weight precision of the Canary encoder and decoder bundles. The raw value is also the
// variant passed to the model hub. Kept beside the model-name tables that choose files by it;
// the recogniser includes it from here.

#include <array>
#include <optional>
#include <string_view>

namespace quenvox {

enum class CanaryPrecision { int4, fp16, int8 };

constexpr std::string_view rawValue(CanaryPrecision precision) {
  switch (precision) {
    case CanaryPrecision::int4: return "int4";
    case CanaryPrecision::fp16: return "fp16";
    case CanaryPrecision::int8: return "int8";
  }
  return "int4";
}

constexpr std::optional<CanaryPrecision> canaryPrecisionFromRawValue(std::string_view text) {
  if (text == "int4") return CanaryPrecision::int4;
  if (text == "fp16") return CanaryPrecision::fp16;
  if (text == "int8") return CanaryPrecision::int8;
  return std::nullopt;
}

inline constexpr std::array<CanaryPrecision, 3> allCanaryPrecisions{CanaryPrecision::int4, CanaryPrecision::fp16,
                                                                    CanaryPrecision::int8};

}  // namespace quenvox
