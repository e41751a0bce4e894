#pragma once

#include <string>

namespace dorvik {

// One audio device as the system's device list gives it.
struct AudioDeviceRecord {
  std::string uid;        // persistent unique identifier
  std::string name;       // as the system shows it
  int inputChannels = 0;  // 0 for an output-only device

  bool operator==(const AudioDeviceRecord&) const = default;
};

}  // namespace dorvik
