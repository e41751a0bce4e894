#pragma once

#include <memory>

#include "Dorvik/Application.hpp"

namespace dorvik {

class ShellActions;

// The application object over the QApplication: the application runs without a main window
// and does not quit when its last window closes; it quits when the delegate agrees, and the
// signals that ask a program to stop (SIGINT, SIGTERM) ask it to quit like the Quit command.
//
// Needs the QApplication; main thread.
class QtShellApplication final : public Application {
 public:
  QtShellApplication();
  ~QtShellApplication() override;
  QtShellApplication(const QtShellApplication&) = delete;
  QtShellApplication& operator=(const QtShellApplication&) = delete;

  // Held weakly: without a delegate the application quits at once.
  void setDelegate(std::weak_ptr<ApplicationDelegate> delegate);
  // From now on SIGINT and SIGTERM ask to quit, once the event loop runs, through `actions`.
  void quitOnSignals(ShellActions& actions);
  // Whether the event loop was asked to end.
  bool hasQuit() const;

  // On X11 an application comes forward through its windows, which the views raise as they
  // show them: nothing more to do for the whole application.
  void activate() override {}
  // Light and dark palettes for the application's own windows; the system's for `system`.
  void setAppearance(AppearanceChoice appearance) override;
  void terminate() override;
  void replyToApplicationShouldTerminate(bool shouldTerminate) override;
  void exitImmediately(int status) override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace dorvik
