#pragma once

// Monotonic time for timers, time-outs and the uptime the application measures durations in.
// Code takes a Clock so that tests can drive time by hand instead of sleeping.

#include <chrono>
#include <memory>

#include "Platform/Concurrency/CancellationToken.hpp"

namespace platform {

using Duration = std::chrono::steady_clock::duration;
using TimePoint = std::chrono::steady_clock::time_point;

// Seconds since the clock's start: the uptime in the unit the application measures it.
inline double seconds(TimePoint t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

class Clock {
 public:
  virtual ~Clock() = default;

  virtual TimePoint now() const = 0;
  // Blocks the calling thread until `duration` has passed on this clock or `token` is
  // cancelled; true when the whole duration passed.
  virtual bool sleepFor(Duration duration, const CancellationToken& token) const = 0;
};

// The system's monotonic clock: time since boot, unaffected by changes of the wall clock.
class SystemClock final : public Clock {
 public:
  // The one instance every caller without a clock of its own uses.
  static const std::shared_ptr<const SystemClock>& shared();

  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  bool sleepFor(Duration duration, const CancellationToken& token) const override;
};

}  // namespace platform
