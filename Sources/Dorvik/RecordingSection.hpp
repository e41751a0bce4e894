#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Dorvik/SettingsControls.hpp"
#include "Dorvik/SettingsEdit.hpp"
#include "DorvikCore/MicrophoneChoice.hpp"

namespace dorvik {

// The settings' section "Recording": the microphone and the cue sounds. Built anew for every
// drawing; it keeps nothing of its own.
class RecordingSection {
 public:
  static constexpr std::string_view title = "Recording";
  static constexpr std::string_view soundsCaption =
      "Quiet macOS sounds. Off means Dorvik makes no sound at all; a cancelled recording is always silent.";

  explicit RecordingSection(SettingsEdit edit) : edit_(std::move(edit)) {}

  // The saved microphone among the connected ones.
  MicrophoneChoice microphone() const;
  // The system default, every connected device, and the saved one while it is not connected.
  Picker microphonePicker() const;
  // Why the saved microphone is not the one recording, orange.
  std::optional<Caption> microphoneNote() const;
  Toggle sounds() const;

  // Saves the device's uid and its name in one edit; the system default clears both.
  void chooseMicrophone(std::size_t index);
  void setSounds(bool on) { edit_.set(&Preferences::sounds, on); }

 private:
  // The uid of each option of the picker, in order; none for the system default.
  std::vector<std::optional<std::string>> microphoneValues() const;

  SettingsEdit edit_;
};

}  // namespace dorvik
