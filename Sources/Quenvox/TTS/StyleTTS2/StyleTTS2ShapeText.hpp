/*
 * Formats a tensor shape for error messages: each size in decimal, joined by ", " inside brackets,
 * so an empty shape gives "[]".
 */
#pragma once

// Shapes in error texts: "[1, 512, 63]".

#include <cstdint>
#include <string>
#include <vector>

namespace quenvox::StyleTTS2ShapeText {

inline std::string list(const std::vector<std::int64_t>& shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(shape[i]);
  }
  return text + "]";
}

}  // namespace quenvox::StyleTTS2ShapeText
