/*
 * Maps each element type to its byte size, its manifest name and its numeric error code, and
 * parses a manifest name back into a type. Each switch gives the float32 answer for values outside
 * the enum.
 */
#include "Platform/NeuralRuntime/MLMultiArrayDataType.hpp"

namespace platform {

std::size_t elementSize(MLMultiArrayDataType type) {
  switch (type) {
    case MLMultiArrayDataType::float16: return 2;
    case MLMultiArrayDataType::float32: return 4;
    case MLMultiArrayDataType::float64: return 8;
    case MLMultiArrayDataType::int32: return 4;
  }
  return 4;
}

std::string_view name(MLMultiArrayDataType type) {
  switch (type) {
    case MLMultiArrayDataType::float16: return "float16";
    case MLMultiArrayDataType::float32: return "float32";
    case MLMultiArrayDataType::float64: return "float64";
    case MLMultiArrayDataType::int32: return "int32";
  }
  return "float32";
}

// A linear search through the four names, so a match must be exact and case-sensitive: "Float32"
// gives nullopt.
std::optional<MLMultiArrayDataType> multiArrayDataType(std::string_view text) {
  for (auto type : {MLMultiArrayDataType::float16, MLMultiArrayDataType::float32,
                    MLMultiArrayDataType::float64, MLMultiArrayDataType::int32}) {
    if (name(type) == text) return type;
  }
  return std::nullopt;
}

std::int64_t rawValue(MLMultiArrayDataType type) {
  constexpr std::int64_t floatBit = 0x10000, integerBit = 0x20000;
  switch (type) {
    case MLMultiArrayDataType::float16: return floatBit | 16;
    case MLMultiArrayDataType::float32: return floatBit | 32;
    case MLMultiArrayDataType::float64: return floatBit | 64;
    case MLMultiArrayDataType::int32: return integerBit | 32;
  }
  return floatBit | 32;
}

}  // namespace platform
