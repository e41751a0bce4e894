// The shell in a Linux desktop's words: the table of platform words on the texts it changes,
// and every text of the tray menu, the settings window in its sections and states, the
// permissions window and the live panel, read back from the widgets, without one word of the
// platform the texts were written on.

#include "Dorvik/Qt/PlatformWords.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <set>
#include <regex>
#include <string>
#include <vector>

#include "Dorvik/LiveTextPanel.hpp"
#include "Dorvik/PermissionsWindowController.hpp"
#include "Dorvik/Qt/QtPermissionsWindow.hpp"
#include "Dorvik/Qt/QtSettingsWindow.hpp"
#include "Dorvik/Qt/QtStatusItem.hpp"
#include "Dorvik/SettingsWindowController.hpp"
#include "Dorvik/ShellActions.hpp"
#include "Dorvik/StatusItemController.hpp"
#include "DorvikCore/DictationLanguageTexts.hpp"
#include "DorvikCore/HotkeyChord.hpp"
#include "DorvikCore/KeyNames.hpp"
#include "DorvikCore/ModelCatalog.hpp"
#include "DorvikCore/TranscriptHistory.hpp"
#include "DorvikShellTests/OffscreenApplication.hpp"
#include "DorvikTests/Desktop/SettingsBench.hpp"
#include "Platform/LivePanel/Linux/QtLivePanelView.hpp"
#include "Platform/Pasteboard/InMemoryPasteboard.hpp"
#include "Platform/SystemSettings/InMemorySystemSettings.hpp"

using dorvik::AppStatus;
using dorvik::FailureReason;
using dorvik::HotkeyChord;
using dorvik::PlatformWords;
using dorvik::RewriteAvailability;

namespace {

// Each designed text on the left should read as the right-hand text through
// PlatformWords::present. The modifier symbols become Ctrl, Alt, Shift and Super joined with plus
// signs, before a key or a punctuation key alike ("Super+,"), but stand as bare names when listed
// alone. References to the machine, its settings panes and its file browser become desktop
// phrasing, and texts without platform words, including the empty one, pass through unchanged.
TEST(PlatformWords, ChordsPanesAndTheMachineReadAsALinuxDesktopSaysThem) {
  const struct {
    // The text as written, with the designing platform's symbols and names.
    const char* designed;
    // What a person on a Linux desktop should see instead.
    const char* shown;
  } cases[] = {
      {"\u2303\u2325Space", "Ctrl+Alt+Space"},
      {"\u2303\u2325\u21E7\u2318K", "Ctrl+Alt+Shift+Super+K"},
      {"\u2318,", "Super+,"},
      {"Hold \u2303\u2325Space to talk, or tap it to talk hands-free.",
       "Hold Ctrl+Alt+Space to talk, or tap it to talk hands-free."},
      {"K: Add \u2303, \u2325 or \u2318 (function keys work on their own)",
       "K: Add Ctrl, Alt or Super (function keys work on their own)"},
      {"\u2318Space: macOS uses that for Spotlight", "Super+Space: the desktop uses that for search"},
      {"\u2303Space: macOS uses that for switching input sources",
       "Ctrl+Space: the desktop uses that for switching input sources"},
      {"Dorvik listens only while you hold \u2303\u2325Space and transcribes on this Mac. Nothing is sent anywhere.",
       "Dorvik listens only while you hold Ctrl+Alt+Space and transcribes on this computer. Nothing is sent "
       "anywhere."},
      {"Microphone access is off. Turn Dorvik on in System Settings \u203A Privacy & Security \u203A Microphone.",
       "No microphone is available. Connect one, or turn it on in the desktop's sound settings."},
      {"Waiting for your approval in System Settings \u203A General \u203A Login Items.",
       "Waiting for your approval in the desktop's startup applications."},
      {"Light or dark for Dorvik's own windows; System follows macOS.",
       "Light or dark for Dorvik's own windows; System follows the desktop."},
      {"Needs 16 GB of memory; this Mac has 8 GB.", "Needs 16 GB of memory; this computer has 8 GB."},
      {"This Mac doesn't have enough memory for the on-device models.",
       "This computer doesn't have enough memory for the on-device models."},
      {"Show in Finder", "Show in File Manager"},
      // Texts without platform words, the user's among them, stay as they are.
      {"Parakeet by NVIDIA (CC-BY-4.0), run with Quenvox. Whisper by OpenAI (MIT), run with whisper.cpp.",
       "Parakeet by NVIDIA (CC-BY-4.0), run with Quenvox. Whisper by OpenAI (MIT), run with whisper.cpp."},
      {"Macedonian \u2014 Whisper", "Macedonian \u2014 Whisper"},
      {"", ""},
  };
  // On failure the designed text is printed, so the broken row is easy to find.
  for (const auto& c : cases) EXPECT_EQ(PlatformWords::present(c.designed), c.shown) << c.designed;
}

// The first word of the designing platform in `text`, or "" when there is none.
std::string platformWordIn(const std::string& text) {
  // Word boundaries keep names such as Macedonian from matching Mac, while the settings phrase and
  // the symbols match anywhere in the text.
  static const std::regex word(R"(\b(Mac|macOS|Apple|Finder)\b|System Settings|\u2318|\u2325|\u2303|\u21E7)");
  std::smatch found;
  // The first match only; the empty string means the text is clean.
  return std::regex_search(text, found, word) ? found.str() : "";
}

void addText(std::vector<std::string>& texts, const QString& text) {
  // Empty texts are left out, so a widget without a tooltip or a name adds nothing to check.
  if (!text.isEmpty()) texts.push_back(text.toStdString());
}

// Every text a person can see in a window: its title, labels, buttons, choices, section titles,
// tooltips and the names a screen reader speaks.
std::vector<std::string> shownTexts(const QWidget& window) {
  // The window's own title comes first, then the texts of its visible children.
  std::vector<std::string> texts;
  addText(texts, window.windowTitle());
  for (const auto* widget : window.findChildren<QWidget*>()) {
    // Only widgets visible within the window count. Hidden sections and states are skipped, so
    // each state has to be brought on screen before its texts are read.
    if (!widget->isVisibleTo(&window)) continue;
    addText(texts, widget->toolTip());
    addText(texts, widget->accessibleName());
    if (const auto* label = qobject_cast<const QLabel*>(widget)) addText(texts, label->text());
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) addText(texts, button->text());
    if (const auto* group = qobject_cast<const QGroupBox*>(widget)) addText(texts, group->title());
    // Every choice in a combo box is read, not just the selected one, since all of them can be
    // seen when it opens.
    if (const auto* box = qobject_cast<const QComboBox*>(widget)) {
      for (int i = 0; i < box->count(); ++i) addText(texts, box->itemText(i));
    }
  }
  return texts;
}

