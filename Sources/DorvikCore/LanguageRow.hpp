#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace dorvik {

// One row of a language picker.
struct LanguageRow {
  std::optional<std::string> id;  // the preferred-language value it stands for; nothing: follow the system
  std::string name;

  bool operator==(const LanguageRow&) const = default;
};

}  // namespace dorvik

template <>
struct std::hash<dorvik::LanguageRow> {
  std::size_t operator()(const dorvik::LanguageRow& row) const noexcept {
    std::size_t seed = row.id.has_value();
    const auto combine = [&](std::size_t h) { seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
    if (row.id) combine(std::hash<std::string>{}(*row.id));
    combine(std::hash<std::string>{}(row.name));
    return seed;
  }
};
