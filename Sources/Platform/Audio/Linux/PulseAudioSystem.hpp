#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Audio/AudioSystem.hpp"
#include "Platform/Concurrency/RunLoop.hpp"

namespace platform {

// The audio hardware as a PulseAudio server (or PipeWire's pulse server) shows it. The
// devices are the server's sources, numbered by their index and identified by their name;
// the monitors of outputs are left out, since recording what the machine plays is not
// dictation, and a monitor that is the server's default source counts as no default input.
// The server tells of changes; the list is kept from those, and listeners hear of them on the
// main run loop. Recording needs no permission here: access counts as given while the server
// answers and has a source to record from, and as refused otherwise.
class PulseAudioSystem final : public AudioSystem {
 public:
  static constexpr std::chrono::milliseconds connectTimeout{2000};

  // Connects to `server` (as PULSE_SERVER spells it; nothing: the one the environment and the
  // client configuration name). Throws AudioError (serverUnavailable).
  explicit PulseAudioSystem(RunLoop& mainLoop, const std::optional<std::string>& server = std::nullopt);
  ~PulseAudioSystem() override;
  PulseAudioSystem(const PulseAudioSystem&) = delete;
  PulseAudioSystem& operator=(const PulseAudioSystem&) = delete;

  std::vector<AudioDeviceInfo> devices() const override;
  std::optional<AudioDeviceID> defaultInputDevice() const override;
  std::optional<AudioDeviceID> deviceID(std::string_view uid) const override;
  std::optional<std::string> deviceName(AudioDeviceID device) const override;
  Subscription observe(AudioDeviceEvent event, std::function<void()> listener) override;
  CaptureAuthorization captureAuthorization() const override;
  // There is no one to ask: `answered` is called at once.
  void requestCaptureAccess(std::function<void()> answered) override { answered(); }
  std::unique_ptr<AudioCapture> openCapture(std::optional<AudioDeviceID> device) override;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace platform