std::vector<std::string> shownTexts(const QMenu& menu) {
  std::vector<std::string> texts;
  for (const auto* action : menu.actions()) {
    // Hidden actions are skipped, as in windows; a submenu's texts are read recursively and follow
    // its parent's.
    if (!action->isVisible()) continue;
    addText(texts, action->text());
    addText(texts, action->toolTip());
    if (action->menu()) {
      const auto inner = shownTexts(*action->menu());
      texts.insert(texts.end(), inner.begin(), inner.end());
    }
  }
  return texts;
}

void expectLinuxWords(const std::vector<std::string>& texts, const std::string& where) {
  // An empty list would pass the check below without testing anything. ASSERT ends only this
  // helper, so the failure is reported and the calling test goes on.
  ASSERT_FALSE(texts.empty()) << where;
  // Each failure names the window or state and the text that still holds a platform word.
  for (const auto& text : texts) EXPECT_EQ(platformWordIn(text), "") << where << ": \"" << text << "\"";
}

// What the shell runs on, as on a Linux desktop: no recogniser and no language model of the
// platform's own.
class LinuxShellTest : public ::testing::Test {
 protected:
  // The QApplication must exist before any widget is made. The bench is then set up as a Linux
  // desktop sees it: no platform recogniser, the platform rewrite model not eligible, and an
  // engine line for English.
  void SetUp() override {
    shelltest::startOffscreenApplication();
    bench.platformRecognizer = false;
    bench.store.setAppleRewriteAvailability(RewriteAvailability::deviceNotEligible);
    bench.store.setEngineInUse(dorvik::DictationLanguage::inUseText(std::nullopt, std::nullopt, "en"));
  }

  // An in-memory desktop, settings store and event loop that the controllers below are built on.
  settingstest::SettingsBench bench;
  // The shell's actions, run on the bench's event loop.
  dorvik::ShellActions actions{bench.desktop.loop};
  // Scripted key presses, used in the settings test to record hotkeys.
  shelltest::ScriptedKeys keys;
};

