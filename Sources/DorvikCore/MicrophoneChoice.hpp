#pragma once

#include <optional>
#include <string>
#include <variant>

#include "DorvikCore/AudioInputDevice.hpp"

namespace dorvik {

// The microphone decided for one recording.
class MicrophoneChoice {
 public:
  struct Device {  // the saved microphone, present in the device list
    AudioInputDevice device;
    bool operator==(const Device&) const = default;
  };
  struct Missing {  // saved but not connected; the saved name, empty when none was saved
    std::string name;
    bool operator==(const Missing&) const = default;
  };
  struct Failed {  // did not start, so the system default input was used instead
    std::string name;
    bool operator==(const Failed&) const = default;
  };
  struct SystemDefault {  // nothing saved: the system default input
    bool operator==(const SystemDefault&) const = default;
  };

  using Value = std::variant<Device, Missing, Failed, SystemDefault>;

  static MicrophoneChoice device(AudioInputDevice device) { return MicrophoneChoice(Device{std::move(device)}); }
  static MicrophoneChoice missing(std::string name) { return MicrophoneChoice(Missing{std::move(name)}); }
  static MicrophoneChoice failed(std::string name) { return MicrophoneChoice(Failed{std::move(name)}); }
  static MicrophoneChoice systemDefault() { return MicrophoneChoice(SystemDefault{}); }

  const Value& value() const { return value_; }
  template <class Case>
  const Case* as() const { return std::get_if<Case>(&value_); }

  // The device's uid for `device`; nothing otherwise.
  std::optional<std::string> deviceUID() const;
  // The settings' note on a microphone that is missing or failed; nothing otherwise.
  std::optional<std::string> note() const;

  bool operator==(const MicrophoneChoice&) const = default;

 private:
  explicit MicrophoneChoice(Value value) : value_(std::move(value)) {}
  Value value_;
};

}  // namespace dorvik
