#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Dorvik/SettingsView.hpp"
#include "Dorvik/ShellView.hpp"

namespace dorvik {

// The settings window: one fixed-size window holding the scrolling settings form. Closing it
// only hides it; the next opening shows the same window and form.
//
// This is the window's model; the view (WindowView) draws it and reports when the user closed
// it. Main thread.
class SettingsWindowController {
 public:
  static constexpr int width = 560;  // of the content, in points
  static constexpr int height = 820;

  SettingsWindowController(SettingsView::Services services, std::function<void(bool)> onRecordingHotkey);
  SettingsWindowController(const SettingsWindowController&) = delete;
  SettingsWindowController& operator=(const SettingsWindowController&) = delete;

  // Takes the window that shows this controller.
  void attach(std::unique_ptr<WindowView> window);

  // "Dorvik Settings".
  std::string title() const;
  SettingsView& view() { return view_; }
  const SettingsView& view() const { return view_; }
  bool isVisible() const { return window_ && window_->isVisible(); }

  // Shows the window in front; a hidden one comes back with the vocabulary and the login item
  // read afresh.
  void show();
  void close();
  // The window was closed (by the user or by close()).
  void windowClosed();

 private:
  SettingsView view_;
  std::unique_ptr<WindowView> window_;
};

}  // namespace dorvik
