// The application delegate: the launch and its order, the wiring between the status item, the
// dictation controller, the permissions window, the settings store and the updater, and
// quitting with a local rewrite model to unload.

#include "Dorvik/AppDelegate.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "Dorvik/SystemLoginItem.hpp"
#include "DorvikCore/KeyNames.hpp"
#include "DorvikCore/ModelCatalog.hpp"
#include "DorvikTests/Desktop/DictationDesktop.hpp"
#include "DorvikTests/Desktop/ShellFakes.hpp"
#include "Platform/FileViewer/InMemoryFileViewer.hpp"
#include "Platform/LoginItems/InMemoryLoginItems.hpp"
#include "Platform/SystemSettings/InMemorySystemSettings.hpp"
#include "Platform/Updates/InMemorySoftwareUpdater.hpp"
#include "Support/TemporaryDirectory.hpp"

using dictationtest::DictationDesktop;
using dorvik::AppDelegate;
using dorvik::AppStatus;
using dorvik::FailureReason;
using dorvik::TerminateReply;
using namespace std::chrono_literals;

namespace {

// Builds an AppDelegate over a simulated desktop and records application and view calls in log.
// Two store observers add "input devices" and "rewrite setup" to the same log, so the tests can
// check where those events fall among the delegate's other calls.
class AppDelegateTest : public ::testing::Test {
 protected:
  // A bundled speech model gives the launch an engine. The engine line in the menu later names it.
  AppDelegateTest() { desktop.bundleWhisper("ggml-base.en.bin"); }

  std::shared_ptr<AppDelegate> make() {
    // updateService is a factory. It stores a non-owning pointer to the updater it makes in
    // updates so tests can drive it. When the factory is never called, updates stays null, which
    // is how the launch test tells that updates are off.
    auto made = std::make_shared<AppDelegate>(AppDelegate::Environment{
        .services = desktop.services(),
        .vocabularyURL = desktop.folder.path() / "vocabulary.txt",
        .application = application,
        .views = views,
        .systemSettings = settings,
        .fileViewer = fileViewer,
        .loginItem = std::make_unique<dorvik::SystemLoginItem>(std::make_unique<platform::InMemoryLoginItems>()),
        .updateService = [this](platform::UpdateUserDriverDelegate& delegate) {
          auto made = std::make_unique<platform::InMemorySoftwareUpdater>(delegate);
          updates = made.get();
          return made;
        }});
    // The returned Subscriptions are kept in watches for the fixture's whole lifetime.
    watches.push_back(made->store().observe(dorvik::PreferencesStore::Field::inputDevices,
                                            [this] { log.push_back("input devices"); }));
    watches.push_back(made->store().observe(dorvik::PreferencesStore::Field::appleRewriteAvailability,
                                            [this] { log.push_back("rewrite setup"); }));
    return made;
  }
  void launch() {
    delegate = make();
    delegate->applicationDidFinishLaunching();
    // settle runs pending work, so the launch's asynchronous steps have finished before anything
    // is asserted.
    desktop.settle();
  }
  // When the entry is absent this returns log.size(), so an ordering check against a missing entry
  // compares with the log's end rather than failing outright.
  std::ptrdiff_t position(const std::string& entry) const {
    return std::find(log.begin(), log.end(), entry) - log.begin();
  }
  long count(const std::string& entry) const { return std::count(log.begin(), log.end(), entry); }
  // Dereferences views.permissionsWindow, which is only set once launch has made the window.
  shelltest::RecordingWindow& window() const { return *views.permissionsWindow; }

