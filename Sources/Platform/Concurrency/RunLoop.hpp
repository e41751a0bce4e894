#pragma once

// A single-threaded run loop: work posted from any thread and timers on a monotonic clock,
// all run one at a time on the thread that runs the loop. The application's main thread runs
// one (the main run loop); every main-thread component is handed it.
//
// Work and timer actions must not throw: an exception escapes runPending() or run().

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/Timer.hpp"

namespace platform {

class RunLoop {
 public:
  explicit RunLoop(std::shared_ptr<const Clock> clock = SystemClock::shared());
  ~RunLoop();
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  const Clock& clock() const { return *clock_; }
  // The same clock, for a component that keeps it beside the loop.
  const std::shared_ptr<const Clock>& sharedClock() const { return clock_; }
  TimePoint now() const { return clock_->now(); }

  // Runs `work` on the loop's thread, after the work posted before it. Any thread.
  void post(std::function<void()> work);

  // Fires `action` once, `delay` from now (a negative delay counts as 0). Any thread.
  Timer scheduleOnce(Duration delay, std::function<void()> action);
  // Fires `action` every `interval` (which must be positive) from now on until invalidated.
  // A loop that falls behind fires once and skips the firings it missed. Any thread.
  Timer scheduleRepeating(Duration interval, std::function<void()> action);

  // The same, holding `target` weakly: the action gets the target while it exists; once it
  // is gone the timer invalidates itself without firing.
  template <class T, class F>
  Timer scheduleOnce(Duration delay, std::weak_ptr<T> target, F action) {
    return schedule(delay, Duration::zero(), weakly(std::move(target), std::move(action)));
  }
  template <class T, class F>
  Timer scheduleRepeating(Duration interval, std::weak_ptr<T> target, F action) {
    checkInterval(interval);
    return schedule(interval, interval, weakly(std::move(target), std::move(action)));
  }

  // Runs posted work and due timers, in order, until nothing more is due at the clock's
  // current time; returns how many ran. The loop's thread.
  std::size_t runPending();
  // When the earliest valid timer is due, if any.
  std::optional<TimePoint> nextDeadline() const;

  // Runs the loop on the calling thread until stop(), waiting in real time for the next
  // timer or posted work. (With a hand-driven clock, drive the loop with runPending().)
  void run();
  // Makes run() return once the work under way is done. Any thread.
  void stop();

  // For a loop driven by another event loop (the GUI's) instead of run(): `wake` is called
  // after every post, schedule and stop, on the thread that made it and outside the loop's
  // lock, so that the driver runs runPending() soon and waits for nextDeadline() again.
  // Set it before other threads use the loop; nothing: none.
  void setWakeHandler(std::function<void()> wake);

 private:
  struct State;

  // The action answers false when its timer is to stop.
  Timer schedule(Duration delay, Duration interval, std::function<bool()> action);
  static void checkInterval(Duration interval);
  // Runs `change` under the lock, then wakes run() and the wake handler.
  template <class Change>
  void update(Change change);

  template <class T, class F>
  static std::function<bool()> weakly(std::weak_ptr<T> target, F action) {
    return [target = std::move(target), action = std::move(action)]() mutable {
      const auto strong = target.lock();
      if (!strong) return false;
      action(*strong);
      return true;
    };
  }

  std::shared_ptr<const Clock> clock_;
  std::unique_ptr<State> state_;
};

}  // namespace platform
