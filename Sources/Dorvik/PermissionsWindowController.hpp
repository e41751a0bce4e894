#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Dorvik/ShellView.hpp"
#include "DorvikCore/PermissionState.hpp"
#include "Platform/Accessibility/Accessibility.hpp"
#include "Platform/Accessibility/KeyPoster.hpp"
#include "Platform/Audio/AudioSystem.hpp"
#include "Platform/Concurrency/RunLoop.hpp"
#include "Platform/SystemSettings/SystemSettings.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

namespace dorvik {

// What one row of the permissions window shows.
struct PermissionRowContent {
  std::string title;                  // with "✓ " before it when granted
  std::string detail;
  std::optional<std::string> button;  // none: no button
  // Said when the row's settings could not be opened on this desktop.
  std::optional<std::string> note;

  static PermissionRowContent of(const PermissionRow& row, const std::optional<std::string>& note = std::nullopt);
  bool operator==(const PermissionRowContent&) const = default;
};

// The permissions window: the two permissions dictation needs (microphone and accessibility),
// whether each is granted, and the one step that moves each forward. While the window is
// visible it reads the permissions again every 2 s, and it hands every reading to its owner.
//
// This is the window's model; the view (WindowView) draws it. Main thread; owned by a
// std::shared_ptr (the poll timer holds it weakly).
class PermissionsWindowController : public std::enable_shared_from_this<PermissionsWindowController> {
 public:
  static constexpr platform::Duration pollInterval = std::chrono::seconds(2);
  static constexpr int width = 520;  // of the content, in points
  static constexpr int height = 300;

  struct Services {
    platform::RunLoop& mainLoop;
    platform::AudioSystem& audio;
    platform::Accessibility& accessibility;
    platform::KeyPoster& keys;
    platform::UserDefaults& defaults;  // whether the user was prompted for accessibility
    platform::SystemSettings& settings;
  };

  // Reads the permissions once (reaching no owner yet). `hotkeyName`: the dictation hotkey
  // as text, for the introduction.
  PermissionsWindowController(std::string_view hotkeyName, Services services);
  ~PermissionsWindowController();
  PermissionsWindowController(const PermissionsWindowController&) = delete;
  PermissionsWindowController& operator=(const PermissionsWindowController&) = delete;

  // Takes the window that shows this controller.
  void attach(std::unique_ptr<WindowView> window);

  // Reads the permissions, shows the window in front and polls while it stays visible.
  void show();
  // Reads the permissions again ("Check Again").
  void refresh();
  // Closes the window ("Done"); it is shown again the next time.
  void done();
  // The rows' buttons: the step each row offers for the last reading.
  void microphoneTapped();
  void accessibilityTapped();

  const std::string& title() const { return title_; }
  const std::string& introduction() const { return introduction_; }
  const PermissionState& state() const { return state_; }
  PermissionRowContent microphoneRow() const;
  PermissionRowContent accessibilityRow() const;
  // "Done" closes the window only once both permissions are granted.
  bool doneEnabled() const { return state_.isReady(); }
  bool isPolling() const { return poll_.isValid(); }

  // Every reading.
  std::function<void(const PermissionState&)> onChange = [](const PermissionState&) {};

 private:
  void perform(PermissionAction action);
  void openSettings(platform::SettingsPane pane);
  void changed();

  Services services_;
  std::string title_;
  std::string introduction_;
  PermissionState state_;
  // The rows whose settings the desktop could not open.
  bool microphoneSettingsUnknown_ = false;
  bool accessibilitySettingsUnknown_ = false;
  platform::Timer poll_;
  std::unique_ptr<WindowView> window_;
};

}  // namespace dorvik
