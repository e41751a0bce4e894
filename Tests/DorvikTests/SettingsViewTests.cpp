// The settings form's model and its sections, without widgets: the settings edit, the engine
// pickers following the model library, the hotkey recorder, the vocabulary editor, the
// microphone and language pickers, the rewriting section's memory rule and the updates.

#include "Dorvik/SettingsView.hpp"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "DorvikCore/KeyNames.hpp"
#include "DorvikCore/ModelCatalog.hpp"
#include "DorvikModels/ModelDownloadError.hpp"
#include "DorvikTests/Desktop/SettingsBench.hpp"
#include "Platform/Files/FileError.hpp"
#include "Support/TemporaryDirectory.hpp"

using dorvik::Caption;
using dorvik::HotkeyChord;
using dorvik::Preferences;
using dorvik::SettingsView;
using State = dorvik::ModelLibrary::State;

namespace {

// These are modifier bits from HotkeyChord. The key presses below OR them together to form a
// chord's modifier mask.
constexpr std::uint32_t control = HotkeyChord::control;
constexpr std::uint32_t option = HotkeyChord::option;
constexpr std::uint32_t shift = HotkeyChord::shift;
constexpr std::uint32_t command = HotkeyChord::command;

// The view is built lazily on first use. A test can therefore change the bench (platform
// recogniser, installed models, memory, preferences) before the view first reads its services.
class SettingsViewTest : public ::testing::Test {
 protected:
  SettingsView& view() {
    if (!view_) {
      // The callback records each hotkey-recording start (true) and end (false) in recordingCalls.
      // onChange counts redraw requests.
      view_ = std::make_unique<SettingsView>(bench.services(keys),
                                             [this](bool recording) { recordingCalls.push_back(recording); });
      view_->onChange = [this] { ++redraws; };
    }
    return *view_;
  }
  // Returns the stored settings as the dump of the defaults key, or nullopt when nothing was ever
  // written. Comparing before and after shows whether the record changed.
  std::optional<std::string> stored() const {
    const auto value = bench.desktop.defaults.value(Preferences::defaultsKey);
    if (value.is_null()) return std::nullopt;
    return value.dump();
  }
  // Returns the label of the selected option, or "(none)" when nothing is selected. at() throws if
  // the index is out of range.
  static std::string selectedOption(const dorvik::Picker& picker) {
    return picker.selected ? picker.options.at(*picker.selected) : "(none)";
  }

