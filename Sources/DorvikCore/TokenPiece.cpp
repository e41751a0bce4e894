/*
 * Reads one token's bytes with at most two calls to the callback. The first call uses the given
 * capacity; a negative answer asks for exactly that size, and one more call is made with a buffer
 * of that size.
 */
#include "DorvikCore/TokenPiece.hpp"

#include <algorithm>

namespace dorvik::TokenPiece {

std::vector<std::uint8_t> bytes(std::int32_t capacity, const Fill& fill) {
  // A negative capacity gives an empty buffer, so the first call can only report the size it
  // needs.
  std::vector<char> buffer(static_cast<std::size_t>(std::max(capacity, 0)), 0);
  std::int32_t written = fill(buffer.data(), static_cast<std::int32_t>(buffer.size()));
  if (written < 0) {
    // Negated in 64 bits: the lowest 32-bit value has no 32-bit negation.
    const std::int64_t needed = -static_cast<std::int64_t>(written);
    if (needed > maximumSize) return {};
    buffer.assign(static_cast<std::size_t>(needed), 0);
    written = fill(buffer.data(), static_cast<std::int32_t>(needed));
  }
  if (written <= 0) return {};
  // `count` is capped at the buffer's size.
  const std::size_t count = std::min(static_cast<std::size_t>(written), buffer.size());
  return {reinterpret_cast<const std::uint8_t*>(buffer.data()),
          reinterpret_cast<const std::uint8_t*>(buffer.data()) + count};
}

}  // namespace dorvik::TokenPiece
