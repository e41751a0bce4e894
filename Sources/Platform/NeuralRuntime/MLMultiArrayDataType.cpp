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

std::optional<MLMultiArrayDataType> multiArrayDataType(std::string_view text) {
  for (auto type : {MLMultiArrayDataType::float16, MLMultiArrayDataType::float32,
                    MLMultiArrayDataType::float64, MLMultiArrayDataType::int32}) {
    if (name(type) == text) return type;
  }
  return std::nullopt;
}

}  // namespace platform
