#pragma once

#include <cstdint>
#include <functional>
#include <vector>

// A growable byte buffer filled through a callback: the generator's way to read the bytes of
// one token from a runtime that answers the size it needs when the buffer is too small.
namespace dorvik::TokenPiece {

inline constexpr std::int32_t initialCapacity = 256;
// The most bytes a callback may ask for; a larger need (or a nonsensical one) gives nothing.
inline constexpr std::int64_t maximumSize = 1 << 20;

// `fill` writes into the buffer and answers the bytes written, or the negative of the size it
// needs. Answers the bytes written, or an empty list when the last answer is 0 or less.
using Fill = std::function<std::int32_t(char* buffer, std::int32_t size)>;
std::vector<std::uint8_t> bytes(std::int32_t capacity, const Fill& fill);

}  // namespace dorvik::TokenPiece
