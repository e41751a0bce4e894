#pragma once

#include <cstddef>
#include <cstdint>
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
// The numeric code of the element type that error texts give: 65552 (float16), 65568
// (float32), 65600 (float64), 131104 (int32): the element bits, plus 0x10000 for floats and
// 0x20000 for integers.
std::int64_t rawValue(MLMultiArrayDataType type);

}  // namespace platform
