#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "DorvikCore/AudioDeviceRecord.hpp"
#include "DorvikCore/AudioInputDevice.hpp"
#include "DorvikCore/MicrophoneChoice.hpp"

// Which microphones are offered and which one a recording uses. The device list and the
// recorder are the platform's; these rules are pure.
namespace dorvik::Microphones {

// The devices that can record, each uid once (the first record wins), without the system's
// own aggregate of the default devices, sorted by name as a file browser sorts (case-
// insensitive, numbers by value) in `locale` (empty: the user's locale); equal names keep
// their order.
std::vector<AudioInputDevice> inputDevices(std::span<const AudioDeviceRecord> records, std::string_view locale = {});

// The saved microphone when it is connected (matched by uid only, shown with its current
// name), `missing` when it is not, `systemDefault` when none is saved.
MicrophoneChoice choose(const std::optional<std::string>& uid, const std::optional<std::string>& savedName,
                        std::span<const AudioInputDevice> devices);

// A chosen device that would not record becomes `failed`; other choices stay.
MicrophoneChoice failedToStart(const MicrophoneChoice& choice);

// After a start: a chosen device stays chosen only when the platform found it and the
// recorder did not fall back to the default input; otherwise it becomes `failed`.
MicrophoneChoice started(const MicrophoneChoice& choice, bool deviceIDFound, bool fellBack);

// "System default", with the default device's name in brackets when it has one.
std::string systemDefaultLabel(const std::optional<std::string>& defaultName);

}  // namespace dorvik::Microphones
