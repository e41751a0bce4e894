/*
 * Thin reads over the audio system that copy each device's uid, name and input channel count into
 * records and turn device 0 into absence.
 */
#include "Dorvik/AudioDevices.hpp"

namespace dorvik::AudioDevices {

std::vector<AudioDeviceRecord> records(const platform::AudioSystem& audio) {
  std::vector<AudioDeviceRecord> records;
  for (const auto& device : audio.devices()) records.push_back({device.uid, device.name, device.inputChannels});
  return records;
}

std::optional<platform::AudioDeviceID> deviceID(const platform::AudioSystem& audio, std::string_view uid) {
  const auto device = audio.deviceID(uid);
  // A returned id of 0 is treated the same as no device found.
  if (!device || *device == 0) return std::nullopt;
  return device;
}

std::optional<std::string> defaultInputName(const platform::AudioSystem& audio) {
  const auto device = audio.defaultInputDevice();
  if (!device || *device == 0) return std::nullopt;
  return audio.deviceName(*device);
}

}  // namespace dorvik::AudioDevices
