#pragma once

#include <memory>
#include <vector>

#include "Dorvik/ShellView.hpp"

class QWidget;

namespace dorvik {

class SettingsWindowController;
class ShellActions;

// The settings window: a fixed 560 × 820 window whose one scrolling form holds a group box per
// section (general, speech engine, models, hotkey, recording, text, rewriting, vocabulary,
// updates). Every control shows the form's model as it is at each update and hands the user's
// choice back to it through the shell's actions.
//
// Needs the QApplication; main thread. The controller outlives its view.
class QtSettingsWindow final : public WindowView {
 public:
  QtSettingsWindow(SettingsWindowController& controller, ShellActions& actions);
  ~QtSettingsWindow() override;
  QtSettingsWindow(const QtSettingsWindow&) = delete;
  QtSettingsWindow& operator=(const QtSettingsWindow&) = delete;

  void update() override;
  void show() override;
  void close() override;
  bool isVisible() const override;

  // The window, and each section's group box in form order, for pictures of them.
  QWidget& window();
  std::vector<QWidget*> sections();

 private:
  struct Widgets;
  std::unique_ptr<Widgets> widgets_;
};

}  // namespace dorvik
