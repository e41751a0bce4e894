#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace dorvik {

// A microphone that can be offered; lists know it by `uid`.
struct AudioInputDevice {
  std::string uid;
  std::string name;

  bool operator==(const AudioInputDevice&) const = default;
};

}  // namespace dorvik

template <>
struct std::hash<dorvik::AudioInputDevice> {
  std::size_t operator()(const dorvik::AudioInputDevice& device) const noexcept {
    const std::size_t uid = std::hash<std::string>{}(device.uid);
    return uid ^ (std::hash<std::string>{}(device.name) + 0x9e3779b97f4a7c15ULL + (uid << 6) + (uid >> 2));
  }
};
