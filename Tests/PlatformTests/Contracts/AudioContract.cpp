/*
 * Defines the audio contract run against each audio harness. Devices must appear and vanish with
 * plug and unplug, and device-list observers must hear of changes only while subscribed. A capture
 * must deliver buffers in its device's input format until stopped, an unplug during capture must
 * end it with one captureLost failure, and an unknown device must be refused. Collected gathers
 * what the capture thread hands over under one mutex and wakes waiters through a condition
 * variable. The tests call settle after each plug or unplug before checking anything.
 */
#include "PlatformTests/Contracts/AudioContract.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/Audio/AudioError.hpp"
#include "Support/ExpectError.hpp"

namespace contracts {

namespace {

using namespace std::chrono_literals;
using platform::AudioBufferView;
using platform::AudioDeviceEvent;
using platform::CaptureFormat;

// Collects buffers handed over on the capture thread.
struct Collected {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<CaptureFormat> formats;
  std::vector<platform::AudioError::Code> failures;
  // wellFormed stays true only while every buffer's sample count equals frames × channels, e.g. 3
  // stereo frames carrying 6 samples; heardSound becomes true at the first nonzero sample and
  // stays so.
  bool wellFormed = true;
  bool heardSound = false;

  platform::AudioCapture::BufferHandler handler() {
    return [this](const AudioBufferView& buffer) {
      std::lock_guard lock(mutex);
      formats.push_back(buffer.format);
      wellFormed = wellFormed && buffer.frames() * buffer.format.channels == buffer.samples.size();
      heardSound = heardSound || std::any_of(buffer.samples.begin(), buffer.samples.end(), [](float s) { return s != 0; });
      // Each buffer wakes every waiter so the predicate in waitForSound or waitForFailure is
      // checked again.
      arrived.notify_all();
    };
  }
  platform::AudioCapture::FailureHandler failureHandler() {
    return [this](const platform::AudioError& error) {
      std::lock_guard lock(mutex);
      failures.push_back(error.code());
      arrived.notify_all();
    };
  }
  bool waitForFailure() {
    std::unique_lock lock(mutex);
    // Waits at most 10 s and answers false on timeout, so a silent implementation fails the test
    // instead of hanging it.
    return arrived.wait_for(lock, 10s, [&] { return !failures.empty(); });
  }
  bool waitForSound() {
    std::unique_lock lock(mutex);
    return arrived.wait_for(lock, 10s, [&] { return heardSound; });
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return formats.size();
  }
};

// Plugs in an input and opens a capture on it.
struct PluggedInput {
  std::string uid;
  std::unique_ptr<platform::AudioCapture> capture;
};
PluggedInput plugAndOpen(AudioHarness& harness, const std::string& name) {
  // The capture stays null when the UID maps to no device, which the callers' ASSERT_TRUE(capture)
  // catches.
  PluggedInput input{harness.plugInput(name), nullptr};
  harness.settle();
  const auto id = harness.audio().deviceID(input.uid);
  EXPECT_TRUE(id);
  if (id) input.capture = harness.audio().openCapture(*id);
  return input;
}

TEST_P(AudioContract, PluggedDevicesAreListedAndFoundUntilUnplugged) {
  auto& audio = harness->audio();
  const auto uid = harness->plugInput("Desk Microphone");
  harness->settle();
  const auto devices = audio.devices();
  const auto found = std::find_if(devices.begin(), devices.end(), [&](const auto& d) { return d.uid == uid; });
  ASSERT_NE(found, devices.end());
  // A listed device must have a nonzero id.
  EXPECT_NE(found->id, 0u);
  EXPECT_GT(found->inputChannels, 0);
  EXPECT_EQ(audio.deviceID(uid), found->id);
  EXPECT_EQ(audio.deviceName(found->id), found->name);
  EXPECT_FALSE(found->name.empty());

  harness->unplug(uid);
  harness->settle();
  EXPECT_EQ(audio.deviceID(uid), std::nullopt);
  const auto after = audio.devices();
  EXPECT_TRUE(std::none_of(after.begin(), after.end(), [&](const auto& d) { return d.uid == uid; }));
  EXPECT_EQ(audio.deviceID("no such device"), std::nullopt);
}

TEST_P(AudioContract, DeviceListListenersHearOfPlugsAndUnplugsWhileSubscribed) {
  auto& audio = harness->audio();
  int calls = 0;
  auto subscription = audio.observe(AudioDeviceEvent::deviceList, [&] { ++calls; });
  const auto uid = harness->plugInput("USB Headset");
  harness->settle();
  // At least one notification is required; more than one per plug is allowed.
  EXPECT_GE(calls, 1);
  const int afterPlug = calls;
  harness->unplug(uid);
  harness->settle();
  EXPECT_GT(calls, afterPlug);

  // After cancel, a further plug and unplug must not reach the callback.
  subscription.cancel();
  const int afterCancel = calls;
  harness->unplug(harness->plugInput("Another"));
  harness->settle();
  EXPECT_EQ(calls, afterCancel);
}

TEST_P(AudioContract, ACaptureDeliversTheDevicesOwnFormatUntilStopped) {
  const auto [uid, capture] = plugAndOpen(*harness, "Desk Microphone");
  ASSERT_TRUE(capture);
  // Every buffer delivered later must carry exactly this format.
  const auto format = capture->inputFormat();
  ASSERT_TRUE(format.isUsable());

  Collected collected;
  capture->start(4096, collected.handler(), collected.failureHandler());
  harness->makeSound(uid);
  ASSERT_TRUE(collected.waitForSound());
  capture->stop();
  const auto delivered = collected.count();
  // Sound made after stop must add no buffers, so the count must match the one taken just after
  // stopping.
  harness->makeSound(uid);
  EXPECT_EQ(collected.count(), delivered);
  // The lock is held because the capture thread may still write these fields.
  std::lock_guard lock(collected.mutex);
  EXPECT_TRUE(collected.wellFormed);
  EXPECT_TRUE(std::all_of(collected.formats.begin(), collected.formats.end(), [&](const auto& f) { return f == format; }));
}

TEST_P(AudioContract, ADeviceUnpluggedWhileCapturingEndsTheCaptureWithOneFailure) {
  const auto [uid, capture] = plugAndOpen(*harness, "USB Headset");
  ASSERT_TRUE(capture);
  Collected collected;
  capture->start(4096, collected.handler(), collected.failureHandler());
  harness->unplug(uid);
  ASSERT_TRUE(collected.waitForFailure());
  capture->stop();
  harness->settle();
  std::lock_guard lock(collected.mutex);
  // Exactly one failure, and it must be captureLost; a repeated or different failure fails the
  // test.
  EXPECT_EQ(collected.failures, std::vector{platform::AudioError::Code::captureLost});
}

TEST_P(AudioContract, ACaptureOnAnUnknownDeviceIsRefused) {
  // expectError answers the thrown AudioError, or nothing if openCapture did not throw.
  const auto error = testsupport::expectError<platform::AudioError>([&] { harness->audio().openCapture(0xFFFFFF00u); });
  ASSERT_TRUE(error) << "an unknown device was bound";
  EXPECT_EQ(error->code(), platform::AudioError::Code::deviceUnavailable);
}

}  // namespace

}  // namespace contracts
