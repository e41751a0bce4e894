#pragma once

#include <chrono>
#include <compare>

namespace quenvox::diarizer {

// An instant as seconds since 2001-01-01 00:00:00 UTC, the form the speaker records keep and
// write to JSON, so a date read back compares equal to the one written.
struct Date {
  double timeIntervalSinceReferenceDate = 0;

  // Seconds from the Unix epoch to the reference date.
  static constexpr double referenceDateUnixSeconds = 978307200;

  static Date now() {
    const auto since = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch());
    return Date{since.count() - referenceDateUnixSeconds};
  }
  Date addingTimeInterval(double seconds) const { return Date{timeIntervalSinceReferenceDate + seconds}; }

  auto operator<=>(const Date&) const = default;
};

}  // namespace quenvox::diarizer
