#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "Platform/Concurrency/RunLoop.hpp"

namespace dorvik {

// Runs what the user asks of the shell (a menu item, a window's control, a quit signal) on the
// main thread. An action that arrives while main-thread code waits for the platform (the
// clipboard waiting for the X server handles the desktop's events, which deliver it) would run
// in the middle of that code: it goes to the main loop instead, whose work runs after the wait,
// in arrival order with the other work that came meanwhile. Any action after it waits its turn
// behind it; otherwise actions run at once. Main thread.
class ShellActions {
 public:
  explicit ShellActions(platform::RunLoop& mainLoop) : mainLoop_(mainLoop) {}
  ShellActions(const ShellActions&) = delete;
  ShellActions& operator=(const ShellActions&) = delete;

  void perform(std::function<void()> action);

 private:
  platform::RunLoop& mainLoop_;
  std::shared_ptr<std::size_t> heldBack_ = std::make_shared<std::size_t>(0);  // posted, not yet run
};

}  // namespace dorvik
