/*
 * Makes each kind of AudioError from its code and an English description that names the device by
 * its number or ends with the given reason.
 */
#include "Platform/Audio/AudioError.hpp"

namespace platform {

AudioError AudioError::deviceUnavailable(AudioDeviceID device) {
  // For device 3 this reads "Audio device 3 is not available for capture".
  return {Code::deviceUnavailable, "Audio device " + std::to_string(device) + " is not available for capture"};
}

AudioError AudioError::startFailed(std::string reason) {
  return {Code::startFailed, "Audio capture could not start: " + reason};
}

AudioError AudioError::captureLost(AudioDeviceID device) {
  return {Code::captureLost, "Audio device " + std::to_string(device) + " went away during capture"};
}

AudioError AudioError::serverUnavailable(std::string reason) {
  return {Code::serverUnavailable, "The sound server cannot be reached: " + reason};
}

}  // namespace platform
