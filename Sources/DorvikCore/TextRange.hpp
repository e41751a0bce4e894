#pragma once

#include <cstdint>
#include <functional>

namespace dorvik {

// A range of a field's text in UTF-16 code units.
struct TextRange {
  std::int64_t location = 0;
  std::int64_t length = 0;

  bool operator==(const TextRange&) const = default;
};

}  // namespace dorvik

template <>
struct std::hash<dorvik::TextRange> {
  std::size_t operator()(const dorvik::TextRange& r) const noexcept {
    return std::hash<std::int64_t>{}(r.location) * 31 + std::hash<std::int64_t>{}(r.length);
  }
};
