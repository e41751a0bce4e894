#pragma once

// A stretch in which main-thread code waits for an answer of the platform (the X server, the
// sound server) by handling the GUI toolkit's events until it comes. Those events would run the
// application's own work in the middle of the waiting code: a menu action, a window's button,
// the main loop's posted work and timers. Whatever runs such work from them asks first and,
// while a wait is under way, holds the work back until the wait has ended (the main loop's
// driver, the shell's actions).
//
//   { const platform::PlatformWait waiting;  handle events until the answer comes }
//
// Waits nest; the outermost one's end tells the listeners. Main thread only.

#include <functional>

#include "Platform/Core/Subscription.hpp"

namespace platform {

class PlatformWait {
 public:
  PlatformWait();
  ~PlatformWait();
  PlatformWait(const PlatformWait&) = delete;
  PlatformWait& operator=(const PlatformWait&) = delete;

  // Whether a wait is under way.
  static bool underWay();

  // Calls `ended` each time the outermost wait ends (still inside the waiting code, which goes
  // on when it returns: held-back work must not run here, only be scheduled), until the
  // subscription goes.
  static Subscription onEnd(std::function<void()> ended);
};

}  // namespace platform