// Renders the menu for every status the application can reach on a Linux desktop and checks each
// text, the tooltip included.
TEST_F(LinuxShellTest, TheTrayMenuInEveryStatus) {
  platform::InMemoryPasteboard pasteboard;
  shelltest::RecordingApplication application{bench.log};
  // A transcript is the user's words and is shown as said; this one has none of the platform's.
  std::vector<std::string> history{"Send the report by Friday."};
  // Built with the default chord's display name, as the application shows it.
  auto item = std::make_shared<dorvik::StatusItemController>(HotkeyChord::defaultChord.displayName(), true,
                                                             bench.desktop.loop, pasteboard, application);
  // One stored transcript feeds both the recent list and the last transcript.
  item->recentTranscripts = [&] { return history; };
  item->lastTranscript = [&]() -> std::optional<std::string> { return history.front(); };
  auto view = std::make_unique<dorvik::QtStatusItem>(*item, actions);
  auto& menu = view->menu();
  auto& recent = view->recentMenu();
  item->attach(std::move(view));
  // Set so the engine line and the update item are visible and get checked too.
  item->setEngineLine("Engine: none available");
  item->setUpdateItem("Update available: 2.0\u2026");
  // Emits the submenu's aboutToShow signal, as opening it would, so the recent entries are part of
  // what is read.
  emit recent.aboutToShow();

  // Every status the application can be in here: the platform's own rewrite model and its
  // refusals are not on a Linux desktop.
  std::vector<AppStatus> statuses{AppStatus::idle(), AppStatus::loadingModel(), AppStatus::listening(),
                                  AppStatus::listeningHandsFree(), AppStatus::transcribing(), AppStatus::rewriting(),
                                  AppStatus::edited(), AppStatus::inserted(dorvik::InsertionMethod::accessibility),
                                  AppStatus::inserted(dorvik::InsertionMethod::paste)};
  // The base statuses, then every failure, refusal, edit error and rewrite error: 9 + 8 + 6 + 7 +
  // 8 = 38 statuses.
  for (const auto& reason : {FailureReason::microphonePermission(), FailureReason::accessibilityPermission(),
                            FailureReason::modelMissing(), FailureReason::modelFileChanged(),
                            FailureReason::hotkeyUnavailable(), FailureReason::recordingFailed(),
                            FailureReason::noSpeech(), FailureReason::transcriptionFailed()}) {
    statuses.push_back(AppStatus::failed(reason));
  }
  for (const auto refusal : {dorvik::RefusalReason::noFocusedField, dorvik::RefusalReason::secureField,
                             dorvik::RefusalReason::unknownField, dorvik::RefusalReason::notEditable,
                             dorvik::RefusalReason::focusChanged, dorvik::RefusalReason::clipboardUnavailable}) {
    statuses.push_back(AppStatus::failed(FailureReason::refused(refusal)));
  }
  for (const auto& error : {dorvik::EditError::notFound("Friday"), dorvik::EditError::noSpan(),
                            dorvik::EditError::nothingToUndo(), dorvik::EditError::spanLost(),
                            dorvik::EditError::emptySpan(), dorvik::EditError::unsupportedField(),
                            dorvik::EditError::notPasted()}) {
    statuses.push_back(AppStatus::failed(FailureReason::editFailed(error)));
  }
  // Only rewrite errors a Linux desktop can produce are listed; refusals from the platform's own
  // model are left out.
  for (const auto& error :
       {dorvik::RewriteError::unavailable(RewriteAvailability::deviceNotEligible),
        dorvik::RewriteError::unavailable(RewriteAvailability::modelNotDownloaded),
        dorvik::RewriteError::unavailable(RewriteAvailability::notEnoughMemory),
        dorvik::RewriteError::inputTooLong(), dorvik::RewriteError::unsupportedText(),
        dorvik::RewriteError::emptyReply(), dorvik::RewriteError::modelFailed(),
        dorvik::RewriteError::modelFileChanged()}) {
    statuses.push_back(AppStatus::failed(FailureReason::rewriteFailed(error)));
  }
  for (const auto& status : statuses) {
    // Each status replaces the previous rendering, so every pass reads one status's texts.
    item->render(status);
    auto texts = shownTexts(menu);
    // The tooltip passes through present before it is checked, and its text joins the menu's
    // texts.
    addText(texts, QString::fromStdString(PlatformWords::present(item->toolTip())));
    // The status title in the label names the status whose texts failed.
    expectLinuxWords(texts, "menu, " + status.title());
  }
  // The texts of the last status rendered (a rewrite failure) are read once more for a positive
  // check.
  const auto texts = shownTexts(menu);
  // The hint must appear with the chord in Linux words; checking only for missing platform words
  // would also pass if the line were dropped.
  EXPECT_NE(std::find(texts.begin(), texts.end(),
                      "Hold Ctrl+Alt+Space to talk, or tap it to talk hands-free. Say \u201Cchange X to Y\u201D to fix "
                      "it."),
            texts.end());
}

