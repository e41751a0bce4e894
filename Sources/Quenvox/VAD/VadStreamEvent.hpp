#pragma once

#include <cstdint>
#include <optional>

namespace quenvox {

// Speech began or ended in a live stream, at an absolute sample position.
struct VadStreamEvent {
  enum class Kind { speechStart, speechEnd };

  Kind kind = Kind::speechStart;
  std::int64_t sampleIndex = 0;
  // Seconds, rounded; only when the caller asked for seconds.
  std::optional<double> time{};

  bool isStart() const { return kind == Kind::speechStart; }
  bool isEnd() const { return kind == Kind::speechEnd; }

  bool operator==(const VadStreamEvent&) const = default;
};

}  // namespace quenvox
