#include "Dorvik/Recorder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "Dorvik/RecorderError.hpp"
#include "Dorvik/Sounds.hpp"
#include "Platform/Audio/AudioError.hpp"
#include "Platform/Audio/InMemoryAudioSystem.hpp"
#include "Platform/Audio/InMemorySoundPlayer.hpp"
#include "Support/ExpectError.hpp"

using dorvik::Recorder;
using dorvik::RecorderError;
using platform::AudioDeviceID;
using platform::InMemoryAudioSystem;

namespace {

// A tone of `frequency` Hz lasting `frames` frames, interleaved over `channels` channels,
// channel c at amplitude amplitudes[c].
std::vector<float> tone(double rate, std::size_t frames, double frequency, const std::vector<float>& amplitudes) {
  std::vector<float> samples;
  samples.reserve(frames * amplitudes.size());
  for (std::size_t i = 0; i < frames; ++i) {
    const double phase = 2 * std::numbers::pi * frequency * static_cast<double>(i) / rate;
    for (const float amplitude : amplitudes) samples.push_back(amplitude * static_cast<float>(std::sin(phase)));
  }
  return samples;
}

// Feeds `samples` to the device in buffers of the recorder's size, as a capture thread would.
void captureInBuffers(InMemoryAudioSystem& machine, AudioDeviceID device, std::span<const float> samples,
                      std::size_t channels) {
  const std::size_t step = Recorder::framesPerBuffer * channels;
  for (std::size_t at = 0; at < samples.size(); at += step) {
    machine.capture(device, samples.subspan(at, std::min(step, samples.size() - at)));
  }
}

// The frequency of a steady tone from its rising zero crossings, and its peak amplitude,
// measured away from the edges.
struct Measured {
  double frequency;
  double amplitude;
};

Measured measure(const std::vector<float>& samples, double rate) {
  const std::size_t margin = samples.size() / 10;
  std::size_t first = 0, last = 0;
  int crossings = 0;
  float peak = 0;
  for (std::size_t i = margin + 1; i + margin < samples.size(); ++i) {
    peak = std::max(peak, std::abs(samples[i]));
    if (samples[i - 1] < 0 && samples[i] >= 0) {
      if (crossings == 0) first = i;
      last = i;
      ++crossings;
    }
  }
  if (crossings < 2) return {0, peak};
  return {(crossings - 1) * rate / static_cast<double>(last - first), peak};
}

double rms(std::span<const float> samples) {
  double sum = 0;
  for (const float s : samples) sum += double{s} * s;
  return std::sqrt(sum / static_cast<double>(samples.size()));
}

struct InputCase {
  std::string name;
  double rate;
  std::vector<float> amplitudes;  // one per channel
  float expectedAmplitude;        // of the channels' average
};

void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }

class RecorderConversion : public ::testing::TestWithParam<InputCase> {};

TEST_P(RecorderConversion, AnyInputBecomesSixteenKilohertzMonoOfTheRightLengthPitchAndLevel) {
  const auto& input = GetParam();
  InMemoryAudioSystem machine;
  const auto microphone =
      machine.addDevice({"mic", "Mic", static_cast<int>(input.amplitudes.size()), input.rate});
  machine.setDefaultInput(microphone);
  Recorder recorder(machine);

  // 1.3 s of a 1 kHz tone: 3 or more whole buffers and a part buffer at the end.
  const auto frames = static_cast<std::size_t>(input.rate * 1.3);
  const auto samples = tone(input.rate, frames, 1000, input.amplitudes);
  recorder.begin(std::nullopt);
  captureInBuffers(machine, microphone, samples, input.amplitudes.size());
  const auto recording = recorder.end();

  const double expectedLength = static_cast<double>(frames) * 16000 / input.rate;
  EXPECT_NEAR(static_cast<double>(recording.size()), expectedLength, 1.0);
  const auto measured = measure(recording, 16000);
  EXPECT_NEAR(measured.frequency, 1000, 1.0);
  EXPECT_NEAR(measured.amplitude, input.expectedAmplitude, 0.02);
  // The tail the resampler held back is there: the last 10 ms are still the full tone.
  const auto tail = std::span(recording).last(160);
  EXPECT_NEAR(rms(tail), input.expectedAmplitude / std::sqrt(2.0), 0.05);
}

