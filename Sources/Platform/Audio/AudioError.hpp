#pragma once

#include <string>
#include <utility>

#include "Platform/Audio/AudioDevice.hpp"
#include "Platform/Core/Error.hpp"

namespace platform {

class AudioError : public Error {
 public:
  enum class Code {
    deviceUnavailable,  // the device could not be bound for capture (gone, refused)
    startFailed,        // the system would not start capturing
    captureLost,        // the device went away while capturing
    serverUnavailable,  // the sound server cannot be reached
  };

  static AudioError deviceUnavailable(AudioDeviceID device);
  static AudioError startFailed(std::string reason);
  static AudioError captureLost(AudioDeviceID device);
  static AudioError serverUnavailable(std::string reason);

  Code code() const { return code_; }
  std::string localizedDescription() const override { return description_; }

 private:
  AudioError(Code code, std::string description) : code_(code), description_(std::move(description)) {}
  Code code_;
  std::string description_;
};

}  // namespace platform