// States are applied one after another with no reset, so each builds on the ones before it, for
// example a chosen engine stays chosen for the language states.
TEST_F(LinuxShellTest, TheSettingsWindowInEverySectionAndState) {
  dorvik::SettingsWindowController controller(bench.services(keys), [](bool) {});
  auto window = std::make_unique<dorvik::QtSettingsWindow>(controller, actions);
  auto& widget = window->window();
  controller.attach(std::move(window));
  controller.show();
  auto& view = controller.view();
  const auto& qwen = dorvik::ModelCatalog::qwen35_2B();
  // Sets the preferred dictation language through the desktop's preferences.
  const auto dictateIn = [&](const char* language) {
    bench.desktop.setPreferences([language](auto& p) { p.dictationLanguage = language; });
  };

  const std::vector<std::pair<std::string, std::function<void()>>> states{
      {"as installed", [] {}},
      {"launch at login on", [&] { bench.loginItems->setStatus(platform::LoginItemState::enabled); }},
      {"waiting for approval", [&] { bench.loginItems->setStatus(platform::LoginItemState::requiresApproval); }},
      {"autostart program gone", [&] { bench.loginItems->setStatus(platform::LoginItemState::notFound); }},
      {"login change refused",
       [&] {
         // The refusal is armed first; switching launch at login on then fails and shows its
         // message.
         bench.loginItems->refuseChanges("not allowed");
         view.general().setLaunchAtLogin(true);
       }},
      {"a Whisper model shipped", [&] { bench.desktop.bundleWhisper("ggml-base.en.bin"); }},
      {"Parakeet installed", [&] { bench.desktop.install(dorvik::ModelCatalog::parakeetV3()); }},
      {"Parakeet chosen", [&] { view.chooseEngine(0); }},
      {"Whisper chosen", [&] { view.chooseEngine(1); }},
      {"an engine in use",
       [&] {
         // Records Whisper as the engine in use for English, with English commands.
         const auto choice = dorvik::EngineChoice::whisper("ggml-base.en.bin");
         bench.store.setEngineChoice(choice);
         bench.store.setLanguageInUse("en");
         bench.store.setEngineInUse(dorvik::DictationLanguage::inUseText(choice, "en", "en"));
       }},
      {"a language that needs a download", [&] { dictateIn("ja"); }},
      {"a language the engine lacks", [&] { dictateIn("de"); }},
      {"a language no offer has", [&] { dictateIn("tlh"); }},
      {"commands in another language", [&] { bench.store.setLanguageInUse("de"); }},
      {"recording a hotkey", [&] { view.hotkeyButtonPressed(); }},
      {"a key without modifier", [&] { keys.press(dorvik::KeyNames::space); }},
      {"a key without a name", [&] { keys.press(53 + 1000, HotkeyChord::control); }},
      {"each reserved chord",
       [&] {
         // Each reserved chord is checked inside this state, because every press replaces the
         // message of the one before.
         for (const auto& reserved : HotkeyChord::reservedChords) {
           keys.press(reserved.chord.keyCode, reserved.chord.modifiers);
           // The reserved chord's owner names the check, so a failure shows which chord's message
           // is wrong.
           expectLinuxWords(shownTexts(widget), reserved.owner.data());
         }
       }},
      {"a hotkey accepted", [&] { keys.press(40, HotkeyChord::control | HotkeyChord::option | HotkeyChord::shift); }},
      {"the microphone gone",
       [&] {
         bench.desktop.setPreferences([](auto& p) {
           // The preferred microphone is one the desktop does not have.
           p.microphoneUID = "usb-mic";
           p.microphoneName = "USB Mic";
         });
       }},
      {"a microphone that failed to start",
       [&] {
         bench.desktop.setPreferences([](auto& p) { p.microphoneUID.reset(); });
         // No preferred microphone, and a recorded failure to start the desk microphone.
         bench.store.setMicrophoneStartFailure(dorvik::MicrophoneChoice::failed("Desk Mic"));
       }},
      {"rewriting with the platform model stored",
       [&] {
         bench.desktop.setPreferences([](auto& p) { p.rewriteBackend = dorvik::RewriteBackendPreference::apple; });
         // The platform model is stored as the rewrite backend although it is not eligible here.
         bench.store.setRewriteSetup({std::nullopt, RewriteAvailability::deviceNotEligible, std::nullopt});
       }},
      {"no rewrite model yet",
       [&] {
         bench.desktop.setPreferences([](auto& p) { p.rewriteBackend = dorvik::RewriteBackendPreference::automatic; });
         // The automatic backend with the Qwen model offered for download.
         bench.store.setRewriteSetup({std::nullopt, RewriteAvailability::modelNotDownloaded, qwen.id});
       }},
      {"too little memory",
       [&] { bench.store.setRewriteSetup({std::nullopt, RewriteAvailability::notEnoughMemory, std::nullopt}); }},
      {"a local model in use",
       [&] {
         // The model is installed and the library refreshed before the setup says it is in use.
         bench.desktop.install(qwen);
         bench.library->refresh();
         bench.store.setRewriteSetup(
             {dorvik::RewriteBackend::local(qwen.id), RewriteAvailability::available, std::nullopt});
       }},
      {"a vocabulary with skipped lines",
       [&] {
         // Three lines, of which only the first is a plain rule; the others should be reported as
         // skipped.
         view.setVocabularyDraft("k8s => Kubernetes\na => b => c\n=> x\n");
         view.saveVocabulary();
       }},
      {"no file manager", [&] { view.showVocabularyFile(); }},
  };
  // Each state is applied, the loop settles, the view is told it appeared so it refreshes, and
  // only then are the texts read.
  for (const auto& [name, apply] : states) {
    apply();
    bench.settle();
    view.appeared();
    expectLinuxWords(shownTexts(widget), name);
  }
  // Closes the window while the bench and controller are still alive.
  controller.close();
}

