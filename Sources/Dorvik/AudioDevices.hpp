#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DorvikCore/AudioDeviceRecord.hpp"
#include "Platform/Audio/AudioSystem.hpp"

// The questions the application asks of the audio hardware. Nothing here fails: an
// unreadable list is empty, an unreadable name empty or absent, an unknown device absent.
namespace dorvik::AudioDevices {

// Every audio device in the system's order, output-only ones included (0 input channels).
std::vector<AudioDeviceRecord> records(const platform::AudioSystem& audio);
// The device a unique identifier stands for now; absent for none, or for device 0.
std::optional<platform::AudioDeviceID> deviceID(const platform::AudioSystem& audio, std::string_view uid);
// The name of the system's default input device; absent when there is none.
std::optional<std::string> defaultInputName(const platform::AudioSystem& audio);

}  // namespace dorvik::AudioDevices
