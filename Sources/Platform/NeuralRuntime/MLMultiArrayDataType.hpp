#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace platform {

// Element types of a model array.
enum class MLMultiArrayDataType { float16, float32, float64, int32 };

// Bytes per element: 2, 4, 8 and 4.
std::size_t elementSize(MLMultiArrayDataType type);
// "float16", "float32", "float64", "int32" (the names bundle manifests use).
std::string_view name(MLMultiArrayDataType type);
std::optional<MLMultiArrayDataType> multiArrayDataType(std::string_view name);

}  // namespace platform
