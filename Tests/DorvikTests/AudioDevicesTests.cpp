/*
 * Checks the audio-device queries and the device watcher against an in-memory audio system. The
 * queries read the machine's device records, its default input's name and a device's ID by UID.
 * The watcher calls its callback on each change notification for as long as it lives. The last
 * test wires the two into a preferences store the way a shell does, refreshing the offered
 * microphones and the default-input name on every notification, and counts how often the stored
 * list really changes.
 */
#include "Dorvik/AudioDevices.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Dorvik/AudioDeviceWatcher.hpp"
#include "Dorvik/PreferencesStore.hpp"
#include "DorvikCore/Microphones.hpp"
#include "Platform/Audio/InMemoryAudioSystem.hpp"
#include "Platform/UserDefaults/InMemoryUserDefaults.hpp"
#include "Support/TemporaryDirectory.hpp"

using dorvik::AudioDeviceRecord;
using dorvik::AudioInputDevice;
using platform::InMemoryAudioSystem;
namespace AudioDevices = dorvik::AudioDevices;

namespace {

TEST(AudioDevices, AMachineWithoutDevicesHasNoRecordsNoDefaultInputAndNoDevices) {
  InMemoryAudioSystem machine;
  EXPECT_TRUE(AudioDevices::records(machine).empty());
  EXPECT_EQ(AudioDevices::defaultInputName(machine), std::nullopt);
  // An unknown UID gives no ID at all, the same as on a machine that has devices.
  EXPECT_EQ(AudioDevices::deviceID(machine, "usb-mic"), std::nullopt);
}

TEST(AudioDevices, EveryDeviceIsListedInOrderWithItsInputChannelsAndTheDefaultInputIsNamed) {
  InMemoryAudioSystem machine;
  // Device fields in order are UID, name, input channels and rate; the records keep only the first
  // three, as the expected records below show.
  machine.addDevice({"speakers", "Speakers", 0, 48000});
  const auto usb = machine.addDevice({"usb-mic", "USB Mic", 3, 44100});
  // An output-only device (0 input channels) and a device with an empty name are both still
  // listed, in the order they were added.
  machine.addDevice({"nameless", "", 1, 16000});
  EXPECT_EQ(AudioDevices::records(machine), (std::vector<AudioDeviceRecord>{
                                                {"speakers", "Speakers", 0}, {"usb-mic", "USB Mic", 3}, {"nameless", "", 1}}));
  EXPECT_EQ(AudioDevices::deviceID(machine, "usb-mic"), usb);
  EXPECT_EQ(AudioDevices::deviceID(machine, "gone"), std::nullopt);

  // Devices alone make no default input: until one is set, the name is absent.
  EXPECT_EQ(AudioDevices::defaultInputName(machine), std::nullopt);
  machine.setDefaultInput(usb);
  EXPECT_EQ(AudioDevices::defaultInputName(machine), "USB Mic");
}

TEST(AudioDeviceWatcher, EachNotificationCallsOnChangeAndWatchingEndsWithTheWatcher) {
  InMemoryAudioSystem machine;
  int calls = 0;
  {
    dorvik::AudioDeviceWatcher watcher(machine, [&] { ++calls; });
    // Adding a device is one notification, so calls goes from 0 to 1.
    const auto usb = machine.addDevice({"usb-mic", "USB Mic", 1, 48000});
    EXPECT_EQ(calls, 1);
    machine.setDefaultInput(usb);
    EXPECT_EQ(calls, 2);
    // Removing the default input changes both the list and the default.
    machine.removeDevice(usb);
    EXPECT_EQ(calls, 4);
  }
  // Once the watcher is destroyed, changes no longer reach the callback, so calls stays at 4.
  machine.addDevice({"usb-mic", "USB Mic", 1, 48000});
  EXPECT_EQ(calls, 4);
}

TEST(AudioDeviceWatcher, TheOfferedMicrophonesFollowADeviceListThatChangesWhileWatched) {
  InMemoryAudioSystem machine;
  const auto builtIn = machine.addDevice({"built-in", "Built-in Microphone", 1, 48000});
  machine.setDefaultInput(builtIn);
  machine.addDevice({"speakers", "Speakers", 0, 48000});

  testsupport::TemporaryDirectory folder;
  platform::InMemoryUserDefaults defaults;
  dorvik::PreferencesStore store(defaults, folder.path() / "vocabulary.txt");
  // What the shell does at launch and on every change.
  const auto refresh = [&] {
    // Microphones::inputDevices turns the records into the offered list; the expectations below
    // show the 0-channel speakers left out and an order that differs from the order the devices
    // were added in.
    store.setInputDevices(dorvik::Microphones::inputDevices(AudioDevices::records(machine)));
    store.setDefaultInputName(AudioDevices::defaultInputName(machine));
  };
  refresh();
  int listChanges = 0;
  // Subscribed after the first refresh, so the launch-time fill is not counted and listChanges
  // counts only changes made while watched.
  const auto subscription = store.observe(dorvik::PreferencesStore::Field::inputDevices, [&] { ++listChanges; });
  // The watcher comes last, so refresh runs only for changes made from here on.
  dorvik::AudioDeviceWatcher watcher(machine, refresh);

  const auto usb = machine.addDevice({"usb-mic", "A USB Mic", 2, 44100});
  EXPECT_EQ(store.inputDevices(),
            (std::vector<AudioInputDevice>{{"usb-mic", "A USB Mic"}, {"built-in", "Built-in Microphone"}}));
  EXPECT_EQ(listChanges, 1);

  machine.setDefaultInput(usb);  // the list is read again but has not changed
  EXPECT_EQ(listChanges, 1);
  EXPECT_EQ(store.defaultInputName(), "A USB Mic");

  machine.removeDevice(usb);
  EXPECT_EQ(store.inputDevices(), (std::vector<AudioInputDevice>{{"built-in", "Built-in Microphone"}}));
  // Removing the default input leaves no default at all, so the stored name becomes absent even
  // though the built-in microphone remains.
  EXPECT_EQ(store.defaultInputName(), std::nullopt);
  EXPECT_EQ(listChanges, 2);
}

}  // namespace
