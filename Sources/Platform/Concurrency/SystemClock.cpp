#include <condition_variable>
#include <mutex>

#include "Platform/Concurrency/Clock.hpp"

namespace platform {

const std::shared_ptr<const SystemClock>& SystemClock::shared() {
  static const std::shared_ptr<const SystemClock> clock = std::make_shared<SystemClock>();
  return clock;
}

bool SystemClock::sleepFor(Duration duration, const CancellationToken& token) const {
  std::mutex mutex;
  std::condition_variable_any wakeUp;
  std::unique_lock lock(mutex);
  // Nothing notifies but cancellation, so this waits for the time-out or the stop request.
  wakeUp.wait_for(lock, token.stopToken(), duration, [] { return false; });
  return !token.isCancelled();
}

}  // namespace platform
