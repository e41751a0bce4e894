/*
 * Runs the audio contract and PulseAudio-specific checks against the session's sound server.
 * PulseHarness plugs in test microphones through pactl, loading a null sink per input and a
 * remapped source over that sink's monitor. A tone that paplay plays into the sink is then heard
 * on the input. The harness turns its run loop until PulseAudioSystem sees each device appear or
 * vanish, and it unloads the modules in reverse order on unplug and when it ends. The tests also
 * rely on the session's own dorvik_sink and on dorvik_mic, described as Session-Microphone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DesktopTests/DesktopSession.hpp"
#include "Dorvik/Recorder.hpp"
#include "Platform/Audio/AudioError.hpp"
#include "Platform/Audio/Linux/PulseAudioSystem.hpp"
#include "Platform/Audio/Linux/PulseSoundPlayer.hpp"
#include "Platform/Concurrency/RunLoop.hpp"
#include "PlatformTests/Contracts/AudioContract.hpp"
#include "Support/ExpectError.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/WavBuilder.hpp"

using namespace std::chrono_literals;
using platform::AudioDeviceEvent;
using platform::PulseAudioSystem;
using platform::PulseSoundPlayer;

namespace {

// A 16-bit mono WAV file of a sine tone.
std::string toneFile(std::uint32_t rate, double seconds, double frequency, double amplitude) {
  // Sample count is rate times seconds, truncated: 48000 × 0.2 gives 9600 samples.
  std::vector<std::int16_t> samples(static_cast<std::size_t>(rate * seconds));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // Samples scale by 32767 × amplitude, so amplitudes from 0 to 1 stay within 16-bit range; 0.5
    // peaks near 16383.
    samples[i] = static_cast<std::int16_t>(32767 * amplitude *
                                           std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / rate));
  }
  return testsupport::WavBuilder().format(1, 1, rate, 16).data(samples).bytes();
}

// The session's sound server, where tests plug in microphones of their own: a null sink for
// each, whose monitor a remapped source turns into an input that hears what plays into it.
struct PulseHarness final : contracts::AudioHarness {
  // tone.wav is what makeSound plays into a plugged input: 0.2 s of 440 Hz at half level.
  PulseHarness() : system(loop) { sounds.write("tone.wav", toneFile(48000, 0.2, 440, 0.5)); }
  ~PulseHarness() override {
    // The paplay runs are released before the sinks they play into are unloaded.
    players.clear();
    for (const auto& [uid, plugged] : modules) unload(plugged);
  }

  platform::AudioSystem& audio() override { return system; }

  std::string plugInput(const std::string& name) override {
    // Names are unique per process and call: pid 1234 on its second plug gives sink
    // dorvik_test_1234_2 and input dorvik_test_1234_2_mic.
    const auto sink = "dorvik_test_" + std::to_string(getpid()) + "_" + std::to_string(++count);
    const auto uid = sink + "_mic";
    Plugged plugged{sink, {}};
    plugged.modules.push_back(load({"module-null-sink", "sink_name=" + sink}));
    // The description sits in single quotes inside the argument, so a name with spaces such as
    // "USB Microphone" stays one property value.
    plugged.modules.push_back(load({"module-remap-source", "source_name=" + uid, "master=" + sink + ".monitor",
                                    R"(source_properties="device.description=')" + name + R"('")"}));
    // The modules are recorded before the wait, so the destructor unloads them even if the device
    // never shows up.
    modules[uid] = plugged;
    // runUntil's result is ignored; the uid is returned whether or not the device appeared in
    // time.
    desktop::runUntil(loop, [&] { return system.deviceID(uid).has_value(); });
    return uid;
  }
  void unplug(const std::string& uid) override {
    // at() throws std::out_of_range for a uid this harness did not plug in.
    unload(modules.at(uid));
    modules.erase(uid);
    desktop::runUntil(loop, [&] { return !system.deviceID(uid).has_value(); });
  }
  void makeSound(const std::string& uid) override {
    players.push_back(std::make_unique<desktop::Background>(
        std::vector<std::string>{"paplay", "--device=" + modules.at(uid).sink, (sounds.path() / "tone.wav").string()}));
  }
  void settle() override {
    // The predicate is never true, so the loop simply runs for 150 ms to deliver late server
    // events.
    desktop::runUntil(loop, [] { return false; }, 150ms);
  }

  struct Plugged {
    std::string sink;
    std::vector<std::string> modules;
  };
  static std::string load(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"pactl", "load-module"});
    // pactl prints the new module's index; the trailing newline is cut so the index can be passed
    // to unload-module.
    auto index = desktop::run(arguments);
    index.erase(index.find_last_not_of("\n") + 1);
    return index;
  }
  static void unload(const Plugged& plugged) {
    // Reverse order unloads the remapped source before the null sink whose monitor it reads.
    for (auto it = plugged.modules.rbegin(); it != plugged.modules.rend(); ++it) {
      desktop::run({"pactl", "unload-module", *it});
    }
  }

  platform::RunLoop loop;
  PulseAudioSystem system;
  testsupport::TemporaryDirectory sounds;
  std::map<std::string, Plugged> modules;
  std::vector<std::unique_ptr<desktop::Background>> players;
  int count = 0;
};

std::unique_ptr<contracts::AudioHarness> makePulseHarness() {
  if (!desktop::requireSoundServer()) return nullptr;
  return std::make_unique<PulseHarness>();
}

}  // namespace

INSTANTIATE_CONTRACT(AudioContract, Pulse, contracts::AudioHarness, makePulseHarness);

namespace {

class PulseAudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!desktop::requireSoundServer()) return;
    harness = std::make_unique<PulseHarness>();
  }
  std::unique_ptr<PulseHarness> harness;
};

// The frequency of a steady tone from its rising zero crossings, and its peak amplitude.
std::pair<double, float> measure(std::span<const float> samples, double rate) {
  // Frequency is (crossings − 1) cycles over the samples between the first and last rising
  // crossing: a one-second 440 Hz tone at 16000 Hz gives about 439 cycles over about 15963
  // samples, which is 440 Hz.
  std::size_t first = 0, last = 0;
  int crossings = 0;
  float peak = 0;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    peak = std::max(peak, std::abs(samples[i]));
    if (samples[i - 1] < 0 && samples[i] >= 0) {
      if (crossings++ == 0) first = i;
      last = i;
    }
  }
  // With fewer than two crossings no cycle is measured, and the frequency is 0.
  if (crossings < 2) return {0, peak};
  return {(crossings - 1) * rate / static_cast<double>(last - first), peak};
}

TEST_F(PulseAudioTest, ACuePlayedIntoTheSpeakersIsRecordedBackAsSixteenKilohertzMonoOfItsLengthAndPitch) {
  // The session's default source hears its default sink.
  const auto microphone = harness->system.defaultInputDevice();
  ASSERT_TRUE(microphone);
  EXPECT_EQ(harness->system.deviceName(*microphone), "Session-Microphone");
  // One second at 44100 Hz should come back from the recorder as about 16000 samples at 16 kHz.
  harness->sounds.write("Chime.wav", toneFile(44100, 1.0, 440, 0.5));
  PulseSoundPlayer player(harness->sounds.path());
  dorvik::Recorder recorder(harness->system);

  // The tone's stretch: from the first to the last sample above a tenth of its level.
  const auto loud = [](float s) { return std::abs(s) > 0.05f; };
  const auto toneEnd = [&](const std::vector<float>& samples) {
    // The base of the reverse match points one past the last loud sample, or at begin when nothing
    // is loud.
    return std::find_if(samples.rbegin(), samples.rend(), loud).base();
  };

  recorder.begin(std::nullopt);
  // A monitor drops what plays before its first samples have come through.
  ASSERT_TRUE(desktop::runUntil(harness->loop, [&] { return recorder.sampleCount() > 0; }));
  ASSERT_TRUE(player.play("Chime", 1.0f));
  // The sound plays in real time: record until half a second of quiet has followed it.
  const auto heardWhole = [&] {
    const auto samples = recorder.snapshot();
    const auto end = toneEnd(samples);
    // 8000 samples at 16 kHz is half a second of quiet after the tone.
    return end != samples.begin() && samples.end() - end > 8000;
  };
  EXPECT_TRUE(desktop::runUntil(harness->loop, heardWhole, 10s));
  const auto recording = recorder.end();

  const auto begin = std::find_if(recording.begin(), recording.end(), loud);
  const auto end = toneEnd(recording);
  ASSERT_LT(begin, end) << "nothing was heard";
  // Dereferencing begin is valid only because begin < end was asserted.
  const std::span<const float> tone(&*begin, static_cast<std::size_t>(end - begin));
  // The tolerance of 160 samples is 1% of one second.
  EXPECT_NEAR(static_cast<double>(tone.size()), 16000.0, 160.0);
  const auto [frequency, peak] = measure(tone, 16000);
  EXPECT_NEAR(frequency, 440, 2);
  EXPECT_NEAR(peak, 0.5, 0.05);
}

TEST_F(PulseAudioTest, UnknownOrUnreadableSoundsPlayNothing) {
  harness->sounds.write("Broken.wav", "RIFF....WAVEnot really");
  PulseSoundPlayer player(harness->sounds.path());
  EXPECT_FALSE(player.play("Glass", 0.25f));
  EXPECT_FALSE(player.play("Broken", 0.25f));
  // A name that leaves the sound directory is refused, while the harness's tone.wav plays by its
  // plain name.
  EXPECT_FALSE(player.play("../tone", 0.25f));
  EXPECT_TRUE(player.play("tone", 0.25f));
}

TEST_F(PulseAudioTest, MonitorsAreNoInputsAndAChangedDefaultSourceIsReported) {
  auto& system = harness->system;
  const auto devices = system.devices();
  EXPECT_TRUE(std::none_of(devices.begin(), devices.end(), [](const auto& d) { return d.uid.ends_with(".monitor"); }));
  // The session's speaker monitor is not even found by its uid.
  EXPECT_EQ(system.deviceID("dorvik_sink.monitor"), std::nullopt);

  int defaultChanges = 0;
  const auto watching = system.observe(AudioDeviceEvent::defaultInput, [&] { ++defaultChanges; });
  const auto uid = harness->plugInput("Headset");
  desktop::run({"pactl", "set-default-source", uid});
  EXPECT_TRUE(desktop::runUntil(harness->loop, [&] { return system.defaultInputDevice() == system.deviceID(uid); }));
  // Settling lets late events arrive, so a duplicate report would be counted.
  harness->settle();
  EXPECT_EQ(defaultChanges, 1);

  // A monitor as the server's default is no microphone: recording would capture what plays.
  desktop::run({"pactl", "set-default-source", "dorvik_sink.monitor"});
  EXPECT_TRUE(desktop::runUntil(harness->loop, [&] { return !system.defaultInputDevice(); }));
  // With a monitor as the default, opening a capture on the default device yields no usable input
  // format.
  EXPECT_FALSE(system.openCapture(std::nullopt)->inputFormat().isUsable());
  // The session's microphone is restored as the default so later tests find it.
  desktop::run({"pactl", "set-default-source", "dorvik_mic"});
  EXPECT_TRUE(desktop::runUntil(harness->loop, [&] { return system.defaultInputDevice().has_value(); }));
}

TEST_F(PulseAudioTest, AMicrophoneUnpluggedMidRecordingEndsItAsLostWithWhatWasCaptured) {
  const auto uid = harness->plugInput("USB Microphone");
  dorvik::Recorder recorder(harness->system);
  recorder.begin(harness->system.deviceID(uid));
  ASSERT_TRUE(desktop::runUntil(harness->loop, [&] { return recorder.sampleCount() > 0; }));
  harness->unplug(uid);
  std::this_thread::sleep_for(100ms);
  EXPECT_GT(recorder.end().size(), 0u);
  EXPECT_TRUE(recorder.inputLost());
}

TEST_F(PulseAudioTest, RecordingCountsAsAllowedWhileTheServerHasAMicrophoneToRecordFrom) {
  auto& system = harness->system;
  EXPECT_EQ(system.captureAuthorization(), platform::CaptureAuthorization::authorized);
  // The session's microphone taken away leaves only the speakers' monitor: nothing to record.
  std::string module;
  // In the short module list the first tab-separated field is the module index, taken from the
  // line that loaded dorvik_mic.
  std::istringstream modules(desktop::run({"pactl", "list", "short", "modules"}));
  for (std::string line; std::getline(modules, line);) {
    if (line.find("source_name=dorvik_mic") != std::string::npos) module = line.substr(0, line.find('\t'));
  }
  ASSERT_FALSE(module.empty());
  desktop::run({"pactl", "unload-module", module});
  const bool refused = desktop::runUntil(harness->loop, [&] {
    return system.captureAuthorization() == platform::CaptureAuthorization::denied;
  });
  // The session microphone is reloaded and made the default before the checks, so later tests find
  // it even if the refusal was never seen.
  PulseHarness::load({"module-remap-source", "source_name=dorvik_mic", "master=dorvik_sink.monitor",
                      "source_properties=device.description=Session-Microphone"});
  desktop::run({"pactl", "set-default-source", "dorvik_mic"});
  EXPECT_TRUE(refused);
  EXPECT_TRUE(desktop::runUntil(harness->loop, [&] {
    return system.captureAuthorization() == platform::CaptureAuthorization::authorized;
  }));
}

TEST(PulseAudioSystem, AServerThatCannotBeReachedIsAClearError) {
  platform::RunLoop loop;
  // Both constructors are given an address where no server listens, and each must throw AudioError
  // with serverUnavailable and a message about the sound server.
  for (const auto& make : std::vector<std::function<void()>>{
           [&] { PulseAudioSystem system(loop, "unix:/nonexistent/dorvik-pulse"); },
           [] { PulseSoundPlayer player("/nonexistent", "unix:/nonexistent/dorvik-pulse"); }}) {
    const auto error = testsupport::expectError<platform::AudioError>(make);
    ASSERT_TRUE(error) << "connected to nothing";
    EXPECT_EQ(error->code(), platform::AudioError::Code::serverUnavailable);
    EXPECT_NE(error->localizedDescription().find("sound server"), std::string::npos);
  }
}

}  // namespace
