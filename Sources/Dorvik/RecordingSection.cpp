/*
 * Turns the saved preferences and the connected input devices into the Recording section's
 * microphone picker, note and sound toggle, and writes a chosen option back. microphoneValues()
 * lists the uid behind each picker row in the same order microphonePicker() builds its labels: the
 * system default, each connected device, then the saved uid while it is missing. The picker's
 * selection and chooseMicrophone() both index into that list, so a row and its uid always agree.
 * For example, with devices A and B connected and C saved but away, the values are none, A, B, C.
 */
#include "Dorvik/RecordingSection.hpp"

#include "DorvikCore/Microphones.hpp"

namespace dorvik {

MicrophoneChoice RecordingSection::microphone() const {
  const auto& preferences = edit_.preferences();
  return Microphones::choose(preferences.microphoneUID, preferences.microphoneName, edit_.store().inputDevices());
}

std::vector<std::optional<std::string>> RecordingSection::microphoneValues() const {
  std::vector<std::optional<std::string>> values{std::nullopt};
  for (const auto& device : edit_.store().inputDevices()) values.emplace_back(device.uid);
  // Added only when the saved device is missing, matching the extra "(not connected)" row the
  // picker adds.
  if (microphone().as<MicrophoneChoice::Missing>()) values.push_back(edit_.preferences().microphoneUID);
  return values;
}

Picker RecordingSection::microphonePicker() const {
  const auto& store = edit_.store();
  Picker picker("Microphone");
  picker.options.push_back(Microphones::systemDefaultLabel(store.defaultInputName()));
  for (const auto& device : store.inputDevices()) picker.options.push_back(device.name);
  const auto chosen = microphone();
  if (const auto* missing = chosen.as<MicrophoneChoice::Missing>()) {
    // The saved device stays listed, and chosen, while it is away.
    picker.options.push_back((missing->name.empty() ? std::string("Chosen microphone") : missing->name) +
                             " (not connected)");
  }
  // Looked up in the same values chooseMicrophone() reads, so the selected row is the one that
  // choosing would save.
  picker.selected = positionOf(microphoneValues(), edit_.preferences().microphoneUID);
  return picker;
}

std::optional<Caption> RecordingSection::microphoneNote() const {
  auto note = microphone().note();
  if (!note) {
    // A failure to start the microphone is shown only when the choice itself has nothing to say.
    if (const auto& failure = edit_.store().microphoneStartFailure()) note = failure->note();
  }
  if (!note) return std::nullopt;
  return Caption{*note, Caption::Tone::orange};
}

Toggle RecordingSection::sounds() const {
  return {"Play a sound when recording starts and stops", edit_.preferences().sounds};
}

void RecordingSection::chooseMicrophone(std::size_t index) {
  const auto values = microphoneValues();
  // An index past the listed options changes nothing.
  if (index >= values.size()) return;
  const auto& uid = values[index];
  std::optional<std::string> name;
  if (uid) {
    for (const auto& device : edit_.store().inputDevices()) {
      if (device.uid == *uid) {
        name = device.name;
        break;
      }
    }
    // Choosing the saved device while it is away keeps the name that lists it.
    if (!name && uid == edit_.preferences().microphoneUID) name = edit_.preferences().microphoneName;
  }
  // Both fields are written in one edit; for the system default the uid is none and the name stays
  // none, which clears both.
  edit_([&](Preferences& preferences) {
    preferences.microphoneUID = uid;
    preferences.microphoneName = name;
  });
}

}  // namespace dorvik
