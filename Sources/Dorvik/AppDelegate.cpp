/*
 * Builds the application's long-lived objects and wires them together. The status item, dictation
 * controller, permissions window and settings window are each made lazily by their accessor and
 * attached to a view on first use. applicationDidFinishLaunching connects their callbacks, and
 * every callback holds the delegate weakly through whileAlive or answer. Quitting with a local
 * rewrite model starts two paths, the controller's unload and a timer fallback, which share one
 * QuitReply so the application is answered once. Settings, model library and device changes flow
 * back through the store, library and watcher callbacks.
 */
#include "Dorvik/AppDelegate.hpp"

#include <utility>

#include "Dorvik/AudioDevices.hpp"
#include "Dorvik/CurrentPermissionState.hpp"
#include "DorvikCore/DictationLanguageTexts.hpp"
#include "DorvikCore/Microphones.hpp"
#include "DorvikCore/QuitPolicy.hpp"

namespace dorvik {

namespace {

// The two halves of quitting with a model to unload answer the application once between them.
class QuitReply {
 public:
  explicit QuitReply(Application& application) : application_(application) {}

  // The unload callback and the timer each hold this object; whichever runs first sends the reply,
  // and the later one finds sent_ set and does nothing.
  bool sent() const { return sent_; }
  void send() {
    if (sent_) return;
    sent_ = true;
    application_.replyToApplicationShouldTerminate(true);
  }

