/*
 * Wires the settings form to its window: form changes redraw an attached window, and the window's
 * opening and closing are reported to the form.
 */
#include "Dorvik/SettingsWindowController.hpp"

#include <utility>

#include "DorvikCore/Product.hpp"

namespace dorvik {

SettingsWindowController::SettingsWindowController(SettingsView::Services services,
                                                   std::function<void(bool)> onRecordingHotkey)
    : view_(services, std::move(onRecordingHotkey)) {
  view_.onChange = [this] {
    if (window_) window_->update();
  };
}

void SettingsWindowController::attach(std::unique_ptr<WindowView> window) {
  window_ = std::move(window);
  window_->update();
}

std::string SettingsWindowController::title() const { return std::string(Product::name) + " Settings"; }

void SettingsWindowController::show() {
  // Only a window that is not already visible tells the form it appeared, so bringing an open
  // window forward reads nothing afresh.
  if (!isVisible()) view_.appeared();
  if (window_) window_->show();
}

void SettingsWindowController::close() {
  if (window_) window_->close();
}

void SettingsWindowController::windowClosed() { view_.disappeared(); }

}  // namespace dorvik
