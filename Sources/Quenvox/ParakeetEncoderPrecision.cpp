/*
 * Maps each Parakeet encoder precision to its raw text and its encoder bundle name, and parses the
 * text back. Parsing walks allParakeetEncoderPrecisions and compares each rawValue, so a precision
 * missing from that list can never be parsed.
 */
#include "Quenvox/ParakeetEncoderPrecision.hpp"

namespace quenvox {

std::string_view rawValue(ParakeetEncoderPrecision precision) {
  switch (precision) {
    case ParakeetEncoderPrecision::int8: return "int8";
    case ParakeetEncoderPrecision::int8V2: return "int8-v2";
    case ParakeetEncoderPrecision::int4: return "int4";
  }
  // Reached only for a value outside the named cases, and falls back to int8's text.
  return "int8";
}

std::optional<ParakeetEncoderPrecision> parakeetEncoderPrecisionFromRawValue(std::string_view text) {
  for (const auto precision : allParakeetEncoderPrecisions()) {
    // The comparison is exact and case-sensitive, so "INT8" gives nullopt.
    if (rawValue(precision) == text) return precision;
  }
  return std::nullopt;
}

std::string_view encoderFileName(ParakeetEncoderPrecision precision) {
  switch (precision) {
    case ParakeetEncoderPrecision::int8: return "Encoder.mlmodelc";
    case ParakeetEncoderPrecision::int8V2: return "Encoder_v2.mlmodelc";
    case ParakeetEncoderPrecision::int4: return "EncoderInt4.mlmodelc";
  }
  // Like rawValue, an unnamed value falls back to the int8 bundle.
  return "Encoder.mlmodelc";
}

const std::vector<ParakeetEncoderPrecision>& allParakeetEncoderPrecisions() {
  static const std::vector<ParakeetEncoderPrecision> all{ParakeetEncoderPrecision::int8,
                                                         ParakeetEncoderPrecision::int8V2,
                                                         ParakeetEncoderPrecision::int4};
  return all;
}

}  // namespace quenvox
