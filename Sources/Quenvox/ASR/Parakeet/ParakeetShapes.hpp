#pragma once

// Small helpers of the model steps: shapes as text and the strided copy of float vectors.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace quenvox::parakeet {

// "[1, 1024, 188]".
inline std::string listText(const std::vector<std::int64_t>& shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
  return text + "]";
}

// Copies `count` floats, `sourceStride` and `destinationStride` elements apart (either may be
// negative); one block move when both are 1.
inline void stridedCopy(const float* source, std::int64_t sourceStride, float* destination,
                        std::int64_t destinationStride, std::int64_t count) {
  if (count <= 0) return;
  if (sourceStride == 1 && destinationStride == 1) {
    std::memmove(destination, source, static_cast<std::size_t>(count) * sizeof(float));
    return;
  }
  for (std::int64_t i = 0; i < count; ++i) destination[i * destinationStride] = source[i * sourceStride];
}

}  // namespace quenvox::parakeet
