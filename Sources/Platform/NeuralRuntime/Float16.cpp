/*
 * Converts floats to and from binary16 bit patterns by moving the sign, exponent and mantissa
 * fields by hand on memcpy'd bits, rebiasing the exponent between 127 and 15. The array functions
 * apply this element by element.
 */
#include "Platform/NeuralRuntime/Float16.hpp"

#include <cstring>

namespace platform::Float16 {

std::uint16_t fromFloat(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  // Bit 31 of the float moves to bit 15 of the half.
  const std::uint32_t sign = (bits >> 16) & 0x8000u;
  const std::uint32_t exponent = (bits >> 23) & 0xFFu;
  std::uint32_t mantissa = bits & 0x7FFFFFu;

  if (exponent == 0xFF) {  // infinity or NaN (NaN keeps a quiet payload bit)
    return static_cast<std::uint16_t>(sign | 0x7C00u | (mantissa ? 0x200u | (mantissa >> 13) : 0u));
  }
  // For example, 1.0f has exponent 127, which becomes 15 and gives 0x3C00.
  const int halfExponent = static_cast<int>(exponent) - 127 + 15;
  // Values of 2^16 and above become infinity; values just below that may still round up to 0x7C00
  // in the normal path.
  if (halfExponent >= 31) return static_cast<std::uint16_t>(sign | 0x7C00u);  // overflow to infinity
  if (halfExponent <= 0) {
    // Values under 2^-25, less than half of the smallest subnormal 2^-24, round to zero.
    if (halfExponent < -10) return static_cast<std::uint16_t>(sign);  // underflows to zero
    // Subnormal half: shift the mantissa with its implicit bit into place and round.
    mantissa |= 0x800000u;
    // The shift runs from 14 (when halfExponent is 0) to 24 (when it is -10).
    const int shift = 14 - halfExponent;
    std::uint32_t half = mantissa >> shift;
    const std::uint32_t remainder = mantissa & ((1u << shift) - 1u);
    const std::uint32_t halfway = 1u << (shift - 1);
    if (remainder > halfway || (remainder == halfway && (half & 1u))) ++half;
    return static_cast<std::uint16_t>(sign | half);
  }
  // The low 13 mantissa bits are dropped; 0x1000 is exactly halfway.
  std::uint32_t half = (static_cast<std::uint32_t>(halfExponent) << 10) | (mantissa >> 13);
  const std::uint32_t remainder = mantissa & 0x1FFFu;
  // A carry out of the mantissa moves into the exponent, which is the correct rounding.
  if (remainder > 0x1000u || (remainder == 0x1000u && (half & 1u))) ++half;
  return static_cast<std::uint16_t>(sign | half);
}

float toFloat(std::uint16_t half) {
  const std::uint32_t sign = static_cast<std::uint32_t>(half & 0x8000u) << 16;
  std::uint32_t exponent = (half >> 10) & 0x1Fu;
  std::uint32_t mantissa = half & 0x3FFu;
  std::uint32_t bits;
  if (exponent == 0x1F) {
    bits = sign | 0x7F800000u | (mantissa << 13);
  } else if (exponent != 0) {
    bits = sign | ((exponent + 127 - 15) << 23) | (mantissa << 13);
  } else if (mantissa == 0) {
    bits = sign;
  } else {  // subnormal half: normalise
    // Starts at the exponent of 2^-14 and shifts until the implicit bit 0x400 is set; 0x0001
    // shifts ten times to exponent 103, that is 2^-24.
    exponent = 127 - 15 + 1;
    while (!(mantissa & 0x400u)) {
      mantissa <<= 1;
      --exponent;
    }
    bits = sign | (exponent << 23) | ((mantissa & 0x3FFu) << 13);
  }
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Both buffers must hold count elements.
void fromFloats(const float* source, std::uint16_t* destination, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) destination[i] = fromFloat(source[i]);
}

void toFloats(const std::uint16_t* source, float* destination, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) destination[i] = toFloat(source[i]);
}

}  // namespace platform::Float16