INSTANTIATE_TEST_SUITE_P(Inputs, RecorderConversion,
                         ::testing::Values(InputCase{"Stereo48k", 48000, {0.5f, 0.3f}, 0.4f},
                                           InputCase{"Mono44k1", 44100, {0.6f}, 0.6f},
                                           InputCase{"Mono16k", 16000, {0.6f}, 0.6f}),
                         [](const auto& info) { return info.param.name; });

TEST(Recorder, FortyEightKilohertzBuffersGrowTheRecordingByAboutAThirdWhileCapturing) {
  InMemoryAudioSystem machine;
  const auto microphone = machine.addDevice({"mic", "Mic", 1, 48000});
  Recorder recorder(machine);
  recorder.begin(microphone);
  EXPECT_EQ(recorder.sampleCount(), 0u);

  // While capturing, the resampler holds back no more than a few hundred samples (its
  // filter delay and block, a few tens of milliseconds), so live text sees nearly all the audio so far.
  const auto buffer = tone(48000, Recorder::framesPerBuffer, 440, {0.5f});
  for (int i = 1; i <= 4; ++i) {
    machine.capture(microphone, buffer);
    const double third = i * 4096.0 / 3;
    EXPECT_LE(static_cast<double>(recorder.sampleCount()), third + 1) << "after buffer " << i;
    EXPECT_GE(static_cast<double>(recorder.sampleCount()), third - 600) << "after buffer " << i;
  }
  EXPECT_EQ(recorder.snapshot().size(), recorder.sampleCount());
  EXPECT_NEAR(static_cast<double>(recorder.end().size()), 4 * 4096.0 / 3, 1.0);
}

TEST(Recorder, SamplesStayAfterTheEndUntilTheNextBeginAndAnImmediateEndIsEmpty) {
  InMemoryAudioSystem machine;
  const auto microphone = machine.addDevice({"mic", "Mic", 1, 48000});
  Recorder recorder(machine);

  recorder.begin(microphone);
  EXPECT_TRUE(recorder.end().empty());

  recorder.begin(microphone);
  machine.capture(microphone, tone(48000, 4800, 440, {0.5f}));
  const auto first = recorder.end();
  EXPECT_EQ(first.size(), 1600u);
  EXPECT_EQ(recorder.snapshot(), first);
  EXPECT_EQ(recorder.end(), first);  // ending again changes nothing

  recorder.begin(microphone);
  EXPECT_EQ(recorder.sampleCount(), 0u);
  recorder.end();
}

TEST(Recorder, ANonFiniteSampleIsSilenceAndDoesNotSpoilTheRestOfTheRecording) {
  InMemoryAudioSystem machine;
  const auto microphone = machine.addDevice({"mic", "Mic", 2, 48000});
  Recorder recorder(machine);
  recorder.begin(microphone);
  auto samples = tone(48000, 9600, 1000, {0.5f, 0.5f});
  samples[4000] = std::numeric_limits<float>::quiet_NaN();
  samples[4001] = std::numeric_limits<float>::infinity();
  captureInBuffers(machine, microphone, samples, 2);
  const auto recording = recorder.end();
  ASSERT_EQ(recording.size(), 3200u);
  EXPECT_TRUE(std::all_of(recording.begin(), recording.end(), [](float s) { return std::isfinite(s); }));
  EXPECT_NEAR(measure(recording, 16000).frequency, 1000, 2.0);
}

