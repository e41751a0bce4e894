// One dictation through the whole desktop, as a person makes it: the dictation controller on
// the Linux layers the application picks, the Whisper engine on a tiny random-weight model,
// and a GTK field of another application in focus. The user's keyboard (XTest) holds the
// hotkey chord while espeak-ng's speech plays into the session's speakers, which the
// microphone hears, then lets go. A random-weight model recognises nothing, so what is checked
// is that the road is whole: the field holds what the pipeline makes of the engine's answer
// for the recorded samples, the cues played and the transcript is in the history.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DesktopTests/DesktopSession.hpp"
#include "DesktopTests/QtApplication.hpp"
#include "DesktopTests/TextFieldApp.hpp"
#include "Dorvik/AXField.hpp"
#include "Dorvik/DictationController.hpp"
#include "Dorvik/PreferencesStore.hpp"
#include "DorvikCore/AppCategory.hpp"
#include "DorvikCore/TextNormaliser.hpp"
#include "DorvikCore/TranscriptPipeline.hpp"
#include "DorvikModels/ModelVerifier.hpp"
#include "DorvikTests/Desktop/ListenedWhisper.hpp"
#include "Platform/Concurrency/WorkQueue.hpp"
#include "Platform/Desktop/DesktopLayers.hpp"
#include "Platform/Locale/EnvironmentLocale.hpp"
#include "Platform/UserDefaults/InMemoryUserDefaults.hpp"
#include "Platform/X11/XConnection.hpp"
#include "Platform/X11/XKeyboard.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TinyWhisperModel.hpp"

using dorvik::AppStatus;
using dorvik::InsertionMethod;
using namespace std::chrono_literals;

namespace {

// How long a step may take on a busy two-core machine: a decode, the engine's load.
constexpr std::chrono::seconds kPatience{120};

// The cue sounds as the desktop plays them, with a record of which.
class ListenedSounds final : public platform::SoundPlayer {
 public:
  explicit ListenedSounds(platform::SoundPlayer& output) : output_(output) {}
  bool play(std::string_view name, float volume) override {
    played.emplace_back(name);
    return output_.play(name, volume);
  }
  std::vector<std::string> played;  // main thread

