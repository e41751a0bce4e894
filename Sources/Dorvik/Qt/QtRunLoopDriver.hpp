#pragma once

#include <memory>

#include "Platform/Concurrency/RunLoop.hpp"

namespace dorvik {

// Drives the application's main run loop from Qt's event loop, so that the two are one loop on
// the main thread: work posted to the run loop (from any thread) runs from a queued Qt event,
// and its timers from a Qt timer set to the next deadline. Qt's own events (the clipboard
// served to other applications, the widgets) go on being handled in between. Loop work never
// runs inside other loop work, nor while main-thread code waits for the platform
// (PlatformWait): it runs after, in order.
//
// Needs the QCoreApplication; made and destroyed on the main thread, while no other thread
// posts to the loop any more. The loop's run() is not used.
class QtRunLoopDriver {
 public:
  explicit QtRunLoopDriver(platform::RunLoop& loop);
  ~QtRunLoopDriver();
  QtRunLoopDriver(const QtRunLoopDriver&) = delete;
  QtRunLoopDriver& operator=(const QtRunLoopDriver&) = delete;

 private:
  class Driver;
  std::unique_ptr<Driver> driver_;
};

}  // namespace dorvik
