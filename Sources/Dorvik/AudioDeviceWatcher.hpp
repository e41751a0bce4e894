#pragma once

#include <array>
#include <functional>

#include "Platform/Audio/AudioSystem.hpp"
#include "Platform/Core/Subscription.hpp"

namespace dorvik {

// Tells the application when a device is plugged in or removed, or the default input
// changes, for as long as it exists. One hardware event may call `onChange` more than once,
// so it must be cheap and idempotent (the shell simply reads the devices again).
class AudioDeviceWatcher {
 public:
  // `onChange` is called on the main thread.
  AudioDeviceWatcher(platform::AudioSystem& audio, const std::function<void()>& onChange)
      : blocks_{audio.observe(platform::AudioDeviceEvent::deviceList, onChange),
                audio.observe(platform::AudioDeviceEvent::defaultInput, onChange)} {}

 private:
  std::array<platform::Subscription, 2> blocks_;
};

}  // namespace dorvik
