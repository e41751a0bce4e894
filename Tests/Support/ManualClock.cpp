/*
 * The time, the sleeper count and the sleepers' deadlines share one mutex, and every change to
 * them notifies `moved_`, so blocked sleepers and the waitFor helpers re-check their conditions.
 * Advancing only ever raises the time.
 */
#include "Support/ManualClock.hpp"

#include <algorithm>

namespace testsupport {

platform::TimePoint ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

bool ManualClock::sleepFor(platform::Duration duration, const platform::CancellationToken& token) const {
  std::unique_lock lock(mutex_);
  pauses_.push_back(duration);
  if (sleeping_ == Sleeping::advancesTime) {
    if (token.isCancelled()) return false;
    // A negative pause leaves the time where it is.
    now_ += std::max(duration, platform::Duration::zero());
    lock.unlock();
    moved_.notify_all();
    return true;
  }
  const auto deadline = now_ + duration;
  // The sleeper and its deadline are registered, and waiters notified, before waiting, so
  // waitForSleepers() and waitForSleeperUntil() can return as soon as the deadline is taken.
  ++sleepers_;
  const auto entry = deadlines_.insert(deadline);
  moved_.notify_all();
  // The wait also ends when the token's stop is requested; the result then says whether the
  // deadline was reached anyway.
  moved_.wait(lock, token.stopToken(), [&] { return now_ >= deadline; });
  --sleepers_;
  deadlines_.erase(entry);
  return now_ >= deadline;
}

void ManualClock::waitForSleepers(int count) const {
  std::unique_lock lock(mutex_);
  moved_.wait(lock, [&] { return sleepers_ >= count; });
}

void ManualClock::waitForSleeperUntil(platform::TimePoint deadline) const {
  std::unique_lock lock(mutex_);
  moved_.wait(lock, [&] { return !deadlines_.empty() && *deadlines_.rbegin() >= deadline; });
}

void ManualClock::setNow(platform::TimePoint t) {
  {
    std::lock_guard lock(mutex_);
    // An earlier time is ignored, so jumping to a deadline already passed changes nothing.
    now_ = std::max(now_, t);
  }
  moved_.notify_all();
}

void ManualClock::advance(platform::Duration by) { setNow(now() + by); }

std::vector<platform::Duration> ManualClock::pauses() const {
  std::lock_guard lock(mutex_);
  return pauses_;
}

void ManualClock::advance(platform::Duration by, platform::RunLoop& loop) {
  const auto target = now() + by;
  loop.runPending();
  // Each stop is at a deadline within `target`, and the deadlines are read again after every run,
  // since a firing may schedule another.
  for (auto next = loop.nextDeadline(); next && *next <= target; next = loop.nextDeadline()) {
    setNow(*next);
    loop.runPending();
  }
  setNow(target);
  loop.runPending();
}

}  // namespace testsupport
