/*
 * Turns the platform's device records into the picker's list, then resolves the saved microphone
 * against that list, and marks a chosen device as failed when the recorder could not use it.
 */
#include "DorvikCore/Microphones.hpp"

#include <algorithm>
#include <unordered_set>

#include "Platform/Text/StandardCollator.hpp"

namespace dorvik::Microphones {

namespace {

// The system's aggregate of the default input and output, never a microphone of its own.
constexpr std::string_view kDefaultAggregatePrefix = "CADefaultDeviceAggregate";

}  // namespace

std::vector<AudioInputDevice> inputDevices(std::span<const AudioDeviceRecord> records, std::string_view locale) {
  std::vector<AudioInputDevice> devices;
  std::unordered_set<std::string_view> taken;
  for (const auto& record : records) {
    // A record is skipped when it has no input channels, has an empty uid, or is the system's
    // aggregate of the default devices.
    if (record.inputChannels <= 0 || record.uid.empty() || record.uid.starts_with(kDefaultAggregatePrefix)) continue;
    // The set holds views into the records' uids, which outlive the loop; a uid already taken is
    // skipped, so the first record wins.
    if (!taken.insert(record.uid).second) continue;
    devices.push_back({record.uid, record.name});
  }
  const platform::StandardCollator collator(locale);
  // A stable sort, so names the collator ranks equal keep the order of the records.
  std::stable_sort(devices.begin(), devices.end(),
                   [&](const AudioInputDevice& a, const AudioInputDevice& b) { return collator(a.name, b.name); });
  return devices;
}

MicrophoneChoice choose(const std::optional<std::string>& uid, const std::optional<std::string>& savedName,
                        std::span<const AudioInputDevice> devices) {
  // With no saved uid the result is the system default, even when a name was saved.
  if (!uid) return MicrophoneChoice::systemDefault();
  const auto found = std::find_if(devices.begin(), devices.end(), [&](const auto& d) { return d.uid == *uid; });
  if (found != devices.end()) return MicrophoneChoice::device(*found);
  // With no saved name the missing entry has an empty name, which note() shows as a generic
  // phrase.
  return MicrophoneChoice::missing(savedName.value_or(""));
}

MicrophoneChoice failedToStart(const MicrophoneChoice& choice) {
  if (const auto* d = choice.as<MicrophoneChoice::Device>()) return MicrophoneChoice::failed(d->device.name);
  // Missing, failed and system-default choices come back unchanged.
  return choice;
}

MicrophoneChoice started(const MicrophoneChoice& choice, bool deviceIDFound, bool fellBack) {
  // For example, a device that was found but whose recorder fell back becomes `failed` under its
  // name.
  if (choice.as<MicrophoneChoice::Device>() && deviceIDFound && !fellBack) return choice;
  return failedToStart(choice);
}

std::string systemDefaultLabel(const std::optional<std::string>& defaultName) {
  // An empty name is treated like no name, giving the plain label.
  if (!defaultName || defaultName->empty()) return "System default";
  return "System default (" + *defaultName + ")";
}

}  // namespace dorvik::Microphones
