/*
 * Builds the permissions window's model. Each reading of the permissions is stored in state_,
 * pushed to the attached view through changed() and then handed to the owner through onChange. A
 * row's button performs the action from the last reading. While the window is shown, a repeating
 * timer reads the permissions again and stops itself once the view is hidden or absent. The
 * controller must be owned by a std::shared_ptr, because show() and the microphone request take
 * weak_from_this and shared_from_this.
 */
#include "Dorvik/PermissionsWindowController.hpp"

#include <utility>

#include "Dorvik/CurrentPermissionState.hpp"
#include "DorvikCore/Product.hpp"
#include "Platform/Core/Error.hpp"

namespace dorvik {

namespace {

std::string unknownSettingsNote() {
  return std::string(Product::name) + " doesn't know how to open these settings on this desktop.";
}

}  // namespace

// A granted row gets a check mark before its title and loses its note, so a settings failure is
// mentioned only while the permission is missing: a granted "Microphone" becomes "✓ Microphone".
PermissionRowContent PermissionRowContent::of(const PermissionRow& row, const std::optional<std::string>& note) {
  return {row.granted ? "\u2713 " + row.title : row.title, row.detail, row.actionTitle,
          row.granted ? std::nullopt : note};
}

PermissionsWindowController::PermissionsWindowController(std::string_view hotkeyName, Services services)
    : services_(services),
      title_(std::string(Product::name) + " needs two permissions"),
      introduction_(std::string(Product::name) + " listens only while you hold " + std::string(hotkeyName) +
                    " and transcribes on this Mac. Nothing is sent anywhere.") {
  // No view is attached yet and onChange is still the default no-op, so this only fills state_.
  refresh();
}

PermissionsWindowController::~PermissionsWindowController() { poll_.invalidate(); }

void PermissionsWindowController::attach(std::unique_ptr<WindowView> window) {
  window_ = std::move(window);
  // The new view draws the reading taken so far straight away.
  changed();
}

PermissionRowContent PermissionsWindowController::microphoneRow() const {
  return PermissionRowContent::of(state_.microphoneRow(),
                                  microphoneSettingsUnknown_ ? std::optional(unknownSettingsNote()) : std::nullopt);
}

PermissionRowContent PermissionsWindowController::accessibilityRow() const {
  return PermissionRowContent::of(state_.accessibilityRow(),
                                  accessibilitySettingsUnknown_ ? std::optional(unknownSettingsNote()) : std::nullopt);
}

void PermissionsWindowController::refresh() {
  state_ = currentPermissionState(services_.audio, services_.accessibility, services_.keys, services_.defaults);
  changed();
  onChange(state_);
}

void PermissionsWindowController::show() {
  refresh();
  if (window_) window_->show();
  // Cancels any earlier timer first, so calling show() twice leaves one poll running, not two.
  poll_.invalidate();
  poll_ = services_.mainLoop.scheduleRepeating(pollInterval, weak_from_this(), [](PermissionsWindowController& self) {
    // Closing the window ends the polling at the next tick.
    if (self.window_ && self.window_->isVisible()) {
      self.refresh();
    } else {
      self.poll_.invalidate();
    }
  });
}

void PermissionsWindowController::done() {
  if (window_) window_->close();
}

void PermissionsWindowController::microphoneTapped() { perform(state_.microphoneRow().action); }

void PermissionsWindowController::accessibilityTapped() { perform(state_.accessibilityRow().action); }

void PermissionsWindowController::perform(PermissionAction action) {
  switch (action) {
    case PermissionAction::none:
      return;
    case PermissionAction::requestMicrophone:
      // The answer may come on any thread; whatever it is, the permissions are read again.
      services_.audio.requestCaptureAccess([self = shared_from_this()] {
        // Moves back to the main loop before refreshing; the strong capture keeps the controller
        // alive until then.
        self->services_.mainLoop.post([self] { self->refresh(); });
      });
      return;
    case PermissionAction::openMicrophoneSettings:
      return openSettings(platform::SettingsPane::microphone);
    case PermissionAction::promptAccessibility:
      // Linux asks no one for accessibility: the trust follows the accessibility bus and key
      // posting. What is recorded is that the user was asked, so the row offers the settings
      // from now on.
      try {
        services_.defaults.setBoolean(PermissionState::promptedKey, true);
      } catch (const platform::Error&) {
        // Not kept: the row offers the same step again.
      }
      // Reading again picks up the stored flag, so the row now offers the settings; if the write
      // failed, the same prompt step comes back.
      return refresh();
    case PermissionAction::openAccessibilitySettings:
      return openSettings(platform::SettingsPane::accessibility);
  }
}

void PermissionsWindowController::openSettings(platform::SettingsPane pane) {
  if (services_.settings.open(pane)) return;
  (pane == platform::SettingsPane::microphone ? microphoneSettingsUnknown_ : accessibilitySettingsUnknown_) = true;
  changed();
}

void PermissionsWindowController::changed() {
  if (window_) window_->update();
}

}  // namespace dorvik