 private:
  Application& application_;
  bool sent_ = false;
};

// Statuses that a permission change must not replace: a dictation is under way.
bool isBusy(const AppStatus& status) {
  // Compared one by one, so an idle, failed or loading status counts as not busy and may be
  // replaced.
  return status == AppStatus::listening() || status == AppStatus::listeningHandsFree() ||
         status == AppStatus::transcribing() || status == AppStatus::rewriting();
}

}  // namespace

// environment_ is declared first, so store_ and library_ read an already moved-in environment_,
// and loginItem_ takes its service out of environment_ rather than out of the parameter.
AppDelegate::AppDelegate(Environment environment)
    : environment_(std::move(environment)),
      store_(environment_.services.defaults, environment_.vocabularyURL),
      library_(std::make_shared<ModelLibrary>(environment_.services.models, environment_.services.mainLoop,
                                              environment_.services.background)),
      updater_(environment_.services.bundle, environment_.updateService),
      loginItem_(std::move(environment_.loginItem)) {}

AppDelegate::~AppDelegate() = default;

StatusItemController& AppDelegate::status() {
  if (!status_) {
    auto& services = environment_.services;
    // The update menu entry is offered only when the updater has a controller.
    status_ = std::make_shared<StatusItemController>(hotkeyName(), updater_.controller() != nullptr,
                                                     services.mainLoop, services.pasteboard, environment_.application);
    // Into the menu bar.
    status_->attach(environment_.views.makeStatusItem(*status_));
  }
  return *status_;
}

DictationController& AppDelegate::dictation() {
  if (!dictation_) dictation_ = std::make_shared<DictationController>(store_, environment_.services);
  return *dictation_;
}

PermissionsWindowController& AppDelegate::permissionsWindow() {
  if (!permissionsWindow_) {
    auto& services = environment_.services;
    permissionsWindow_ = std::make_shared<PermissionsWindowController>(
        hotkeyName(), PermissionsWindowController::Services{services.mainLoop, services.audio, services.accessibility,
                                                            services.keys, services.defaults,
                                                            environment_.systemSettings});
    permissionsWindow_->attach(environment_.views.makePermissionsWindow(*permissionsWindow_));
  }
  return *permissionsWindow_;
}

SettingsWindowController& AppDelegate::settingsWindow() {
  if (!settingsWindow_) {
    auto& services = environment_.services;
    // platformRecognizer is read once, when the window is first made; calling dictation() here
    // creates the controller if it does not exist yet.
    settingsWindow_ = std::make_unique<SettingsWindowController>(
        SettingsView::Services{.store = store_,
                               .library = *library_,
                               .loginItem = loginItem_,
                               .updater = updater_,
                               .application = environment_.application,
                               .systemSettings = environment_.systemSettings,
                               .fileViewer = environment_.fileViewer,
                               .keys = environment_.views.keyDownMonitor(),
                               .locale = services.locale,
                               .bundle = services.bundle,
                               .physicalMemory = services.physicalMemory,
                               .platformRecognizer = dictation().hasPlatformRecognizer()},
        // The global hotkey is off while a new one is recorded, so that pressing it records it.
        whileAlive([](AppDelegate& self, bool recording) { self.dictation().setHotkeySuspended(recording); }));
    settingsWindow_->attach(environment_.views.makeSettingsWindow(*settingsWindow_));
  }
  return *settingsWindow_;
}

void AppDelegate::applicationDidFinishLaunching() {
  applyAppearance();

  // Created first so the dictation controller's onStatus, installed below, has an item to render
  // into.
  auto& item = status();
  // Answers nothing both when the history is empty and once the delegate is gone; front() is the
  // newest entry because the history is kept newest first.
  item.lastTranscript = answer<std::optional<std::string>>(std::nullopt, [](AppDelegate& self) {
    const auto& items = self.dictation().history().items();
    return items.empty() ? std::nullopt : std::optional(items.front());
  });
  item.recentTranscripts = answer<std::vector<std::string>>(
      {}, [](AppDelegate& self) { return self.dictation().history().items(); });
  item.onClearRecent = whileAlive([](AppDelegate& self) { self.dictation().history().clear(); });
  item.pasteboardTurn = whileAlive(
      [](AppDelegate& self, const std::function<void()>& copy) { self.dictation().takePasteboardTurn(copy); });
  // After the delegate is gone the item falls back to idle.
  item.resting = answer<AppStatus>(AppStatus::idle(), [](AppDelegate& self) { return self.dictation().restingStatus(); });
  item.onPermissions = whileAlive([](AppDelegate& self) { self.permissionsWindow().show(); });
  item.onSettings = whileAlive([](AppDelegate& self) {
    self.dictation().refreshRewriteSetup();
    self.settingsWindow().show();
  });
  item.onCheckForUpdates = whileAlive([](AppDelegate& self) { self.checkForUpdates(); });
  // Both update entries run the same check.
  item.onShowUpdate = whileAlive([](AppDelegate& self) { self.checkForUpdates(); });

  updater_.onReminderChange =
      whileAlive([](AppDelegate& self) { self.status().setUpdateItem(self.updater_.reminder().menuTitle()); });

  auto& controller = dictation();
  controller.onStatus = whileAlive([](AppDelegate& self, const AppStatus& status) { self.status().render(status); });
  controller.onPermissionsNeeded = whileAlive([](AppDelegate& self) { self.permissionsWindow().show(); });
  // With no engine the menu reads "none available", while the store still receives the text
  // inUseText computes for the absent choice.
  controller.onEngineChange = whileAlive([](AppDelegate& self, const std::optional<EngineChoice>& choice,
                                            const std::optional<std::string>& language) {
    const std::string text = DictationLanguage::inUseText(choice, language, self.environment_.services.locale.current());
    self.status().setEngineLine("Engine: " + (choice ? text : std::string("none available")));
    self.store_.setEngineInUse(text);
    self.store_.setEngineChoice(choice);
    self.store_.setLanguageInUse(language);
  });

  // Every settings change reapplies the appearance, lets the controller re-register the hotkey
  // (only when the chord changed) and reload the engine, and refreshes the hint with the current
  // hotkey name.
  store_.onChange = whileAlive([](AppDelegate& self) {
    self.applyAppearance();
    self.dictation().preferencesChanged();
    self.status().setHint(StatusItemController::hintText(self.hotkeyName()));
  });
  // A model downloaded or removed can change both the usable speech engine and the local rewrite
  // model.
  library_->onChange = whileAlive([](AppDelegate& self) {
    self.dictation().reloadEngine();
    self.dictation().refreshRewriteSetup();
  });

  // Calling permissionsWindow() here creates the window if needed, so its onChange is installed
  // before it can first be shown.
  permissionsWindow().onChange = whileAlive([](AppDelegate& self, const PermissionState&) {
    // A permission granted in the window clears the failure from the menu bar at once, without
    // disturbing a dictation under way.
    if (!isBusy(self.status().current())) self.status().render(self.dictation().restingStatus());
  });

  // Read once now because the watcher reports only later changes; the watcher then reads them
  // again on each plug, removal or change of the default input.
  refreshDevices();
  deviceWatcher_.emplace(environment_.services.audio, whileAlive([](AppDelegate& self) { self.refreshDevices(); }));

  // Started only after onStatus, onPermissionsNeeded and onEngineChange are set, so the first
  // status and engine reports reach the shell.
  controller.start();
  controller.refreshRewriteSetup();

  const auto& services = environment_.services;
  // Trust here also needs key posting, so a process trusted for accessibility that cannot post
  // keys still gets the window.
  if (!currentPermissionState(services.audio, services.accessibility, services.keys, services.defaults).isReady()) {
    permissionsWindow().show();
  }
}

// With no local rewrite model the quit proceeds at once; otherwise the model is dropped and the
// answer deferred until its unload reports done or the timeout fires, whichever comes first.
TerminateReply AppDelegate::applicationShouldTerminate() {
  if (!dictation().localRewrite()) return TerminateReply::terminateNow;
  const auto reply = std::make_shared<QuitReply>(environment_.application);
  dictation().dropLocalRewrite([reply] { reply->send(); });
  // The timer holds the delegate weakly and the application by reference, which the Environment
  // rule says outlives the delegate.
  environment_.services.mainLoop.scheduleOnce(QuitPolicy::unloadTimeout, [weak = weak_from_this(), reply,
                                                                          &application = environment_.application] {
    if (reply->sent()) return;
    // When the delegate is gone no generator can be checked, so the model counts as not resident.
    bool resident = false;
    if (const auto self = weak.lock()) {
      const auto& controller = self->dictation();
      // Checks the current local generator first and, when there is none, the departing one.
      const auto& generator = controller.localGenerator() ? controller.localGenerator() : controller.departingGenerator();
      resident = generator && generator->isResident();
    }
    // The policy turns residency into an action: still resident ends the process at once,
    // otherwise the deferred reply is sent normally.
    switch (QuitPolicy::afterTimeout(resident)) {
      case QuitPolicy::Action::exitImmediately:
        // The unload hangs: waiting longer would keep the user from quitting at all.
        return application.exitImmediately(0);
      case QuitPolicy::Action::terminate:
        return reply->send();
    }
  });
  return TerminateReply::terminateLater;
}

void AppDelegate::applyAppearance() { environment_.application.setAppearance(store_.preferences().appearance); }

std::string AppDelegate::hotkeyName() const { return store_.preferences().effectiveHotkey().displayName(); }

void AppDelegate::checkForUpdates() {
  environment_.application.activate();
  // Activates first so any update window appears in front; with no controller it only brings the
  // application forward.
  if (auto* updater = updater_.controller()) updater->checkForUpdates();
}

void AppDelegate::refreshDevices() {
  const auto& audio = environment_.services.audio;
  // Both the device list and the default input name are rewritten on every call, so repeated
  // notifications for one event are harmless.
  store_.setInputDevices(Microphones::inputDevices(AudioDevices::records(audio), environment_.services.locale.current()));
  store_.setDefaultInputName(AudioDevices::defaultInputName(audio));
}

}  // namespace dorvik
