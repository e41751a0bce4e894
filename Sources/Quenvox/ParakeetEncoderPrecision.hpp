#pragma once

// The choice among the three encoder files of the Parakeet v3 repository.

#include <optional>
#include <string_view>
#include <vector>

namespace quenvox {

enum class ParakeetEncoderPrecision { int8, int8V2, int4 };

// "int8", "int8-v2", "int4".
std::string_view rawValue(ParakeetEncoderPrecision precision);
// Exact match of a raw value.
std::optional<ParakeetEncoderPrecision> parakeetEncoderPrecisionFromRawValue(std::string_view text);
// "Encoder.mlmodelc", "Encoder_v2.mlmodelc", "EncoderInt4.mlmodelc".
std::string_view encoderFileName(ParakeetEncoderPrecision precision);
const std::vector<ParakeetEncoderPrecision>& allParakeetEncoderPrecisions();

}  // namespace quenvox
