#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The system's number for an audio device while it is present; 0 means no device.
using AudioDeviceID = std::uint32_t;

// One audio device as the system lists it.
struct AudioDeviceInfo {
  AudioDeviceID id = 0;
  std::string uid;        // persistent unique identifier, the same across restarts
  std::string name;       // as the system shows it; empty when it cannot be read
  int inputChannels = 0;  // 0 for an output-only device

  bool operator==(const AudioDeviceInfo&) const = default;
};

// What changed among the devices.
enum class AudioDeviceEvent { deviceList, defaultInput };

}  // namespace platform
