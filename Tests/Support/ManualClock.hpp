#pragma once

#include <condition_variable>
#include <mutex>
#include <set>
#include <vector>

#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/RunLoop.hpp"

namespace testsupport {

// A clock that moves only when told, so that timers of seconds are tested without sleeping.
// It starts at 1000 s of uptime. Threads blocked in sleepFor() wake when advance() carries
// the time past their deadline, or when their token is cancelled.
//
// For code that merely pauses (retries with backoff), `Sleeping::advancesTime` lets every
// sleep return at once, moving the time on by the pause; pauses() lists what was asked for.
class ManualClock final : public platform::Clock {
 public:
  enum class Sleeping { untilAdvanced, advancesTime };

  explicit ManualClock(Sleeping sleeping = Sleeping::untilAdvanced) : sleeping_(sleeping) {}

  platform::TimePoint now() const override;
  bool sleepFor(platform::Duration duration, const platform::CancellationToken& token) const override;

  // Moves the time on by `by`.
  void advance(platform::Duration by);
  // Blocks until at least `count` threads are asleep in sleepFor(), so that a test advances
  // the time only after the sleeper took its deadline.
  void waitForSleepers(int count) const;
  // Blocks until a thread is asleep in sleepFor() with a deadline at or after `deadline`: a
  // sleeper that started at a known time, when others may still be waking up.
  void waitForSleeperUntil(platform::TimePoint deadline) const;
  // Moves the time on by `by` through `loop`: the time stops at each timer deadline on the
  // way and the loop runs there, so every firing sees its own time; the loop runs once more
  // at the end. Posted work runs too.
  void advance(platform::Duration by, platform::RunLoop& loop);
  // Every duration passed to sleepFor(), in order.
  std::vector<platform::Duration> pauses() const;

 private:
  void setNow(platform::TimePoint t);

  const Sleeping sleeping_;
  mutable std::mutex mutex_;
  mutable std::condition_variable_any moved_;
  mutable platform::TimePoint now_ = platform::TimePoint(std::chrono::seconds(1000));  // a sleep may move it
  mutable int sleepers_ = 0;
  mutable std::multiset<platform::TimePoint> deadlines_;
  mutable std::vector<platform::Duration> pauses_;
};

}  // namespace testsupport
