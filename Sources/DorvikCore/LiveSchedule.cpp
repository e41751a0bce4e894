#include "DorvikCore/LiveSchedule.hpp"

#include <algorithm>

namespace dorvik {

bool LiveSchedule::shouldDecode(double now, double recorded) const {
  // Written as the conditions that allow a decode, so that a NaN allows none.
  if (inFlight || ended || !(recorded >= minimumAudio)) return false;
  if (!lastStart) return true;
  return now - *lastStart >= std::max(1.5 * lastDuration, minimumInterval) - 1e-9;
}

void LiveSchedule::started(double at) {
  inFlight = true;
  lastStart = at;
}

void LiveSchedule::finished(double at) {
  inFlight = false;
  if (lastStart) lastDuration = at - *lastStart;
}

void LiveSchedule::end() { ended = true; }

}  // namespace dorvik