TEST(Recorder, TheCaptureIsKeptForTheSameInputAndMadeAnewWhenTheInputChanges) {
  InMemoryAudioSystem machine;
  const auto usb = machine.addDevice({"usb", "USB Mic", 1, 16000});
  const auto builtIn = machine.addDevice({"built-in", "Built-in Mic", 1, 16000});
  machine.setDefaultInput(builtIn);
  Recorder recorder(machine);
  const std::vector<float> sound(320, 0.25f);

  recorder.begin(usb);
  recorder.end();
  // The device is no longer bound anew, but the capture already bound to it is kept.
  machine.setBindingRefused(usb, true);
  recorder.begin(usb);
  EXPECT_EQ(machine.capture(usb, sound), 1u);
  EXPECT_EQ(recorder.end(), sound);

  // The default input needs a capture of its own; then another device needs one again.
  recorder.begin(std::nullopt);
  EXPECT_EQ(machine.capture(builtIn, sound), 1u);
  EXPECT_EQ(recorder.end(), sound);
  EXPECT_THROW(recorder.begin(usb), RecorderError);

  // When the system's default input changes, recording from the default follows it.
  machine.setBindingRefused(usb, false);
  machine.setDefaultInput(usb);
  recorder.begin(std::nullopt);
  EXPECT_EQ(machine.capture(builtIn, sound), 0u);
  EXPECT_EQ(machine.capture(usb, sound), 1u);
  EXPECT_EQ(recorder.end(), sound);
}

TEST(Recorder, FailedBeginsThrowTheirErrorAndLeaveNothingCapturing) {
  InMemoryAudioSystem machine;
  const auto usb = machine.addDevice({"usb", "USB Mic", 1, 48000});
  const auto speakers = machine.addDevice({"speakers", "Speakers", 0, 48000});
  Recorder recorder(machine);

  const auto errorOf = [&](std::optional<AudioDeviceID> device) {
    return testsupport::expectError<RecorderError>([&] { recorder.begin(device); });
  };

  machine.setBindingRefused(usb, true);
  EXPECT_EQ(errorOf(usb), RecorderError::deviceUnavailable());
  EXPECT_EQ(errorOf(speakers), RecorderError::noInputDevice());
  EXPECT_EQ(errorOf(std::nullopt), RecorderError::noInputDevice());  // no default input at all

  machine.setBindingRefused(usb, false);
  machine.setStartRefused(true);
  EXPECT_THROW(recorder.begin(usb), platform::AudioError);
  EXPECT_EQ(machine.capture(usb, std::vector<float>(10, 0.5f)), 0u);
  EXPECT_TRUE(recorder.end().empty());

  // The fall-back to the default input, as the controller makes it, then records.
  machine.setStartRefused(false);
  machine.setDefaultInput(usb);
  recorder.begin(std::nullopt);
  EXPECT_EQ(machine.capture(usb, std::vector<float>(4800, 0.5f)), 1u);
  EXPECT_EQ(recorder.end().size(), 1600u);
}

TEST(Recorder, AnInputThatGoesAwayEndsTheRecordingAsLostWithWhatWasCaptured) {
  InMemoryAudioSystem machine;
  const auto usb = machine.addDevice({"usb", "USB Mic", 1, 16000});
  const auto builtIn = machine.addDevice({"built-in", "Built-in Mic", 1, 16000});
  Recorder recorder(machine);
  const std::vector<float> sound(320, 0.25f);

  recorder.begin(usb);
  machine.capture(usb, sound);
  machine.removeDevice(usb);
  EXPECT_EQ(recorder.end(), sound);
  EXPECT_TRUE(recorder.inputLost());

  // The next recording starts afresh.
  recorder.begin(builtIn);
  EXPECT_FALSE(recorder.inputLost());
  machine.capture(builtIn, sound);
  EXPECT_EQ(recorder.end(), sound);
  EXPECT_FALSE(recorder.inputLost());
}

TEST(Sounds, CuesPlayAtAQuarterVolumeOnlyWhileTheSettingIsOn) {
  platform::InMemorySoundPlayer player({"Tink", "Pop"});
  bool on = false;
  dorvik::Sounds sounds([&] { return on; }, player);

  sounds.play(dorvik::RecordingSound::started);
  EXPECT_TRUE(player.played().empty());
  on = true;
  sounds.play(dorvik::RecordingSound::started);
  sounds.play(dorvik::RecordingSound::stopped);
  using Played = platform::InMemorySoundPlayer::Played;
  EXPECT_EQ(player.played(), (std::vector<Played>{{"Tink", 0.25f}, {"Pop", 0.25f}}));
}

}  // namespace
