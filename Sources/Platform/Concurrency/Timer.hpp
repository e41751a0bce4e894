#pragma once

// A handle to a timer scheduled on a RunLoop. The loop keeps the timer: dropping the handle
// does not stop it, invalidate() does. A one-shot timer is invalid once it has fired.

#include <atomic>
#include <memory>

namespace platform {

namespace detail {
struct TimerState {
  std::atomic<bool> valid{true};
};
}  // namespace detail

class Timer {
 public:
  // No timer: invalidate() does nothing and isValid() is false.
  Timer() = default;

  // Stops the timer; it does not fire again. Any thread.
  void invalidate() {
    if (state_) state_->valid = false;
  }
  bool isValid() const { return state_ && state_->valid; }

 private:
  friend class RunLoop;
  explicit Timer(std::shared_ptr<detail::TimerState> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::TimerState> state_;
};

}  // namespace platform
