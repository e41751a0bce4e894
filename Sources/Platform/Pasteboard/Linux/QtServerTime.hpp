#pragma once

#include <chrono>
#include <memory>

namespace platform {

// Brings Qt's idea of the X server's time up to date. Qt takes the clipboard with the time of
// the last X event it handled; when it has not yet handled the events of another
// application's later copy, that time is older than the other owner's and the server ignores
// the request. A zero-length property change on a window of this connection makes the server
// send an event stamped with its current time; once Qt has handled that event it has handled
// every event before it and goes by a time no older than any owner's. Main thread; needs a
// QGuiApplication on X11 and does nothing on another platform.
class QtServerTime {
 public:
  QtServerTime();
  ~QtServerTime();
  QtServerTime(const QtServerTime&) = delete;
  QtServerTime& operator=(const QtServerTime&) = delete;

  // Handles Qt's events (user input excepted) until the server's answer has been handled, for
  // at most `timeout`; false when it did not come or Qt is not on X11. A PlatformWait is under
  // way meanwhile, so the application's work holds back until it returns.
  bool catchUp(std::chrono::milliseconds timeout);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform
