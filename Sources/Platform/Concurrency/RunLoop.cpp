/*
 * An event loop whose mutex-guarded State keeps posted work in FIFO order and timers in a map
 * keyed by deadline and sequence. Any thread changes State through update, which bumps the
 * generation, notifies the condition variable and calls the optional wake handler outside the
 * lock. runPending takes one item at a time under the lock and runs it outside. run alternates
 * runPending with sleeping until the next deadline or a change, and returns once stop was
 * requested. A timer whose shared TimerState is no longer valid is skipped and dropped.
 */
#include "Platform/Concurrency/RunLoop.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace platform {

namespace {

struct TimerEntry {
  std::shared_ptr<detail::TimerState> state;
  Duration interval;  // zero for a one-shot timer
  std::function<bool()> action;
};

}  // namespace

struct RunLoop::State {
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::function<void()>> posted;
  // Ordered by deadline, then by scheduling order.
  std::map<std::pair<TimePoint, std::uint64_t>, std::shared_ptr<TimerEntry>> timers;
  std::uint64_t nextSequence = 0;
  std::uint64_t generation = 0;  // bumped by every post, schedule and stop, to wake run()
  bool stopRequested = false;
  // Shared so that update can copy it under the lock and call it afterwards, even if
  // setWakeHandler replaces it meanwhile.
  std::shared_ptr<const std::function<void()>> wake;

  void insert(TimePoint deadline, std::shared_ptr<TimerEntry> entry) {
    timers.emplace(std::pair(deadline, nextSequence++), std::move(entry));
  }

  // Drops invalidated timers from the front; the earliest valid one stays there.
  void dropInvalidFront() {
    while (!timers.empty() && !timers.begin()->second->state->valid) timers.erase(timers.begin());
  }

  // Takes the earliest timer due at `now`, rescheduling it first when it repeats.
  std::shared_ptr<TimerEntry> takeDue(TimePoint now) {
    dropInvalidFront();
    if (timers.empty() || timers.begin()->first.first > now) return nullptr;
    const auto node = timers.begin();
    const TimePoint deadline = node->first.first;
    auto entry = node->second;
    timers.erase(node);
    if (entry->interval > Duration::zero()) {
      TimePoint next = deadline + entry->interval;
      // A late repeating timer skips missed ticks: deadline 10, interval 5 and now 27 give next
      // 15, then 15 + 5 × ((27 − 15) / 5 + 1) = 30.
      if (next <= now) next += entry->interval * ((now - next) / entry->interval + 1);
      insert(next, entry);
    }
    return entry;
  }
};

RunLoop::RunLoop(std::shared_ptr<const Clock> clock)
    : clock_(std::move(clock)), state_(std::make_unique<State>()) {
  if (!clock_) throw std::invalid_argument("RunLoop needs a clock");
}

RunLoop::~RunLoop() = default;

template <class Change>
void RunLoop::update(Change change) {
  std::shared_ptr<const std::function<void()>> wake;
  {
    std::lock_guard lock(state_->mutex);
    change();
    ++state_->generation;
    wake = state_->wake;
  }
  state_->changed.notify_all();
  // Called outside the lock, so a handler that posts or schedules does not block on the mutex.
  if (wake) (*wake)();
}

void RunLoop::post(std::function<void()> work) {
  update([&] { state_->posted.push_back(std::move(work)); });
}

void RunLoop::setWakeHandler(std::function<void()> wake) {
  std::lock_guard lock(state_->mutex);
  state_->wake = wake ? std::make_shared<const std::function<void()>>(std::move(wake)) : nullptr;
}

Timer RunLoop::scheduleOnce(Duration delay, std::function<void()> action) {
  return schedule(delay, Duration::zero(), [action = std::move(action)] {
    action();
    return true;
  });
}

Timer RunLoop::scheduleRepeating(Duration interval, std::function<void()> action) {
  checkInterval(interval);
  return schedule(interval, interval, [action = std::move(action)] {
    action();
    return true;
  });
}

void RunLoop::checkInterval(Duration interval) {
  if (interval <= Duration::zero()) throw std::invalid_argument("a repeating timer needs a positive interval");
}

Timer RunLoop::schedule(Duration delay, Duration interval, std::function<bool()> action) {
  auto entry = std::make_shared<TimerEntry>(
      TimerEntry{std::make_shared<detail::TimerState>(), interval, std::move(action)});
  Timer timer(entry->state);
  // A negative delay counts as zero, making the timer due at once.
  const TimePoint deadline = clock_->now() + std::max(delay, Duration::zero());
  update([&] { state_->insert(deadline, std::move(entry)); });
  return timer;
}

std::size_t RunLoop::runPending() {
  std::size_t ran = 0;
  for (;;) {
    std::function<void()> work;
    std::shared_ptr<TimerEntry> timer;
    {
      std::lock_guard lock(state_->mutex);
      // Posted work always goes before timers; a due timer is taken only when the queue is empty.
      if (!state_->posted.empty()) {
        work = std::move(state_->posted.front());
        state_->posted.pop_front();
      } else {
        timer = state_->takeDue(clock_->now());
      }
    }
    if (work) {
      work();
    } else if (timer) {
      if (!timer->state->valid) continue;  // invalidated by work that ran before it
      if (timer->interval == Duration::zero()) timer->state->valid = false;  // spent
      // A false return ends a repeating timer whose next tick is already queued; that entry is
      // dropped later.
      if (!timer->action()) timer->state->valid = false;
    } else {
      return ran;
    }
    ++ran;
  }
}

std::optional<TimePoint> RunLoop::nextDeadline() const {
  std::lock_guard lock(state_->mutex);
  for (const auto& [key, entry] : state_->timers) {
    if (entry->state->valid) return key.first;
  }
  return std::nullopt;
}

void RunLoop::run() {
  for (;;) {
    runPending();
    std::unique_lock lock(state_->mutex);
    if (state_->stopRequested) {
      state_->stopRequested = false;
      return;
    }
    // Work posted by the items just run is handled before any wait.
    if (!state_->posted.empty()) continue;
    // Waiting on the generation rather than on the queue also wakes for new timers and for stop,
    // and ignores spurious wakeups.
    const auto seen = state_->generation;
    const auto wake = [&] { return state_->generation != seen; };
    state_->dropInvalidFront();
    if (state_->timers.empty()) {
      state_->changed.wait(lock, wake);
    } else {
      const Duration wait = state_->timers.begin()->first.first - clock_->now();
      // A timer already due skips the wait and goes straight back to runPending.
      if (wait > Duration::zero()) state_->changed.wait_for(lock, wait, wake);
    }
  }
}

void RunLoop::stop() {
  // A stop before run makes that run return after one pass of runPending, since only run clears
  // the flag.
  update([&] { state_->stopRequested = true; });
}

}  // namespace platform
