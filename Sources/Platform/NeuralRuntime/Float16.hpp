#pragma once

// IEEE 754 binary16 conversions (round to nearest, ties to even), for float16 model arrays.

#include <cstddef>
#include <cstdint>

namespace platform::Float16 {

std::uint16_t fromFloat(float value);
float toFloat(std::uint16_t half);

void fromFloats(const float* source, std::uint16_t* destination, std::size_t count);
void toFloats(const std::uint16_t* source, float* destination, std::size_t count);

}  // namespace platform::Float16
