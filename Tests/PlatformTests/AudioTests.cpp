/*
 * Exercises the in-memory audio system and sound player, first through the shared audio contract
 * and then directly. The harness adds one-channel 48 kHz devices with numbered UIDs, removes them
 * by UID and feeds a short tone into a device's capture. Its changes take effect at once, so
 * settle does nothing. The direct tests cover binding the default input at open, device-list and
 * default-input notifications, frame counting on interleaved samples, refused bindings and starts,
 * capture authorization, stop waiting for a handler in progress, and which sound names play.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "Platform/Audio/AudioError.hpp"
#include "Platform/Audio/InMemoryAudioSystem.hpp"
#include "Platform/Audio/InMemorySoundPlayer.hpp"
#include "PlatformTests/Contracts/AudioContract.hpp"
#include "Support/ExpectError.hpp"

using platform::AudioBufferView;
using platform::AudioDeviceEvent;
using platform::CaptureFormat;
using platform::InMemoryAudioSystem;

namespace {

struct InMemoryAudioHarness final : contracts::AudioHarness {
  platform::AudioSystem& audio() override { return machine; }
  std::string plugInput(const std::string& name) override {
    // The pre-increment makes UIDs "uid-1", "uid-2" and so on, unique within one harness.
    const auto uid = "uid-" + std::to_string(++plugged);
    machine.addDevice({uid, name, 1, 48000});
    return uid;
  }
  // deviceID is dereferenced unchecked, so only a UID this harness plugged in should be passed.
  void unplug(const std::string& uid) override { machine.removeDevice(*machine.deviceID(uid)); }
  void makeSound(const std::string& uid) override {
    // The tone has nonzero samples, which is what the contract's sound detection looks for.
    const std::vector<float> tone{0.5f, -0.5f, 0.25f, 0};
    machine.capture(*machine.deviceID(uid), tone);
  }
  void settle() override {}

  InMemoryAudioSystem machine;
  int plugged = 0;
};

}  // namespace

INSTANTIATE_CONTRACT(AudioContract, InMemory, contracts::AudioHarness, [] { return std::make_unique<InMemoryAudioHarness>(); });

namespace {

TEST(InMemoryAudioSystem, TheDefaultInputIsBoundWhenTheCaptureOpensAndItsLossNotifiesBothLists) {
  InMemoryAudioSystem machine;
  int listChanges = 0, defaultChanges = 0;
  const auto a = machine.observe(AudioDeviceEvent::deviceList, [&] { ++listChanges; });
  const auto b = machine.observe(AudioDeviceEvent::defaultInput, [&] { ++defaultChanges; });

  // Opening with nullopt means the default input, and with none set the capture's format is
  // unusable.
  EXPECT_FALSE(machine.openCapture(std::nullopt)->inputFormat().isUsable());  // no default input

  const auto mic = machine.addDevice({"mic", "Mic", 2, 44100});
  const auto speakers = machine.addDevice({"out", "Speakers", 0, 48000});
  machine.setDefaultInput(mic);
  // The default is bound at open time, so this capture takes the microphone's 44100 Hz,
  // two-channel format.
  auto capture = machine.openCapture(std::nullopt);
  EXPECT_EQ(capture->inputFormat(), (CaptureFormat{44100, 2}));
  EXPECT_FALSE(machine.openCapture(speakers)->inputFormat().isUsable());  // output only

  std::vector<std::size_t> frames;
  capture->start(4096, [&](const AudioBufferView& buffer) { frames.push_back(buffer.frames()); }, {});
  const std::vector<float> stereo(6, 0.1f);
  // Six interleaved stereo samples make 6 / 2 = 3 frames for the handler.
  EXPECT_EQ(machine.capture(mic, stereo), 1u);
  EXPECT_EQ(frames, std::vector<std::size_t>{3});
  EXPECT_THROW(machine.capture(mic, std::vector<float>(5)), std::invalid_argument);  // half a frame

  // The counters are reset so only notifications from the removals below are counted.
  listChanges = defaultChanges = 0;
  machine.removeDevice(mic);
  EXPECT_EQ(listChanges, 1);
  EXPECT_EQ(defaultChanges, 1);
  EXPECT_EQ(machine.defaultInputDevice(), std::nullopt);
  // Feeding a removed device delivers to nothing.
  EXPECT_EQ(machine.capture(mic, stereo), 0u);
  machine.removeDevice(speakers);
  EXPECT_EQ(defaultChanges, 1);  // it was not the default
}

TEST(InMemoryAudioSystem, RefusedBindingsAndStartsThrowAndAuthorizationIsSettable) {
  InMemoryAudioSystem machine;
  const auto mic = machine.addDevice({"mic", "Mic", 1, 16000});
  // While binding is refused, openCapture throws AudioError; clearing the flag lets the same
  // device open.
  machine.setBindingRefused(mic, true);
  EXPECT_THROW(machine.openCapture(mic), platform::AudioError);
  machine.setBindingRefused(mic, false);
  auto capture = machine.openCapture(mic);
  machine.setStartRefused(true);
  EXPECT_EQ(testsupport::expectError<platform::AudioError>(
                [&] { capture->start(4096, [](const AudioBufferView&) {}, {}); }, &platform::AudioError::code),
            platform::AudioError::Code::startFailed);
  EXPECT_EQ(machine.capture(mic, std::vector<float>{1}), 0u);  // nothing runs after a failed start

  // A new system starts authorized.
  EXPECT_EQ(machine.captureAuthorization(), platform::CaptureAuthorization::authorized);
  machine.setCaptureAuthorization(platform::CaptureAuthorization::denied);
  EXPECT_EQ(machine.captureAuthorization(), platform::CaptureAuthorization::denied);

  // Asking changes only an undecided authorization, to the user's answer.
  int answers = 0;
  // A request made while denied still calls its completion, counted in answers, but leaves the
  // authorization denied.
  machine.requestCaptureAccess([&] { ++answers; });
  EXPECT_EQ(machine.captureAuthorization(), platform::CaptureAuthorization::denied);
  machine.setCaptureAuthorization(platform::CaptureAuthorization::notDetermined);
  machine.setCaptureAccessAnswer(platform::CaptureAuthorization::restricted);
  machine.requestCaptureAccess([&] { ++answers; });
  EXPECT_EQ(machine.captureAuthorization(), platform::CaptureAuthorization::restricted);
  EXPECT_EQ(answers, 2);
  // Both requests are counted, whether or not they changed anything.
  EXPECT_EQ(machine.captureAccessRequests(), 2);
}

TEST(InMemoryAudioSystem, StopWaitsForABufferBeingDelivered) {
  InMemoryAudioSystem machine;
  const auto mic = machine.addDevice({"mic", "Mic", 1, 16000});
  auto capture = machine.openCapture(mic);
  // The flags are atomic because the handler runs on the capture thread while the test thread
  // polls them.
  std::atomic<bool> inHandler = false, handlerDone = false;
  capture->start(
      4096,
      [&](const AudioBufferView&) {
        inHandler = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        handlerDone = true;
      },
      {});
  // The jthread plays the audio thread, and its destructor joins it at the end of the test.
  std::jthread audioThread([&] { machine.capture(mic, std::vector<float>{0.5f}); });
  while (!inHandler) std::this_thread::yield();
  // stop is called while the handler is inside its 50 ms sleep; handlerDone being true afterwards
  // shows that stop blocked until the handler returned.
  capture->stop();
  EXPECT_TRUE(handlerDone);
}

TEST(InMemorySoundPlayer, PlaysKnownNamesOnly) {
  platform::InMemorySoundPlayer player({"Tink", "Pop"});
  EXPECT_TRUE(player.play("Tink", 0.25f));
  // An unknown name answers false and is left out of played().
  EXPECT_FALSE(player.play("Glass", 1));
  EXPECT_TRUE(player.play("Pop", 0.25f));
  EXPECT_EQ(player.played(), (std::vector<platform::InMemorySoundPlayer::Played>{{"Tink", 0.25f}, {"Pop", 0.25f}}));
}

}  // namespace