// Goes through every mix of microphone permission, accessibility trust, earlier prompt and known
// settings panes: 4 × 2 × 2 × 2 = 32 states.
TEST_F(LinuxShellTest, ThePermissionsWindowInEveryState) {
  auto& desktop = bench.desktop;
  auto& audio = desktop.audio;
  auto& accessibility = desktop.accessibility;
  auto& defaults = desktop.defaults;
  platform::InMemorySystemSettings settings;
  auto controller = std::make_shared<dorvik::PermissionsWindowController>(
      HotkeyChord::defaultChord.displayName(),
      dorvik::PermissionsWindowController::Services{desktop.loop, audio, accessibility, desktop.keys, defaults,
                                                    settings});
  auto window = std::make_unique<dorvik::QtPermissionsWindow>(*controller, actions);
  auto& widget = window->window();
  controller->attach(std::move(window));
  controller->show();
  using platform::CaptureAuthorization;
  for (const auto microphone : {CaptureAuthorization::notDetermined, CaptureAuthorization::denied,
                                CaptureAuthorization::restricted, CaptureAuthorization::authorized}) {
    for (const bool trusted : {false, true}) {
      for (const bool prompted : {false, true}) {
        for (const bool settingsKnown : {true, false}) {
          audio.setCaptureAuthorization(microphone);
          accessibility.setProcessTrusted(trusted);
          defaults.setBoolean("accessibilityPrompted", prompted);
          // An empty set means no settings pane is known, which brings up the texts for when no
          // pane can be opened.
          settings.setKnown(settingsKnown ? std::set{platform::SettingsPane::microphone,
                                                     platform::SettingsPane::accessibility}
                                          : std::set<platform::SettingsPane>{});
          // The controller reads the new state, both buttons are tapped, and pending loop work
          // runs, so the messages of the taps are on screen when checked.
          controller->refresh();
          controller->microphoneTapped();
          controller->accessibilityTapped();
          desktop.loop.runPending();
          // The microphone state appears in the label as its number, with the other settings
          // spelled out.
          expectLinuxWords(shownTexts(widget), "permissions " + std::to_string(static_cast<int>(microphone)) +
                                                   (trusted ? ", trusted" : "") + (prompted ? ", prompted" : "") +
                                                   (settingsKnown ? "" : ", settings unknown"));
        }
      }
    }
  }
  // Ends the controller's session before the desktop it uses goes away.
  controller->done();
}

// The panel draws the two pieces it is given joined by one space, and nothing else.
TEST_F(LinuxShellTest, TheLivePanelShowsOnlyTheWordsSpoken) {
  platform::QtLivePanelView view;
  dorvik::LiveTextPanel panel(view, bench.desktop.loop);
  panel.show("Send the report", "by Friday");
  EXPECT_EQ(view.drawnText(), "Send the report by Friday");
  // The drawn text is checked like a window's, for any platform word.
  expectLinuxWords({view.drawnText()}, "live panel");
}

}  // namespace
