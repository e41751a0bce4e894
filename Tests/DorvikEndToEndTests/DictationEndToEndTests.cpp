// Dictation end to end: a microphone plays real speech (spoken by espeak-ng, made by the test)
// through the recorder into the Whisper engine on a tiny random-weight model, and the focused
// field receives what the transcript pipeline makes of the engine's output. Background work
// runs on real threads. A random-weight model recognises nothing, so the text asserted is the
// pipeline's rendering of whatever the engine answered, not what was spoken.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "DorvikCore/AppCategory.hpp"
#include "DorvikCore/TextNormaliser.hpp"
#include "DorvikCore/TranscriptPipeline.hpp"
#include "DorvikTests/Desktop/DictationDesktop.hpp"
#include "DorvikTests/Desktop/ListenedWhisper.hpp"
#include "Platform/AudioConversion/AudioFile.hpp"
#include "Support/TinyWhisperModel.hpp"

using dictationtest::DictationDesktop;
using dictationtest::ListenedFactory;
using dorvik::AppStatus;
using dorvik::InsertionMethod;
using namespace std::chrono_literals;

namespace {

// How long a decode may take on a busy machine.
constexpr std::chrono::seconds kPatience{120};

// Speech from espeak-ng as mono float samples at the file's own rate; nothing when espeak-ng
// is not installed.
struct Speech {
  std::vector<float> samples;
  double sampleRate = 0;
  double seconds() const { return static_cast<double>(samples.size()) / sampleRate; }
};

std::optional<Speech> speak(const std::filesystem::path& folder, const std::string& words) {
  if (std::system("command -v espeak-ng >/dev/null 2>&1") != 0) return std::nullopt;
  const auto file = folder / "speech.wav";
  const std::string command = "espeak-ng -v en-us -w '" + file.string() + "' '" + words + "'";
  if (std::system(command.c_str()) != 0) return std::nullopt;
  const auto audio = platform::AudioFile::open(file);
  Speech speech;
  speech.sampleRate = audio->processingFormat().sampleRate();
  const auto channels = audio->processingFormat().channelCount();
  std::vector<float> interleaved(static_cast<std::size_t>(audio->frameLength()) * channels);
  const auto frames = audio->read(interleaved.data(), audio->frameLength());
  for (std::int64_t i = 0; i < frames; ++i) speech.samples.push_back(interleaved[static_cast<std::size_t>(i) * channels]);
  return speech;
}

class DictationEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto spoken = speak(desktop.folder.path(), "Please send the report by Friday.");
    if (!spoken) GTEST_SKIP() << "espeak-ng is not installed: no speech to play (Debian package espeak-ng)";
    speech = *spoken;
    // The microphone delivers the speech at its own rate; the recorder makes 16 kHz of it.
    microphone = desktop.audio.addDevice({"speech-mic", "Speech", 1, speech.sampleRate});
    desktop.audio.setDefaultInput(microphone);

    const auto models = desktop.folder.path() / "Bundle" / "models";
    std::filesystem::create_directories(models);
    testsupport::TinyWhisperModel{.wordTokens = true}.write(models / "ggml-tiny.en.bin");
    desktop.setPreferences([](dorvik::Preferences& p) { p.whisperModel = "ggml-tiny.en.bin"; });
    desktop.controller->start();
    ASSERT_TRUE(desktop.settleUntil([&] { return desktop.lastStatus() == AppStatus::idle(); }, kPatience));
  }

  // Holds the hotkey while the microphone plays the speech, then waits for the outcome.
  void dictate(const std::function<bool()>& done) {
    desktop.press();
    const std::size_t block = 2048;
    for (std::size_t at = 0; at < speech.samples.size(); at += block) {
      const auto count = std::min(block, speech.samples.size() - at);
      desktop.audio.capture(microphone, std::span<const float>(speech.samples).subspan(at, count));
    }
    desktop.advance(std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(speech.seconds())));
    desktop.release();
    ASSERT_TRUE(desktop.settleUntil(done, kPatience)) << "no outcome; last status: "
                                           << (desktop.lastStatus() ? desktop.lastStatus()->title() : "none");
  }
  bool settledOn(const AppStatus& status) const { return desktop.lastStatus() == status; }

  ListenedFactory engines;
  DictationDesktop desktop{&engines, /*backgroundThreads=*/true};
  Speech speech;
  platform::AudioDeviceID microphone = 0;
};

TEST_F(DictationEndToEndTest, SpeechFromTheMicrophoneArrivesInTheFieldAsThePipelineRendersIt) {
  dictate([&] { return settledOn(AppStatus::inserted(InsertionMethod::accessibility)); });

  ASSERT_NE(engines.engine, nullptr);
  const auto answers = engines.engine->answers();
  ASSERT_EQ(answers.size(), 1u);
  // The recorder turned the microphone's rate into 16 kHz, and nothing was lost on the way.
  const double expectedSamples = speech.seconds() * 16000;
  EXPECT_NEAR(static_cast<double>(engines.engine->sampleCounts()[0]), expectedSamples, expectedSamples * 0.01);

  const dorvik::TranscriptPipeline pipeline(desktop.store->preferences(), desktop.store->vocabulary(), "en");
  const auto prepared = pipeline.prepare(answers[0]);
  ASSERT_TRUE(prepared) << "the engine answered no words: " << answers[0];
  const auto bundleID = std::optional<std::string>(DictationDesktop::editorID);
  const std::string expected =
      pipeline.render(*prepared, dorvik::AppCategory::of(bundleID), bundleID, dorvik::TextNormaliser::text(0, "", 64));
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(desktop.fieldText(), expected);
  EXPECT_EQ(desktop.controller->history().items(), std::vector<std::string>{*prepared});
}

TEST_F(DictationEndToEndTest, ASpokenScratchAndARewriteActOnTheLastDictation) {
  // An application that takes text only by pasting: the paste chord, then the Delete key.
  desktop.field->setIgnoresSelectedTextWrites(true);
  desktop.setPreferences([](dorvik::Preferences& p) {
    p.rewriting = true;
    p.rewriteBackend = dorvik::RewriteBackendPreference::apple;
  });
  desktop.languageModel->setResponder([](const auto&) { return "The report goes out on Friday."; });
  const auto pasted = [&] {
    desktop.advance(100ms);  // the paster gives the pasteboard back a second later
    return settledOn(AppStatus::inserted(InsertionMethod::paste));
  };

  dictate(pasted);
  const std::string dictated = desktop.fieldText();
  ASSERT_FALSE(dictated.empty());

  engines.engine->userSaid("scratch that");
  dictate([&] { return settledOn(AppStatus::edited()); });
  EXPECT_EQ(desktop.fieldText(), "");

  dictate(pasted);
  EXPECT_FALSE(desktop.fieldText().empty());
  engines.engine->userSaid("rewrite that");
  dictate([&] {
    desktop.advance(100ms);
    return settledOn(AppStatus::edited());
  });
  EXPECT_EQ(desktop.fieldText(), "The report goes out on Friday.");
  EXPECT_EQ(desktop.languageModel->requests().size(), 1u);
  EXPECT_EQ(engines.engine->answers().size(), 4u);
}

}  // namespace
