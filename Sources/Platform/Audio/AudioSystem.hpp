#pragma once

// The machine's audio hardware as the application sees it: the devices, the default input,
// change notifications, the microphone permission and capture from a device. Queries never
// throw: failures read as empty lists and absent values.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Audio/AudioCapture.hpp"
#include "Platform/Audio/AudioDevice.hpp"
#include "Platform/Core/Subscription.hpp"

namespace platform {

// Whether the user lets the application record audio.
enum class CaptureAuthorization { notDetermined, restricted, denied, authorized };

class AudioSystem {
 public:
  virtual ~AudioSystem() = default;

  // Every audio device, in the system's order; output-only devices have 0 input channels.
  virtual std::vector<AudioDeviceInfo> devices() const = 0;
  virtual std::optional<AudioDeviceID> defaultInputDevice() const = 0;
  // The device with this unique identifier, when one is present.
  virtual std::optional<AudioDeviceID> deviceID(std::string_view uid) const = 0;
  virtual std::optional<std::string> deviceName(AudioDeviceID device) const = 0;

  // Calls `listener` on the main thread after each system notification of that kind of
  // change; one change may notify more than once. Listening ends with the subscription.
  virtual Subscription observe(AudioDeviceEvent event, std::function<void()> listener) = 0;

  virtual CaptureAuthorization captureAuthorization() const = 0;
  // Asks the user for access to record when that has not been decided yet (else changes
  // nothing); `answered` is called once the answer is in, on any thread.
  virtual void requestCaptureAccess(std::function<void()> answered) = 0;

  // A capture bound to `device`, or to the default input as it is now when nothing is given.
  // Throws AudioError (deviceUnavailable) when the device cannot be bound.
  virtual std::unique_ptr<AudioCapture> openCapture(std::optional<AudioDeviceID> device) = 0;
};

}  // namespace platform
