#pragma once

#include <cstdint>
#include <functional>

namespace dorvik {

// One accessibility element of one application: the owning process and the element's hash.
struct FieldIdentity {
  std::int32_t pid = 0;
  std::int64_t element = 0;

  bool operator==(const FieldIdentity&) const = default;
};

}  // namespace dorvik

template <>
struct std::hash<dorvik::FieldIdentity> {
  std::size_t operator()(const dorvik::FieldIdentity& f) const noexcept {
    return std::hash<std::int32_t>{}(f.pid) * 31 + std::hash<std::int64_t>{}(f.element);
  }
};
