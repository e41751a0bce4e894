/*
 * Tests AppleTranscriber with an InMemorySpeechRecognizer standing in for the system's. The tests
 * cover the locale lists, how final results are joined, how recogniser and format failures
 * surface, and how samples are packed into a buffer of the recogniser's format. The recording is
 * 16 kHz mono non-interleaved float32. sineWave gives a 440 Hz tone of amplitude 0.5 at that rate,
 * so a converted buffer can be checked by its length and its peak level.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>

#include "DorvikApple/AppleSpeechError.hpp"
#include "DorvikApple/AppleTranscriber.hpp"
#include "Platform/SpeechRecognizer/InMemorySpeechRecognizer.hpp"
#include "Platform/SpeechRecognizer/SpeechRecognizerError.hpp"
#include "Support/ExpectError.hpp"

using namespace dorvik;
using platform::AudioCommonFormat;
using platform::AudioFormat;
using platform::InMemorySpeechRecognizer;
using platform::SpeechTranscriptionResult;

namespace {

AudioFormat format(AudioCommonFormat common, double rate, std::uint32_t channels, bool interleaved) {
  return *AudioFormat::make(common, rate, channels, interleaved);
}

const AudioFormat recording = format(AudioCommonFormat::pcmFormatFloat32, 16000, 1, false);

std::vector<float> sineWave(std::size_t count) {
  std::vector<float> samples(count);
  // Sample i is 0.5·sin(2π·440·i/16000): i = 0 gives 0, and one period is about 36.4 samples. Any
  // quarter of 1000 samples therefore reaches the 0.5 peak.
  for (std::size_t i = 0; i < count; ++i) samples[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * i / 16000.0));
  return samples;
}

TEST(AppleTranscriber, ThisSystemHasNoRecogniser) {
  // Without a recogniser argument the calls use the system's. Here it has none, so both lists are
  // empty and transcribe throws formatUnavailable.
  EXPECT_TRUE(AppleTranscriber::installedLocales().empty());
  EXPECT_TRUE(AppleTranscriber::supportedLocales().empty());
  AppleTranscriber engine("en_US");
  EXPECT_EQ(testsupport::expectError<AppleSpeechError>([&] { engine.transcribe(sineWave(16000), {}); }),
            AppleSpeechError::formatUnavailable());
}

TEST(AppleTranscriber, LocalesOnlyFromAnAvailableRecogniser) {
  InMemorySpeechRecognizer recognizer;
  recognizer.setInstalledLocales({"en_US", "de_DE"});
  recognizer.setSupportedLocales({"en_US", "de_DE", "fr_FR"});
  EXPECT_EQ(AppleTranscriber::installedLocales(recognizer), (std::vector<std::string>{"en_US", "de_DE"}));
  EXPECT_EQ(AppleTranscriber::supportedLocales(recognizer), (std::vector<std::string>{"en_US", "de_DE", "fr_FR"}));
  // Both lists come through only while the recogniser is available; making it unavailable empties
  // them even though locales are still set.
  recognizer.setAvailable(false);
  EXPECT_TRUE(AppleTranscriber::installedLocales(recognizer).empty());
  EXPECT_TRUE(AppleTranscriber::supportedLocales(recognizer).empty());
}

struct AppleTranscriberTest : testing::Test {
  std::shared_ptr<InMemorySpeechRecognizer> recognizer = std::make_shared<InMemorySpeechRecognizer>();
  // The engine shares the recogniser, so a test can script its results and read back the analyses
  // it received.
  AppleTranscriber engine{"de_DE", recognizer};
};

TEST_F(AppleTranscriberTest, JoinsTheFinalResultsInOrder) {
  recognizer->setScript([](const InMemorySpeechRecognizer::Analysis&) {
    return std::vector<SpeechTranscriptionResult>{
        {"Hallo", false}, {"Hallo Welt", true}, {"wie", false}, {"wie geht's", true}, {" dir ", true}};
  });
  // Only results marked final are kept, joined with one space, with their own spaces left as they
  // are. "Hallo Welt" + " " + "wie geht's" + " " + " dir " gives the double space, and the hints
  // change nothing.
  EXPECT_EQ(engine.transcribe(sineWave(8000), {"ignored", "hints"}), "Hallo Welt wie geht's  dir ");

  const auto analyses = recognizer->analyses();
  ASSERT_EQ(analyses.size(), 1u);
  EXPECT_EQ(analyses[0].locale, "de_DE");
  ASSERT_EQ(analyses[0].input.size(), 1u);
  EXPECT_EQ(analyses[0].input[0].format(), recording);
  // One analysis in the engine's locale, carrying a single buffer in the recording format with all
  // 8000 samples.
  EXPECT_EQ(analyses[0].input[0].frameLength(), 8000u);
}

TEST_F(AppleTranscriberTest, NoFinalResultIsTheEmptyText) {
  recognizer->setScript([](const InMemorySpeechRecognizer::Analysis&) {
    return std::vector<SpeechTranscriptionResult>{{"maybe", false}};
  });
  EXPECT_EQ(engine.transcribe(sineWave(100), {}), "");
}

TEST_F(AppleTranscriberTest, FailuresOfTheRecogniserAndItsFormat) {
  recognizer->setScript([](const InMemorySpeechRecognizer::Analysis&) -> std::vector<SpeechTranscriptionResult> {
    throw platform::SpeechRecognizerError::unavailable();
  });
  // A recogniser error reaches the caller as the recogniser's own error type.
  EXPECT_THROW(engine.transcribe(sineWave(100), {}), platform::SpeechRecognizerError);

  recognizer->setAudioFormat(std::nullopt);
  EXPECT_EQ(testsupport::expectError<AppleSpeechError>([&] { engine.transcribe(sineWave(100), {}); }),
            AppleSpeechError::formatUnavailable());
  // The analysis counted is the first call's, so a missing format throws before any analysis
  // starts.
  EXPECT_EQ(recognizer->analyses().size(), 1u) << "no analysis without a format";
}

TEST(AppleTranscriberBuffer, TheRecordingFormatIsUsedAsItIs) {
  const auto samples = sineWave(1000);
  // When the target is the recording format, samples are copied one to one. Empty input still gets
  // a capacity of 1 but a length of 0.
  const auto buffer = AppleTranscriber::buffer(samples, recording);
  EXPECT_EQ(buffer.frameCapacity(), 1000u);
  EXPECT_EQ(buffer.frameLength(), 1000u);
  EXPECT_TRUE(std::equal(samples.begin(), samples.end(), buffer.floatChannelData(0)));

  const auto empty = AppleTranscriber::buffer({}, recording);
  EXPECT_EQ(empty.frameCapacity(), 1u);
  EXPECT_EQ(empty.frameLength(), 0u);
}

TEST(AppleTranscriberBuffer, ConvertsToTheRecognisersFormat) {
  const struct {
    AudioFormat target;
    // For example, 48000 × 1000 ÷ 16000 = 3000, plus 64 gives 3064. 22050 × 1000 ÷ 16000 =
    // 1378.125, rounded down to 1378, plus 64 gives 1442. 8000 gives 500 + 64 = 564.
    std::uint32_t capacity;  // frames: rate × count ÷ 16000, rounded down, + 64
  } cases[] = {
      {format(AudioCommonFormat::pcmFormatFloat32, 48000, 2, false), 3064},
      {format(AudioCommonFormat::pcmFormatInt16, 16000, 1, true), 1064},
      {format(AudioCommonFormat::pcmFormatFloat64, 22050, 1, false), 1442},
      {format(AudioCommonFormat::pcmFormatInt32, 8000, 2, true), 564},
  };
  const auto samples = sineWave(1000);
  for (const auto& c : cases) {
    const auto buffer = AppleTranscriber::buffer(samples, c.target);
    EXPECT_EQ(buffer.format(), c.target) << c.target.description();
    EXPECT_EQ(buffer.frameCapacity(), c.capacity) << c.target.description();
    const double expected = 1000 * c.target.sampleRate() / 16000;
    // Converted length is the rescaled count, give or take one frame: 3000, 1000, 1378.125 and 500
    // here.
    EXPECT_NEAR(buffer.frameLength(), expected, 1) << c.target.description();
    // Every channel carries the recording, at about its level.
    for (std::uint32_t channel = 0; channel < c.target.channelCount(); ++channel) {
      std::vector<float> out(buffer.frameLength());
      buffer.copyChannelAsFloat(channel, out.data());
      float peak = 0;
      // Only the middle half is measured, away from both ends of the converted signal.
      for (std::size_t i = out.size() / 4; i < out.size() * 3 / 4; ++i) peak = std::max(peak, std::fabs(out[i]));
      EXPECT_NEAR(peak, 0.5f, 0.05f) << c.target.description() << " channel " << channel;
    }
  }
  // Converting nothing still yields an empty buffer.
  EXPECT_EQ(AppleTranscriber::buffer({}, cases[0].target).frameLength(), 0u);
}

}  // namespace