  DictationDesktop desktop;
  shelltest::Log log;
  shelltest::RecordingApplication application{log};
  shelltest::RecordingViews views{log};
  platform::InMemorySystemSettings settings;
  platform::InMemoryFileViewer fileViewer;
  platform::InMemorySoftwareUpdater* updates = nullptr;
  std::vector<platform::Subscription> watches;
  std::shared_ptr<AppDelegate> delegate;
};

TEST_F(AppDelegateTest, LaunchingCreatesAndWiresTheObjectsInOrderAndShowsNoWindowWhenAllIsGranted) {
  launch();
  // The appearance, the status item, the controller's reports into it (its first one comes
  // from starting), the permissions window made before the devices are read and dictation
  // starts; no window shown.
  EXPECT_EQ(position("appearance System"), 0);
  // Each step must come before the next: appearance, status item, permissions window, device read,
  // the first status from starting, then the rewrite setup.
  EXPECT_LT(position("appearance System"), position("make status item"));
  EXPECT_LT(position("make status item"), position("make permissions window"));
  EXPECT_LT(position("make permissions window"), position("input devices"));
  EXPECT_LT(position("input devices"), position("status Loading speech model\u2026"));
  EXPECT_LT(position("status Loading speech model\u2026"), position("rewrite setup"));
  // This only holds if "rewrite setup" was logged at all, because an absent entry's position
  // equals log.size().
  EXPECT_LT(position("rewrite setup"), static_cast<std::ptrdiff_t>(log.size()));
  EXPECT_EQ(count("show permissions"), 0);
  EXPECT_EQ(delegate->status().current(), AppStatus::idle());
  EXPECT_FALSE(window().visible);

  // Devices from the audio layer, the default input's name, and their changes.
  EXPECT_EQ(delegate->store().inputDevices(), (std::vector<dorvik::AudioInputDevice>{{"desk-mic", "Desk Mic"}}));
  EXPECT_EQ(delegate->store().defaultInputName(), "Desk Mic");
  // The store follows the audio layer. Adding a device and making it the default updates both the
  // list and the default input's name.
  const auto usb = desktop.audio.addDevice({"usb-mic", "USB Mic", 2, 48000});
  desktop.audio.setDefaultInput(usb);
  EXPECT_EQ(delegate->store().inputDevices().size(), 2u);
  EXPECT_EQ(delegate->store().defaultInputName(), "USB Mic");

  // The engine line and what the store publishes of the engine.
  EXPECT_EQ(delegate->status().menu()[2].title, "Engine: Whisper base.en, English");
  EXPECT_EQ(delegate->store().engineInUse(), "Whisper base.en, English");
  ASSERT_TRUE(delegate->store().engineChoice());
  // Updates are off: no service, no update check in the menu.
  EXPECT_EQ(delegate->updater().controller(), nullptr);
  EXPECT_EQ(updates, nullptr);
}

// name becomes the instantiated test's suffix through the lambda passed to
// INSTANTIATE_TEST_SUITE_P.
struct MissingPermissionCase {
  std::string name;
  platform::CaptureAuthorization microphone;
  bool trusted;
  bool keysAvailable;
};

class MissingPermissionTest : public AppDelegateTest, public ::testing::WithParamInterface<MissingPermissionCase> {};

TEST_P(MissingPermissionTest, TheWindowIsShownOnceAtLaunchWhenEitherPermissionIsMissing) {
  desktop.audio.setCaptureAuthorization(GetParam().microphone);
  desktop.accessibility.setProcessTrusted(GetParam().trusted);
  desktop.keys.setAvailable(GetParam().keysAvailable);
  launch();
  EXPECT_EQ(count("show permissions"), 1);
  // Showing the window is the last step of the launch, after the input devices are read.
  EXPECT_GT(position("show permissions"), position("input devices"));  // last of the launch
  EXPECT_TRUE(window().visible);
  EXPECT_TRUE(std::holds_alternative<AppStatus::Failed>(delegate->status().current().value()))
      << delegate->status().current().title();
}

// Each case breaks exactly one requirement: microphone denied, microphone undecided, accessibility
// not trusted, or key posting unavailable.
INSTANTIATE_TEST_SUITE_P(
    EachWay, MissingPermissionTest,
    ::testing::Values(MissingPermissionCase{"NoMicrophone", platform::CaptureAuthorization::denied, true, true},
                      MissingPermissionCase{"MicrophoneUndecided", platform::CaptureAuthorization::notDetermined, true, true},
                      MissingPermissionCase{"NoAccessibilityBus", platform::CaptureAuthorization::authorized, false, true},
                      MissingPermissionCase{"NoKeyPosting", platform::CaptureAuthorization::authorized, true, false}),
    [](const auto& info) { return info.param.name; });

TEST_F(AppDelegateTest, APermissionGrantedInTheWindowClearsTheMenuBarUnlessADictationIsUnderWay) {
  desktop.accessibility.setProcessTrusted(false);
  launch();
  auto& status = delegate->status();
  EXPECT_EQ(status.current(), AppStatus::failed(FailureReason::accessibilityPermission()));

  desktop.accessibility.setProcessTrusted(true);
  // With the permission granted again, a refresh leaves a listening status alone instead of
  // resetting it.
  status.render(AppStatus::listening());
  delegate->permissionsWindow().refresh();
  EXPECT_EQ(status.current(), AppStatus::listening());
  for (const auto& busy : {AppStatus::listeningHandsFree(), AppStatus::transcribing(), AppStatus::rewriting()}) {
    status.render(busy);
    // Advancing 2 s lets the visible window's poll run. A busy status survives it.
    desktop.advance(2s);  // the window polls while visible
    EXPECT_EQ(status.current(), busy);
  }
  // Once the failure is shown again, the next poll clears it to idle because the permission is now
  // granted.
  status.render(AppStatus::failed(FailureReason::accessibilityPermission()));
  desktop.advance(2s);
  EXPECT_EQ(status.current(), AppStatus::idle());
}

TEST_F(AppDelegateTest, TheMenuReachesTheHistoryTheWindowAndTheUpdaterAndTheHintFollowsTheHotkey) {
  launch();
  auto& status = delegate->status();
  EXPECT_EQ(status.lastTranscript(), std::nullopt);
  // The most recent transcript comes first, and clearing the recent list empties the controller's
  // history.
  delegate->dictation().history().add("first words");
  delegate->dictation().history().add("second words");
  EXPECT_EQ(status.lastTranscript(), "second words");
  EXPECT_EQ(status.recentTranscripts(), (std::vector<std::string>{"second words", "first words"}));
  status.clearRecent();
  EXPECT_TRUE(delegate->dictation().history().items().empty());

  status.showPermissions();
  EXPECT_TRUE(window().visible);
  // With updates off there is no controller, so the check only activates the application.
  status.checkForUpdates();  // updates off: the application is only brought forward
  EXPECT_EQ(count("activate"), 1);

  // A new hotkey in the settings: the hint follows at once; the window keeps its text.
  const auto before = delegate->permissionsWindow().introduction();
  // The hint is rebuilt from the saved hotkey at once, while the permissions window's introduction
  // keeps its earlier text.
  delegate->store().savePreferences([](dorvik::Preferences& p) { p.hotkey = dorvik::HotkeyChord{49, 0x100 | 0x800}; });
  EXPECT_EQ(status.menu()[3].title,
            "Hold \u2325\u2318Space to talk, or tap it to talk hands-free. Say \u201Cchange X to Y\u201D to fix it.");
  EXPECT_EQ(delegate->permissionsWindow().introduction(), before);
  // The appearance is applied again with every change.
  delegate->store().savePreferences([](dorvik::Preferences& p) { p.appearance = dorvik::AppearanceChoice::dark; });
  EXPECT_EQ(log.back(), "appearance Dark");
}

TEST_F(AppDelegateTest, SettingsOpenOneWindowRecordingAHotkeySuspendsItAndAModelChangeReloadsTheEngine) {
  desktop.install(dorvik::ModelCatalog::parakeetV3());
  // The installed model is chosen as the engine before launch, so the engine in use starts with
  // its name.
  desktop.setPreferences([](dorvik::Preferences& p) { p.engine = dorvik::EnginePreference::parakeet; });
  launch();
  EXPECT_EQ(delegate->store().engineInUse().rfind("Parakeet v3", 0), 0u) << delegate->store().engineInUse();
  // The settings window is made lazily on the first open and reused after that. Each open shows it
  // again.
  EXPECT_EQ(count("make settings window"), 0);  // made when first opened
  auto& status = delegate->status();
  status.showSettings();
  status.showSettings();
  EXPECT_EQ(count("make settings window"), 1);
  EXPECT_EQ(count("show settings"), 2);

  // While a new hotkey is recorded the global one is off, so that pressing it records it.
  const auto hotkey = delegate->store().preferences().effectiveHotkey();
  EXPECT_TRUE(desktop.hotkeys.isGrabbed(hotkey));
  // Pressing the record button releases the global grab so the chord can be recorded. Escape ends
  // recording and takes the grab back.
  delegate->settingsWindow().view().hotkeyButtonPressed();
  EXPECT_FALSE(desktop.hotkeys.isGrabbed(hotkey));
  EXPECT_TRUE(views.keys.press(dorvik::KeyNames::escape));
  EXPECT_TRUE(desktop.hotkeys.isGrabbed(hotkey));

  // Removing the model in use reloads the engine: the bundled Whisper model takes over.
  delegate->library().remove(dorvik::ModelCatalog::parakeetV3());
  desktop.settle();
  EXPECT_EQ(delegate->store().engineInUse(), "Whisper base.en, English");
}

TEST_F(AppDelegateTest, AnEngineReportWithoutAChoiceSaysNoneAvailableInTheMenu) {
  launch();
  // A report with no choice gives "none available" in the menu and clears the store's engine
  // choice.
  delegate->dictation().onEngineChange(std::nullopt, std::nullopt);
  EXPECT_EQ(delegate->status().menu()[2].title, "Engine: none available");
  EXPECT_EQ(delegate->store().engineInUse(), "None: download a model in Settings, or install Apple's English speech model");
  EXPECT_EQ(delegate->store().engineChoice(), std::nullopt);
}

TEST_F(AppDelegateTest, WithUpdatesOnTheReminderShowsAndHidesTheUpdateItemAndTheCommandsCheck) {
  // The flag in the bundle's info file turns updates on, so the factory runs at launch and updates
  // is set.
  testsupport::writeFile(desktop.folder.path() / "Bundle" / "Info.json", R"({"DorvikUpdatesEnabled": true})");
  launch();
  ASSERT_NE(updates, nullptr);
  auto& status = delegate->status();
  EXPECT_NE(std::find_if(status.menu().begin(), status.menu().end(),
                         [](const auto& item) { return item.title == "Check for Updates\u2026"; }),
            status.menu().end());
  // A found update reveals menu item 0 with the version in its title.
  updates->findUpdate("3.0", true, false);
  EXPECT_FALSE(status.menu()[0].hidden);
  EXPECT_EQ(status.menu()[0].title, "Update available: 3.0\u2026");
  status.perform(status.menu()[0]);
  status.checkForUpdates();
  // Performing the update item and the explicit check each count as one user check, giving two.
  EXPECT_EQ(updates->userChecks(), 2);
  // Ending the session hides item 0 again and empties its title.
  updates->finishSession();
  EXPECT_TRUE(status.menu()[0].hidden);
  EXPECT_EQ(status.menu()[0].title, "");
}

TEST_F(AppDelegateTest, CallbacksOfADelegateThatIsGoneAnswerNeutrallyAndDoNothing) {
  launch();
  // shared_from_this keeps the status item and controller alive after the delegate is released.
  // Their callbacks then have no delegate to reach, so they return empty or idle answers and
  // change nothing.
  auto status = delegate->status().shared_from_this();
  auto controller = delegate->dictation().shared_from_this();
  controller->history().add("Kept.");
  const auto shown = count("show permissions");
  delegate.reset();
  EXPECT_EQ(status->lastTranscript(), std::nullopt);
  EXPECT_TRUE(status->recentTranscripts().empty());
  EXPECT_EQ(status->resting(), AppStatus::idle());
  status->showPermissions();
  controller->onPermissionsNeeded();
  EXPECT_EQ(count("show permissions"), shown);
  status->onClearRecent();
  EXPECT_EQ(controller->history().items(), std::vector<std::string>{"Kept."});
  // Once the delegate is gone, a status report from the controller no longer reaches the status
  // item, which stays idle.
  controller->onStatus(AppStatus::edited());
  EXPECT_EQ(status->current(), AppStatus::idle());
}

// Quitting: at once without a local rewrite model; with one, once it has unloaded, or after
// 10 s, when a model still in memory ends the process at once.
class QuitTest : public AppDelegateTest {
 protected:
  // Installs a local rewrite model and selects it with rewriting on, so the quit path has a model
  // to unload.
  QuitTest() {
    desktop.install(dorvik::ModelCatalog::qwen35_2B());
    desktop.setPreferences([](dorvik::Preferences& p) {
      p.rewriting = true;
      p.rewriteBackend = dorvik::RewriteBackendPreference::local;
      p.rewriteModel = "qwen3.5-2b";
    });
  }
  // Launches with the local model adopted and, as after a rewrite, in memory.
  void launchWithResidentModel() {
    launch();
    ASSERT_TRUE(delegate->dictation().localRewrite());
    // One rewrite request loads the local generator into memory.
    delegate->dictation().localRewrite()->respond("Rewrite this.", "hello");
    ASSERT_TRUE(desktop.fakeEngines.generators().front()->isResident());
  }
};

TEST_F(QuitTest, WithoutALocalModelTheApplicationTerminatesAtOnce) {
  // With the rewrite backend not local, there is no local rewrite, so the quit needs no unload.
  desktop.setPreferences([](dorvik::Preferences& p) { p.rewriteBackend = dorvik::RewriteBackendPreference::apple; });
  launch();
  ASSERT_FALSE(delegate->dictation().localRewrite());
  EXPECT_EQ(delegate->applicationShouldTerminate(), TerminateReply::terminateNow);
}

TEST_F(QuitTest, TheUnloadAnswersOnceAndTheFallbackLaterDoesNothing) {
  launchWithResidentModel();
  // Termination is deferred, and no reply is given until the unload has run.
  EXPECT_EQ(delegate->applicationShouldTerminate(), TerminateReply::terminateLater);
  EXPECT_TRUE(application.replies.empty());
  desktop.settle();  // the unload runs and reports back
  // Settling runs the unload, which answers exactly once with true.
  EXPECT_EQ(application.replies, std::vector<bool>{true});
  EXPECT_FALSE(desktop.fakeEngines.generators().front()->isResident());
  // The 10 s fallback then finds the reply already given and neither replies nor exits.
  desktop.advance(10s);
  EXPECT_EQ(application.replies, std::vector<bool>{true});
  EXPECT_TRUE(application.exits.empty());
}

TEST_F(QuitTest, AnUnloadThatHangsWithTheModelInMemoryEndsTheProcessAfterTenSeconds) {
  launchWithResidentModel();
  delegate->applicationShouldTerminate();
  // Time passes on the main loop; the background unload never gets to run.
  desktop.advance(9999ms);
  EXPECT_TRUE(application.exits.empty());
  // 9999 ms plus 1 ms reaches the 10 s limit. The model is still resident, so the process exits
  // with code 0 and no reply is sent.
  desktop.advance(1ms);
  EXPECT_EQ(application.exits, std::vector<int>{0});
  EXPECT_TRUE(application.replies.empty());
}

TEST_F(QuitTest, WhenTheFallbackAnswersFirstTheLateUnloadDoesNotAnswerAgain) {
  launchWithResidentModel();
  delegate->applicationShouldTerminate();
  // The model leaves memory without the unload having reported back yet.
  desktop.fakeEngines.generators().front()->unload();
  desktop.advance(10s);
  EXPECT_EQ(application.replies, std::vector<bool>{true});
  desktop.settle();
  EXPECT_EQ(application.replies, std::vector<bool>{true});
  EXPECT_TRUE(application.exits.empty());
}

}  // namespace
