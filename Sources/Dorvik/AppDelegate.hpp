#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "Dorvik/Application.hpp"
#include "Dorvik/AudioDeviceWatcher.hpp"
#include "Dorvik/DictationController.hpp"
#include "Dorvik/DictationServices.hpp"
#include "Dorvik/LaunchAtLoginModel.hpp"
#include "Dorvik/ModelLibrary.hpp"
#include "Dorvik/PermissionsWindowController.hpp"
#include "Dorvik/PreferencesStore.hpp"
#include "Dorvik/SettingsWindowController.hpp"
#include "Dorvik/ShellViews.hpp"
#include "Dorvik/StatusItemController.hpp"
#include "Dorvik/Updater.hpp"
#include "DorvikCore/LoginItemService.hpp"
#include "Platform/FileViewer/FileViewer.hpp"
#include "Platform/SystemSettings/SystemSettings.hpp"

namespace dorvik {

// Owns every long-lived object of the application for the life of the process (the settings
// store, the model library, the update checker, the login item, the status item, the
// dictation controller, the permissions window and the settings window), connects them when launching finishes, and unloads the local
// rewrite model before the process ends when the user quits.
//
// The callbacks it installs in those objects hold it weakly: once it is gone they do nothing,
// or answer a neutral value. Main thread; owned by a std::shared_ptr.
class AppDelegate final : public ApplicationDelegate, public std::enable_shared_from_this<AppDelegate> {
 public:
  // What the application runs on. Everything referred to outlives the delegate.
  struct Environment {
    DictationServices services;  // the desktop and the machine, for dictation and the shell
    std::filesystem::path vocabularyURL;
    Application& application;
    ShellViews& views;
    platform::SystemSettings& systemSettings;
    platform::FileViewer& fileViewer;
    std::unique_ptr<LoginItemService> loginItem;
    Updater::ServiceFactory updateService;  // used only when the bundle turns updates on
  };

  // Creates the settings store, the model library (over the model store, with downloads on
  // the background queue), the update checker and the login item; nothing is shown yet.
  explicit AppDelegate(Environment environment);
  ~AppDelegate() override;
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  // The launch: applies the appearance, creates and wires the status item, the dictation
  // controller and the permissions window in that order, watches the input devices, starts
  // dictation and shows the permissions window when a permission is missing.
  void applicationDidFinishLaunching();
  // Now, unless a local rewrite model exists: then later, once it has unloaded, or after 10 s
  // (when the model is still in memory then, the process ends at once).
  TerminateReply applicationShouldTerminate() override;

  PreferencesStore& store() { return store_; }
  ModelLibrary& library() { return *library_; }
  Updater& updater() { return updater_; }
  LaunchAtLoginModel& loginItem() { return loginItem_; }
  // Each created on first use and kept.
  StatusItemController& status();
  DictationController& dictation();
  PermissionsWindowController& permissionsWindow();
  SettingsWindowController& settingsWindow();

 private:
  // The callbacks installed in other objects: they hold the delegate weakly.
  template <class Body>
  auto whileAlive(Body body) {
    return [weak = weak_from_this(), body](auto&&... arguments) {
      if (const auto self = weak.lock()) body(*self, arguments...);
    };
  }
  template <class Result, class Body>
  std::function<Result()> answer(Result neutral, Body body) {
    return [weak = weak_from_this(), neutral = std::move(neutral), body]() -> Result {
      if (const auto self = weak.lock()) return body(*self);
      return neutral;
    };
  }

  void applyAppearance();
  std::string hotkeyName() const;
  void checkForUpdates();
  void refreshDevices();

  Environment environment_;
  PreferencesStore store_;
  std::shared_ptr<ModelLibrary> library_;
  Updater updater_;
  LaunchAtLoginModel loginItem_;
  std::optional<AudioDeviceWatcher> deviceWatcher_;
  std::shared_ptr<StatusItemController> status_;
  std::shared_ptr<DictationController> dictation_;
  std::shared_ptr<PermissionsWindowController> permissionsWindow_;
  std::unique_ptr<SettingsWindowController> settingsWindow_;
};

}  // namespace dorvik
