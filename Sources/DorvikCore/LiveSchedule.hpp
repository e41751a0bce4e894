#pragma once

#include <optional>

namespace dorvik {

// When the next live decode may start: one at a time, not before half a second of audio,
// and each no sooner than half a second, nor than one and a half times the previous decode's
// duration, after the previous start. Times are seconds of the uptime clock; `recorded` is
// seconds of audio.
struct LiveSchedule {
  static constexpr double minimumAudio = 0.5;
  static constexpr double minimumInterval = 0.5;

  bool inFlight = false;
  bool ended = false;
  std::optional<double> lastStart;
  double lastDuration = 0;

  bool shouldDecode(double now, double recorded) const;
  void started(double at);
  void finished(double at);
  void end();

  bool operator==(const LiveSchedule&) const = default;
};

}  // namespace dorvik
