#pragma once

#include <cstddef>
#include <memory>
#include <span>

#include "Platform/Audio/AudioSystem.hpp"

namespace platform {

// Audio hardware of a simulated machine: tests plug and unplug devices, change the default
// input and hand captured samples to running captures. Also the stand-in on a machine without
// an audio system (no devices). Device notifications run on the thread that caused them.
class InMemoryAudioSystem final : public AudioSystem {
 public:
  struct Device {
    std::string uid;
    std::string name;
    int inputChannels = 0;
    double sampleRate = 48000;
  };

  InMemoryAudioSystem();
  ~InMemoryAudioSystem() override;

  std::vector<AudioDeviceInfo> devices() const override;
  std::optional<AudioDeviceID> defaultInputDevice() const override;
  std::optional<AudioDeviceID> deviceID(std::string_view uid) const override;
  std::optional<std::string> deviceName(AudioDeviceID device) const override;
  Subscription observe(AudioDeviceEvent event, std::function<void()> listener) override;
  CaptureAuthorization captureAuthorization() const override;
  // An undecided authorization becomes the answer set for the request; `answered` is called
  // at once, on the calling thread.
  void requestCaptureAccess(std::function<void()> answered) override;
  std::unique_ptr<AudioCapture> openCapture(std::optional<AudioDeviceID> device) override;

  // The machine's side.
  // Plugs a device in and notifies the device-list listeners.
  AudioDeviceID addDevice(Device device);
  // Unplugs a device: captures running on it fail (captureLost), the device-list listeners
  // are told, and the default-input listeners too when it was the default input, which then
  // is none.
  void removeDevice(AudioDeviceID device);
  void setDefaultInput(std::optional<AudioDeviceID> device);
  // Binding the device for capture fails (or works again).
  void setBindingRefused(AudioDeviceID device, bool refused);
  // Starting any capture fails (or works again).
  void setStartRefused(bool refused);
  void setCaptureAuthorization(CaptureAuthorization authorization);
  // What the user answers when asked (authorized unless set).
  void setCaptureAccessAnswer(CaptureAuthorization answer);
  int captureAccessRequests() const;

  // The device captured these interleaved samples (whole frames in the device's channel
  // count): every running capture bound to it receives them as one buffer. Answers how many
  // captures did. Any thread.
  std::size_t capture(AudioDeviceID device, std::span<const float> interleaved);

 private:
  struct Shared;
  struct Stream;
  class Capture;
  void notify(AudioDeviceEvent event);
  std::vector<std::shared_ptr<Stream>> streamsOn(AudioDeviceID device) const;

  std::shared_ptr<Shared> shared_;
};

}  // namespace platform