  // The bench supplies the store, the model library, the desktop doubles and the counters
  // (storeChanges, log) that the view works with. keys scripts the presses the hotkey recorder
  // sees.
  settingstest::SettingsBench bench;
  shelltest::ScriptedKeys keys;
  std::vector<bool> recordingCalls;
  int redraws = 0;
  std::unique_ptr<SettingsView> view_;
};

// Re-choosing the current engine and re-setting sounds, a text option and appearance to their
// current values changes neither the stored dump nor the store-change count. Only the real change
// that follows writes, and it writes once.
TEST_F(SettingsViewTest, AChoiceThatChangesNothingStoresNothingAndAnotherStoresTheRecordOnce) {
  const auto before = stored();
  const auto changes = bench.storeChanges;
  const auto engine = view().engine();
  ASSERT_TRUE(engine.selected);
  view().chooseEngine(*engine.selected);  // the engine already set
  view().recording().setSounds(bench.store.preferences().sounds);
  view().setTextOption(0, bench.store.preferences().removeFillers);
  view().general().chooseAppearance(0);
  EXPECT_EQ(stored(), before);
  EXPECT_EQ(bench.storeChanges, changes);

  // Here the bench offers the platform recogniser, so index 0 selects it.
  view().chooseEngine(0);  // the platform recogniser
  EXPECT_EQ(bench.store.preferences().engine, dorvik::EnginePreference::apple);
  EXPECT_EQ(bench.storeChanges, changes + 1);
  ASSERT_TRUE(stored());
  // The stored dump is compact JSON, so the engine appears as "engine":"apple" with no spaces.
  EXPECT_NE(stored()->find("\"engine\":\"apple\""), std::string::npos) << *stored();
  EXPECT_GT(redraws, 0);
}

TEST_F(SettingsViewTest, TheParakeetPickersFollowADownloadWithoutReopening) {
  // The catalogue's Parakeet models do not run here: until one that does is installed,
  // Parakeet is not offered.
  EXPECT_EQ(view().engine().options,
            (std::vector<std::string>{"Apple Speech (built into macOS)", "Whisper (download below)"}));
  // While no runnable model is installed, the model picker is disabled and offers only "Default".
  EXPECT_FALSE(view().parakeetModel().enabled);
  EXPECT_EQ(view().parakeetModel().options, std::vector<std::string>{"Default"});
  // The speech models: Parakeet before Whisper.
  const auto rows = view().speechModels();
  // There is one row per catalogue speech model, with Parakeet first and a Whisper row last.
  ASSERT_EQ(rows.size(), dorvik::ModelCatalog::speech().size());
  EXPECT_EQ(rows.front().model.id, dorvik::ModelCatalog::parakeetV2().id);
  EXPECT_EQ(rows.back().model.kind, dorvik::EngineKind::whisper);

  // A download of a model built for this runtime.
  const auto& v3 = dorvik::ModelCatalog::parakeetV3();
  const int before = redraws;
  // The scripted download reports no progress. On completion it installs the entry into the
  // desktop double.
  bench.script({.reports = {}, .end = [this](const auto& entry, const auto&) { bench.desktop.install(entry); }});
  bench.library->download(v3);
  // settle runs the bench until the download ends. The library's update reaches the open view as
  // redraws, with no reopening.
  bench.settle();
  EXPECT_GT(redraws, before);
  // Index 1 follows the platform recogniser at index 0.
  EXPECT_EQ(view().engine().options[1], "Parakeet");
  EXPECT_TRUE(view().parakeetModel().enabled);
  EXPECT_EQ(view().parakeetModel().options, (std::vector<std::string>{"Default", v3.displayName}));
  // Option 1 is the downloaded model, and choosing it stores its catalogue id.
  view().chooseParakeetModel(1);
  EXPECT_EQ(bench.store.preferences().parakeetModel, v3.id);
  // The Whisper picker lists the model shipped with the program, by its name.
  bench.desktop.bundleWhisper("ggml-base.en.bin");
  EXPECT_TRUE(view().whisperModel().enabled);
  EXPECT_EQ(view().whisperModel().options.size(), 2u);
}

// Parakeet models: none installed, one that runs here, one built for another runtime.
enum class Parakeet { none, runs, builtElsewhere };

// Puts the bench in one of the three states. The library is then refreshed, so a view built
// afterwards sees what is installed.
void installParakeet(settingstest::SettingsBench& bench, Parakeet parakeet) {
  const auto& v3 = dorvik::ModelCatalog::parakeetV3();
  if (parakeet == Parakeet::runs) bench.desktop.install(v3);
  if (parakeet == Parakeet::builtElsewhere) bench.desktop.installBuiltElsewhere(v3);
  bench.library->refresh();
}

// With the platform recogniser off, each case sets what is installed, the stored preference and
// the loaded engine. It then checks the engine picker's options and the option it shows. When
// nothing can dictate, the picker falls back to the Whisper entry with its download hint.
TEST(SettingsEngineTest, WithoutAPlatformRecogniserOnlyEnginesThatRunHereAreOfferedAndAPreferenceShowsTheStandIn) {
  using P = dorvik::EnginePreference;
  const std::string whisperToGet = "Whisper (download below)";
  const struct {
    const char* name;
    Parakeet parakeet;
    bool whisperShipped;
    P preference;
    std::optional<dorvik::EngineChoice> loaded;
    std::vector<std::string> options;
    std::string shown;
  } cases[] = {
      // Nothing to dictate with: Whisper, with the way to get it.
      {"nothing installed", Parakeet::none, false, P::apple, std::nullopt, {whisperToGet}, whisperToGet},
      {"nothing installed, Parakeet preferred", Parakeet::none, false, P::parakeet, std::nullopt, {whisperToGet},
       whisperToGet},
      {"built elsewhere, Parakeet preferred", Parakeet::builtElsewhere, false, P::parakeet, std::nullopt,
       {whisperToGet}, whisperToGet},
      {"built elsewhere and Whisper, Parakeet preferred", Parakeet::builtElsewhere, true, P::parakeet,
       std::nullopt, {"Whisper"}, "Whisper"},
      {"built elsewhere and Whisper loaded", Parakeet::builtElsewhere, true, P::parakeet,
       dorvik::EngineChoice::whisper("ggml-base.en.bin"), {"Whisper"}, "Whisper"},
      {"runs", Parakeet::runs, false, P::apple, std::nullopt, {"Parakeet", whisperToGet}, "Parakeet"},
      {"runs and Whisper, Parakeet preferred", Parakeet::runs, true, P::parakeet, std::nullopt,
       {"Parakeet", "Whisper"}, "Parakeet"},
      // The engine loaded for the dictation language wins over the resolver's guess.
      {"runs and Whisper, Whisper loaded", Parakeet::runs, true, P::apple,
       dorvik::EngineChoice::whisper("ggml-base.en.bin"), {"Parakeet", "Whisper"}, "Whisper"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settingstest::SettingsBench bench;
    // Set before the view is built, which happens only below.
    bench.platformRecognizer = false;
    shelltest::ScriptedKeys keys;
    installParakeet(bench, c.parakeet);
    if (c.whisperShipped) bench.desktop.bundleWhisper("ggml-base.en.bin");
    bench.desktop.setPreferences([&](Preferences& p) { p.engine = c.preference; });
    // nullopt means no engine has loaded, so the picker resolves from the preference and what is
    // installed.
    bench.store.setEngineChoice(c.loaded);
    const SettingsView view(bench.services(keys), [](bool) {});
    const auto picker = view.engine();
    EXPECT_EQ(picker.options, c.options);
    ASSERT_TRUE(picker.selected);
    EXPECT_EQ(picker.options.at(*picker.selected), c.shown);
    EXPECT_EQ(bench.store.preferences().engine, c.preference);  // showing a stand-in stores nothing
    // The Parakeet model picker is enabled only when a runnable model is installed.
    EXPECT_EQ(view.parakeetModel().enabled, c.parakeet == Parakeet::runs);
  }
}

TEST_F(SettingsViewTest, ChoosingTheStandInKeepsTheStoredPreferenceAndChoosingAnotherStoresIt) {
  bench.platformRecognizer = false;
  installParakeet(bench, Parakeet::runs);
  bench.desktop.bundleWhisper("ggml-base.en.bin");
  bench.desktop.setPreferences([](Preferences& p) { p.engine = dorvik::EnginePreference::apple; });
  ASSERT_EQ(selectedOption(view().engine()), "Parakeet");
  const auto before = stored();
  const auto changes = bench.storeChanges;
  view().chooseEngine(0);
  EXPECT_EQ(bench.store.preferences().engine, dorvik::EnginePreference::apple);
  EXPECT_EQ(stored(), before);
  EXPECT_EQ(bench.storeChanges, changes);
  view().chooseEngine(1);
  EXPECT_EQ(bench.store.preferences().engine, dorvik::EnginePreference::whisper);
  EXPECT_EQ(selectedOption(view().engine()), "Whisper");
}

// Opens of the given files as the kernel reports them: what a drawing reads, seen from
// outside the code that reads it.
class FileOpens {
 public:
  // Opens a non-blocking inotify descriptor, closed on exec, that watches IN_OPEN on each file.
  // Any failure throws, so a test cannot pass without watching.
  explicit FileOpens(const std::vector<std::filesystem::path>& files) : descriptor_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (descriptor_ < 0) throw std::runtime_error("no inotify");
    for (const auto& file : files) {
      if (::inotify_add_watch(descriptor_, file.c_str(), IN_OPEN) < 0) throw std::runtime_error("cannot watch " + file.string());
    }
  }
  ~FileOpens() { ::close(descriptor_); }
  // Copying is deleted because a copy would close the same descriptor a second time.
  FileOpens(const FileOpens&) = delete;
  FileOpens& operator=(const FileOpens&) = delete;

  // The opens since the last call.
  std::size_t taken() {
    std::size_t opens = 0;
    // The buffer is aligned for inotify_event, so each header can be read in place through the
    // reinterpret_cast.
    alignas(inotify_event) char buffer[4096];
    // Reads until read returns nothing more. With IN_NONBLOCK it returns -1 once the queue is
    // empty, instead of blocking.
    for (ssize_t length; (length = ::read(descriptor_, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->mask & IN_OPEN) ++opens;
        // Each event is a fixed header followed by len bytes of name, so the next event starts
        // sizeof(inotify_event) + len further on.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return opens;
  }

 private:
  int descriptor_;
};

// The installed Parakeet models are judged once per drawing, however many pickers, rows and
// language offers ask whether they run here: each bundle's manifest is read once.
TEST_F(SettingsViewTest, ADrawingReadsEachInstalledManifestOnce) {
  // Installs every catalogue Parakeet model, so that several manifests exist.
  for (const auto& entry : dorvik::ModelCatalog::parakeet()) bench.desktop.install(entry);
  bench.library->refresh();
  bench.desktop.setPreferences([](Preferences& p) {
    p.engine = dorvik::EnginePreference::parakeet;
    p.dictationLanguage = "ja";  // a language whose model is to be downloaded: the language row too
  });
  std::vector<std::filesystem::path> manifests;
  // Collects every manifest.json below the library's root, searching recursively.
  for (const auto& file : std::filesystem::recursive_directory_iterator(bench.library->store().root)) {
    if (file.path().filename() == "manifest.json") manifests.push_back(file.path());
  }
  // With at least two manifests, "once each" differs from "once in all".
  ASSERT_GE(manifests.size(), 2u);
  FileOpens opens(manifests);
  // Everything the settings window shows, as it draws it.
  const auto draw = [this] {
    (void)view().engine();
    (void)view().parakeetModel();
    (void)view().whisperModel();
    const auto language = view().language();
    (void)language.picker();
    (void)language.download();
    (void)language.systemSettingsHint();
    (void)language.notes();
    (void)view().speechModels();
    (void)view().rewriting().rows();
  };

  // appeared is called before the first drawing, as when the window opens.
  view().appeared();
  draw();
  // Expects one open per manifest for the whole drawing, however many of the calls above ask.
  EXPECT_EQ(opens.taken(), manifests.size());
  draw();  // drawn again with nothing changed
  EXPECT_EQ(opens.taken(), 0u);
  // Any change: the next drawing judges afresh.
  bench.desktop.setPreferences([](Preferences& p) { p.tapToLock = !p.tapToLock; });
  draw();
  // An unrelated setting change is enough to make the next drawing read each manifest again.
  EXPECT_EQ(opens.taken(), manifests.size());
  // A download is offered for the chosen language, so the language row did take part in each
  // drawing.
  ASSERT_TRUE(view().language().download());
}

// A v3 row that this build cannot run carries cannotRunNote whether or not it is installed.
// Installed rows offer removal, and an uninstalled one offers no control. The last Whisper row
// keeps its download and has no note.
TEST(SettingsModelRowTest, AParakeetModelThisBuildCannotRunSaysSoAndOffersNoDownload) {
  using Control = dorvik::ModelRow::Control;
  const std::optional<std::string> cannotRun{std::string(dorvik::ModelRow::cannotRunNote)};
  const struct {
    const char* name;
    Parakeet parakeet;
    std::optional<std::string> note;
    Control control;
  } cases[] = {
      {"from the catalogue", Parakeet::none, cannotRun, Control::none},
      // Still removable, to free the space.
      {"installed, built elsewhere", Parakeet::builtElsewhere, cannotRun, Control::remove},
      {"installed, runs", Parakeet::runs, std::nullopt, Control::remove},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settingstest::SettingsBench bench;
    shelltest::ScriptedKeys keys;
    installParakeet(bench, c.parakeet);
    const SettingsView view(bench.services(keys), [](bool) {});
    const auto rows = view.speechModels();
    // Finds the v3 row by its catalogue id.
    const auto v3 = std::find_if(rows.begin(), rows.end(),
                                 [](const auto& row) { return row.model.id == dorvik::ModelCatalog::parakeetV3().id; });
    ASSERT_NE(v3, rows.end());
    EXPECT_EQ(v3->note, c.note);
    EXPECT_EQ(v3->control(), c.control);
    // The Whisper rows keep their download.
    EXPECT_EQ(rows.back().note, std::nullopt);
    EXPECT_EQ(rows.back().control(), Control::download);
  }
}

TEST_F(SettingsViewTest, EscapeCancelsRecordingAndTellsTheOwnerTrueThenFalse) {
  const auto before = stored();
  const auto title = view().hotkeyTitle();
  EXPECT_EQ(title, "\u2303\u2325Space");
  view().hotkeyButtonPressed();
  EXPECT_EQ(view().hotkeyTitle(), "Press a shortcut\u2026 (Esc cancels)");
  // Escape alone ends recording without storing anything. It stops the key watch and restores the
  // previous title.
  EXPECT_TRUE(keys.press(dorvik::KeyNames::escape));
  EXPECT_FALSE(view().isRecordingHotkey());
  EXPECT_FALSE(keys.isWatching());
  EXPECT_EQ(view().hotkeyTitle(), title);
  // The owner hears true when recording starts and false when it ends.
  EXPECT_EQ(recordingCalls, (std::vector<bool>{true, false}));
  EXPECT_EQ(stored(), before);
  // Closing the window when not recording tells nobody.
  view().disappeared();
  // disappeared while not recording adds nothing to recordingCalls.
  EXPECT_EQ(recordingCalls.size(), 2u);
}

TEST_F(SettingsViewTest, RefusedChordsSayWhyAndRecordingGoesOnUntilOneIsAccepted) {
  view().hotkeyButtonPressed();
  const auto message = [&] { return view().hotkeyMessage() ? view().hotkeyMessage()->text : "(none)"; };
  keys.press(dorvik::KeyNames::escape, shift);  // with a modifier, Escape is a chord
  EXPECT_EQ(message(), "\u21E7Key 53: That key can't be the hotkey");
  keys.press(0);  // A
  EXPECT_EQ(message(), "A: Add \u2303, \u2325 or \u2318 (function keys work on their own)");
  keys.press(dorvik::KeyNames::space, command);
  EXPECT_EQ(message(), "\u2318Space: macOS uses that for Spotlight");
  // Each refusal replaces the message in red while recording continues. The stored hotkey stays
  // the default.
  EXPECT_EQ(view().hotkeyMessage()->tone, Caption::Tone::red);
  EXPECT_TRUE(view().isRecordingHotkey());
  EXPECT_EQ(bench.store.preferences().hotkey, HotkeyChord::defaultChord);

  const auto changes = bench.storeChanges;
  keys.press(0, control | option);  // ⌃⌥A
  EXPECT_FALSE(view().isRecordingHotkey());
  // The accepted chord ends recording and is stored with exactly one store change.
  EXPECT_EQ(bench.store.preferences().hotkey, (HotkeyChord{{0, control | option}}));
  EXPECT_EQ(bench.storeChanges, changes + 1);
  EXPECT_EQ(view().hotkeyTitle(), "\u2303\u2325A");
  EXPECT_EQ(message(), "\u2318Space: macOS uses that for Spotlight");  // stays until the next recording

  // The chord already set ends recording without storing; F5 needs no modifier.
  view().hotkeyButtonPressed();
  // Starting a new recording clears the last message.
  EXPECT_EQ(view().hotkeyMessage(), std::nullopt);
  keys.press(0, control | option);
  // Pressing the chord already set ends recording without a store change.
  EXPECT_EQ(bench.storeChanges, changes + 1);
  view().hotkeyButtonPressed();
  // Key code 96 is shown as F5 and is accepted with no modifier.
  keys.press(96);
  EXPECT_EQ(view().hotkeyTitle(), "F5");

  // Closing the window while recording ends it.
  view().hotkeyButtonPressed();
  // Closing the window mid-recording stops the key watch and tells the owner false.
  view().disappeared();
  EXPECT_FALSE(keys.isWatching());
  EXPECT_EQ(recordingCalls.back(), false);
}

TEST_F(SettingsViewTest, TheVocabularyEditorSavesReportsSkippedLinesAndShowsTheFolder) {
  view().appeared();
  EXPECT_EQ(view().vocabularyDraft(), bench.store.vocabularyText());
  // The "\\n" keeps a literal backslash-n in the draft, not a line break. The five lines give
  // "Saved: 3 entries."
  view().setVocabularyDraft("k8s => Kubernetes\nteh => the\nmy sign-off => Best,\\nVek\nQuenvox\nDorvik\n");
  view().saveVocabulary();
  EXPECT_EQ(view().vocabularyMessage(), "Saved: 3 entries.");
  EXPECT_TRUE(view().vocabularyErrors().empty());

  view().setVocabularyDraft("a => b => c\nteh => the\n");
  view().saveVocabulary();
  EXPECT_EQ(view().vocabularyMessage(), "Saved. The lines listed above were skipped.");
  ASSERT_EQ(view().vocabularyErrors().size(), 1u);
  EXPECT_EQ(view().vocabularyErrors()[0], Caption("Line 1: More than one \u201C=>\u201D", Caption::Tone::red));
  EXPECT_EQ(view().vocabularyDraft(), "a => b => c\nteh => the\n");  // stays as typed

  // Reopening shows the saved file, not an unsaved draft.
  view().setVocabularyDraft("unsaved");
  // appeared reloads the draft from the store's saved text, dropping the unsaved edit.
  view().appeared();
  EXPECT_EQ(view().vocabularyDraft(), "a => b => c\nteh => the\n");

  view().showVocabularyFile();
  // With a file viewer available, the file's path is revealed. When none is available, the message
  // contains the path instead.
  EXPECT_EQ(bench.fileViewer.revealed(), std::vector<std::filesystem::path>{bench.store.vocabularyURL()});
  bench.fileViewer.setAvailable(false);
  view().showVocabularyFile();
  EXPECT_NE(view().vocabularyMessage()->find(bench.store.vocabularyURL().string()), std::string::npos);
}

TEST_F(SettingsViewTest, AVocabularyThatCannotBeWrittenSaysSoAndKeepsTheErrors) {
  view().setVocabularyDraft("a => b => c\n");
  view().saveVocabulary();
  // The file's place becomes a folder: it cannot be written any more.
  std::filesystem::remove(bench.store.vocabularyURL());
  // A folder with a child in the file's place makes the next write fail.
  std::filesystem::create_directories(bench.store.vocabularyURL() / "in-the-way");
  view().setVocabularyDraft("fine\n");
  view().saveVocabulary();
  ASSERT_TRUE(view().vocabularyMessage());
  // The failure is reported as a message starting "Couldn't save: ". The error list from the last
  // successful save stays.
  EXPECT_EQ(view().vocabularyMessage()->rfind("Couldn't save: ", 0), 0u) << *view().vocabularyMessage();
  EXPECT_EQ(view().vocabularyErrors().size(), 1u);
}

TEST_F(SettingsViewTest, TheMicrophonePickerKeepsAMissingDeviceAndSavesUidAndNameTogether) {
  auto recording = view().recording();
  EXPECT_EQ(recording.microphonePicker().options,
            (std::vector<std::string>{"System default", "Desk Mic"}));
  // Names the default input, so the default option can show that name once the chosen device is
  // missing.
  bench.store.setDefaultInputName("Desk Mic");
  // Choosing a device stores its UID and its name together.
  recording.chooseMicrophone(1);
  EXPECT_EQ(bench.store.preferences().microphoneUID, "desk-mic");
  EXPECT_EQ(bench.store.preferences().microphoneName, "Desk Mic");
  EXPECT_EQ(recording.microphonePicker().selected, 1u);

  // Unplugged: still listed, still chosen, with the orange note.
  bench.store.setInputDevices({});
  auto picker = recording.microphonePicker();
  EXPECT_EQ(picker.options, (std::vector<std::string>{"System default (Desk Mic)", "Desk Mic (not connected)"}));
  EXPECT_EQ(picker.selected, 1u);
  ASSERT_TRUE(recording.microphoneNote());
  EXPECT_EQ(recording.microphoneNote()->tone, Caption::Tone::orange);
  EXPECT_EQ(recording.microphoneNote()->text,
            "\u201CDesk Mic\u201D isn't connected, so the system default microphone is used until it is.");
  recording.chooseMicrophone(1);  // choosing it again keeps its name
  EXPECT_EQ(bench.store.preferences().microphoneName, "Desk Mic");

  recording.chooseMicrophone(0);  // the default clears both at once
  EXPECT_EQ(bench.store.preferences().microphoneUID, std::nullopt);
  EXPECT_EQ(bench.store.preferences().microphoneName, std::nullopt);
  // A stored UID with no stored name and no such device is shown last, under a generic label.
  bench.desktop.setPreferences([](Preferences& p) { p.microphoneUID = "gone"; });
  EXPECT_EQ(recording.microphonePicker().options.back(), "Chosen microphone (not connected)");
}

TEST_F(SettingsViewTest, TheLanguageRowOffersTheModelALanguageNeedsThroughEveryState) {
  bench.desktop.setPreferences([](Preferences& p) {
    p.engine = dorvik::EnginePreference::parakeet;
    p.dictationLanguage = "de";
  });
  // Parakeet v3 would serve German, but this build cannot run the catalogue's: Whisper small.
  const auto& small = dorvik::ModelCatalog::whisperSmall();
  // The same language section is queried again after each step, and its download() reflects the
  // library's state at that moment.
  auto language = view().language();
  auto download = language.download();
  ASSERT_TRUE(download);
  // The row names the model and its size, taken from the catalogue's sizeDescription.
  EXPECT_EQ(download->text, "German needs Whisper small, multilingual (download " + small.sizeDescription() + ").");
  EXPECT_EQ(download->row.control(), dorvik::ModelRow::Control::download);
  // The selected language label begins with the language name and an em dash.
  EXPECT_EQ(selectedOption(language.picker()).rfind("German \u2014 ", 0), 0u);

  // The scripted download reports half the bytes, then fails with an HTTP 404 error.
  bench.script({.reports = {small.totalBytes() / 2}, .end = [](const auto&, const auto&) {
                  throw dorvik::ModelDownloadError::httpStatus(404, "ggml-small.bin");
                }});
  download->row.download();
  // runPending starts the download, so the row shows progress before settle lets it end in the
  // failure.
  bench.desktop.loop.runPending();
  EXPECT_EQ(language.download()->row.control(), dorvik::ModelRow::Control::progress);
  bench.settle();
  // The failure text names the status and the file. The control returns to download so the
  // download can be retried.
  EXPECT_EQ(language.download()->row.failure(), "The server answered 404 for ggml-small.bin.");
  EXPECT_EQ(language.download()->row.control(), dorvik::ModelRow::Control::download);
  // Retried here. Once the model is installed, no download is offered.
  language.download()->row.download();
  bench.settle();
  // Installed, Whisper dictates German: no download row any more.
  EXPECT_EQ(language.download(), std::nullopt);

  // A saved language no engine offers stays listed, last, and chosen.
  bench.desktop.setPreferences([](Preferences& p) { p.dictationLanguage = "tlh"; });
  const auto picker = language.picker();
  EXPECT_EQ(picker.selected, picker.options.size() - 1);
  // The first option follows the system language.
  EXPECT_EQ(picker.options.front(), "Same as macOS");
  EXPECT_EQ(language.notes().back().text,
            "Voice commands such as \u201Cchange \u2026 to \u2026\u201D and \u201Cscratch that\u201D work in English "
            "only, whatever language you dictate in.");
}

struct MemoryCase {
  std::string name;
  std::uint64_t memory;
  std::optional<std::string> gemmaNote;
};

class RewritingMemoryTest : public SettingsViewTest, public ::testing::WithParamInterface<MemoryCase> {};

TEST_P(RewritingMemoryTest, AModelThatDoesNotFitTheMemoryIsListedButCannotBeDownloaded) {
  // Set before the view is built. 16ull << 30 is 16 GiB. One byte short is shown rounded down as
  // 15 GB, and 8ull << 30 as 8 GB.
  bench.physicalMemory = GetParam().memory;
  const auto rows = view().rewriting().rows();
  // There are two rewriting models. The first one's download is disabled exactly when its note is
  // shown.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].model.id, dorvik::ModelCatalog::gemma4E2B().id);
  EXPECT_EQ(rows[0].note, GetParam().gemmaNote);
  EXPECT_EQ(rows[0].downloadDisabled, GetParam().gemmaNote.has_value());
  EXPECT_FALSE(rows[1].downloadDisabled);  // Qwen needs 8 GB
}

INSTANTIATE_TEST_SUITE_P(
    EachMachine, RewritingMemoryTest,
    ::testing::Values(MemoryCase{"Exactly16GiB", 16ull << 30, std::nullopt},
                      MemoryCase{"OneByteShort", (16ull << 30) - 1, "Needs 16 GB of memory; this Mac has 15 GB."},
                      MemoryCase{"Eight", 8ull << 30, "Needs 16 GB of memory; this Mac has 8 GB."}),
    [](const auto& info) { return info.param.name; });

TEST_F(SettingsViewTest, TheRewritingSectionShowsTheResolvedSetupAndOrdersTheSuggestionFirst) {
  EXPECT_FALSE(view().rewriting().rewriting().enabled);  // no back end
  EXPECT_EQ(view().rewriting().inUse(), "None");
  EXPECT_FALSE(view().rewriting().model().enabled);
  EXPECT_EQ(view().rewriting().model().options, std::vector<std::string>{"Best installed"});
  // Before any setup, the on-device option names the gemma4E2B catalogue entry.
  EXPECT_EQ(view().rewriting().backend().options.back(), "On-device model: " + dorvik::ModelCatalog::gemma4E2B().displayName);

  const auto& qwen = dorvik::ModelCatalog::qwen35_2B();
  // Reporting the platform model as not eligible removes its backend option.
  bench.store.setAppleRewriteAvailability(dorvik::RewriteAvailability::deviceNotEligible);
  bench.store.setRewriteSetup({.backend = std::nullopt,
                               .availability = dorvik::RewriteAvailability::modelNotDownloaded,
                               .suggestedDownload = qwen.id});
  // The suggested download moves to the front of the rewriting models.
  EXPECT_EQ(view().rewriting().models().front().id, qwen.id);
  // The platform model cannot run here: the local model is the one back end offered, and the
  // automatic choice (stored, and kept) shows it.
  EXPECT_EQ(view().rewriting().backend().options, std::vector<std::string>{"On-device model: " + qwen.displayName});
  EXPECT_EQ(view().rewriting().backend().selected, 0u);
  const auto before = bench.storeChanges;
  // The automatic preference already resolves to the one option shown, so choosing it writes
  // nothing.
  view().rewriting().chooseBackend(0);
  EXPECT_EQ(bench.store.preferences().rewriteBackend, dorvik::RewriteBackendPreference::automatic);
  EXPECT_EQ(bench.storeChanges, before);
  EXPECT_EQ(view().rewriting().availabilityNote()->text,
            "Apple Intelligence isn't available here. Download an on-device model below to rewrite on this Mac.");
  // With the preference set to the hidden platform backend, no option is selected. Choosing index
  // 0 then stores local explicitly.
  bench.desktop.setPreferences([](Preferences& p) { p.rewriteBackend = dorvik::RewriteBackendPreference::apple; });
  EXPECT_EQ(view().rewriting().backend().selected, std::nullopt);  // a hidden choice matches no option
  view().rewriting().chooseBackend(0);
  EXPECT_EQ(bench.store.preferences().rewriteBackend, dorvik::RewriteBackendPreference::local);

  bench.library->download(qwen);
  bench.settle();
  // After the download, a setup naming the local model as available enables rewriting and lists
  // the model.
  bench.store.setRewriteSetup({.backend = dorvik::RewriteBackend::local(qwen.id),
                               .availability = dorvik::RewriteAvailability::available,
                               .suggestedDownload = std::nullopt});
  EXPECT_TRUE(view().rewriting().rewriting().enabled);
  EXPECT_EQ(view().rewriting().inUse(), qwen.displayName + ", on this Mac");
  EXPECT_EQ(view().rewriting().model().options, (std::vector<std::string>{"Best installed", qwen.displayName}));
  // Choosing the model stores its id, and choosing it again is no change.
  view().rewriting().chooseModel(1);
  EXPECT_EQ(bench.store.preferences().rewriteModel, qwen.id);
  const auto changes = bench.storeChanges;
  view().rewriting().chooseModel(1);
  EXPECT_EQ(bench.storeChanges, changes);
}

TEST_F(SettingsViewTest, GeneralAndUpdatesShowWhatTheSystemAccepted) {
  // The login-item double refuses changes with a reason. The switch therefore shows the system's
  // state (off) together with a red failure caption.
  bench.loginItems->refuseChanges("not allowed");
  auto general = view().general();
  general.setLaunchAtLogin(true);
  EXPECT_FALSE(general.launchAtLogin().on);
  ASSERT_TRUE(general.loginFailure());
  EXPECT_EQ(general.loginFailure()->tone, Caption::Tone::red);
  EXPECT_EQ(general.loginFailure()->text.rfind("Couldn't change this: ", 0), 0u);

  // Updates are off in this build: disabled, the note says why, and the switch stays off.
  auto updates = view().updates();
  EXPECT_FALSE(updates.automaticChecks().enabled);
  EXPECT_FALSE(updates.checkNowEnabled());
  // Turning automatic checks on is ignored while updates are disabled, so the switch stays off.
  updates.setAutomaticChecks(true);
  EXPECT_FALSE(updates.automaticChecks().on);
  EXPECT_EQ(updates.note()->text,
            "Updates are off in development builds. Release builds check updates.dorvik.example for signed updates.");
  EXPECT_EQ(updates.status(), "Not checked yet");
  // checkNow still logs "activate" on the bench.
  updates.checkNow();
  EXPECT_EQ(bench.log, std::vector<std::string>{"activate"});
}

}  // namespace