 private:
  platform::SoundPlayer& output_;
};

class DictationOnTheDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!desktop::requireAccessibilityBus() || !desktop::requireSoundServer()) return;
    if (std::system("command -v espeak-ng >/dev/null 2>&1 && command -v paplay >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "espeak-ng or paplay is not installed: no speech to play (Debian packages espeak-ng, "
                      "pulseaudio-utils)";
    }
    speech = folder.path() / "speech.wav";
    desktop::run({"espeak-ng", "-v", "en-us", "-w", speech.string(), "Please send the report by Friday."});
    setenv("WSP_GGML_NO_BACKTRACE", "1", 0);  // a failing decode fails the test, it forks no debugger

    desktop::startQtApplication();
    layers = platform::DesktopLayers::open(loop, DORVIK_SOUND_FOLDER);
    ASSERT_EQ(layers.missing, std::vector<std::string>{});
    sounds = std::make_unique<ListenedSounds>(*layers.sounds);

    const auto models = folder.path() / "Bundle" / "models";
    std::filesystem::create_directories(models);
    testsupport::TinyWhisperModel{.wordTokens = true}.write(models / "ggml-tiny.en.bin");
    store = std::make_unique<dorvik::PreferencesStore>(defaults, folder.path() / "vocabulary.txt");
    store->savePreferences([](dorvik::Preferences& p) {
      p.whisperModel = "ggml-tiny.en.bin";
      p.liveText = false;  // one transcription a dictation, for a machine of two cores
    });
    controller = std::make_shared<dorvik::DictationController>(
        *store, dorvik::DictationServices{.mainLoop = loop,
                                          .background = background,
                                          .defaults = defaults,
                                          .hotkeys = *layers.hotkeys,
                                          .audio = *layers.audio,
                                          .soundOutput = *sounds,
                                          .accessibility = *layers.accessibility,
                                          .keys = *layers.keys,
                                          .pasteboard = *layers.pasteboard,
                                          .livePanel = *layers.livePanel,
                                          .locale = locale,
                                          .recognizer = nullptr,
                                          .languageModel = nullptr,
                                          .engines = engines,
                                          .verifier = verifier,
                                          .models = dorvik::ModelStore{folder.path() / "Models"},
                                          .bundle = platform::Bundle(folder.path() / "Bundle"),
                                          .physicalMemory = 8ull << 30});
    controller->onStatus = [this](const AppStatus& status) { statuses.push_back(status); };
    controller->start();
    ASSERT_TRUE(runUntil([&] { return lastStatusIs(AppStatus::idle()); }))
        << "the engine did not load; " << lastStatus();
    user.emplace();
  }
  void TearDown() override {
    if (controller) controller->onStatus = [](const AppStatus&) {};
  }

  bool lastStatusIs(const AppStatus& status) const { return !statuses.empty() && statuses.back() == status; }
  std::string lastStatus() const { return "last status: " + (statuses.empty() ? "none" : statuses.back().title()); }

  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kPatience) {
    return desktop::runUntil(loop, done, timeout, desktop::pumpQtEvents);
  }

  // Focuses `app`'s field, empty, and waits until the desktop's accessibility layer finds the
  // focus in its window.
  void focus(desktop::TextFieldApp& app) {
    const auto pid = app.focusField("");
    const dorvik::AXField field(*layers.accessibility);
    ASSERT_TRUE(runUntil(
        [&] {
          const auto element = field.focusedElement();
          return element && element->processIdentifier().optional() == pid;
        },
        10s));
    probe = field.probe(field.focusedElement());
  }

  // Holds the hotkey while the speakers play the speech, lets go, and waits for `outcome`.
  void dictate(const AppStatus& outcome) {
    const auto chord = store->preferences().effectiveHotkey();
    const std::size_t before = statuses.size();
    ASSERT_TRUE(user->post(chord, true));
    ASSERT_TRUE(runUntil([&] { return statuses.size() > before && lastStatusIs(AppStatus::listening()); }, 30s))
        << lastStatus();

    std::atomic<bool> played = false;
    std::thread speaker([&] {
      desktop::run({"paplay", speech.string()});
      played = true;
    });
    const bool finished = runUntil([&] { return played.load(); }, 30s);
    speaker.join();
    ASSERT_TRUE(finished);

    ASSERT_TRUE(user->post(chord, false));
    ASSERT_TRUE(runUntil([&] { return lastStatusIs(outcome); })) << lastStatus();
  }

  // Whether the field comes to hold `text`: a paste lands once the field's application has
  // fetched the clipboard from this process.
  bool fieldHolds(desktop::TextFieldApp& app, const std::string& text) {
    return runUntil([&] { return app.text() == text; }, 10s);
  }

  // Checks what the dictation left: one transcription of the recording, the field holding
  // what the pipeline makes of the engine's answer for the field probed at the start, the
  // cues, the history entry and the statuses on the way.
  void expectTheWholeRoad(desktop::TextFieldApp& app) {
    const auto answers = engines.engine->answers();
    ASSERT_EQ(answers.size(), 1u);
    // The microphone heard the speech (espeak-ng's sentence lasts about two seconds).
    EXPECT_GT(engines.engine->sampleCounts().back(), 16000u);
    const dorvik::TranscriptPipeline pipeline(store->preferences(), store->vocabulary(), "en");
    const auto prepared = pipeline.prepare(answers.back());
    ASSERT_TRUE(prepared) << "the engine answered no words: \"" << answers.back() << "\"";
    const std::string expected =
        pipeline.render(*prepared, dorvik::AppCategory::of(probe.bundleID), probe.bundleID,
                        dorvik::TextNormaliser::text(0, "", dorvik::DictationController::beforeCaretLimit));
    EXPECT_TRUE(fieldHolds(app, expected)) << "the field holds \"" << app.text() << "\", not \"" << expected << "\"";
    ASSERT_TRUE(controller->trackedSpan());
    EXPECT_EQ(controller->trackedSpan()->text, expected);
    EXPECT_EQ(controller->history().items(), std::vector<std::string>{*prepared});
    EXPECT_EQ(sounds->played, (std::vector<std::string>{"Tink", "Pop"}));
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), AppStatus::transcribing()), statuses.end());
  }

  testsupport::TemporaryDirectory folder;
  std::filesystem::path speech;
  platform::RunLoop loop;
  platform::ThreadWorkQueue background;  // after the loop it posts to, so it ends first
  platform::DesktopLayers layers;
  std::unique_ptr<ListenedSounds> sounds;
  platform::InMemoryUserDefaults defaults;
  platform::EnvironmentLocale locale;
  dictationtest::ListenedFactory engines;
  dorvik::ModelVerifier verifier;
  std::unique_ptr<dorvik::PreferencesStore> store;
  std::shared_ptr<dorvik::DictationController> controller;
  std::vector<AppStatus> statuses;
  dorvik::FieldProbe probe;

  // The user's keyboard: another client of the display, typing through XTest.
  struct Keyboard {
    Keyboard() : connection(desktop::displayName()), keys(connection.display()) {}
    bool post(const platform::KeyChord& chord, bool down) {
      const bool posted = keys.post(chord, down);
      connection.sync();
      return posted;
    }
    platform::XConnection connection;
    platform::XKeyboard keys;
  };
  std::optional<Keyboard> user;
};

TEST_F(DictationOnTheDesktop, SpeechHeldUnderTheHotkeyIsTypedIntoTheFocusedGtkField) {
  desktop::TextFieldApp app;
  ASSERT_NO_FATAL_FAILURE(focus(app));
  ASSERT_TRUE(probe.selectedTextSettable);

  ASSERT_NO_FATAL_FAILURE(dictate(AppStatus::inserted(InsertionMethod::accessibility)));
  expectTheWholeRoad(app);
}

TEST_F(DictationOnTheDesktop, AnApplicationTheAccessibilityBusDoesNotShowGetsTheTextPasted) {
  desktop::TextFieldApp app(/*onAccessibilityBus=*/false);
  ASSERT_NO_FATAL_FAILURE(focus(app));
  EXPECT_EQ(probe.role, "AXWindow");  // only its window is known: no text to write into

  ASSERT_NO_FATAL_FAILURE(dictate(AppStatus::inserted(InsertionMethod::paste)));
  expectTheWholeRoad(app);
}

}  // namespace
