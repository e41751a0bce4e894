#pragma once

// One record per decoded window of sliding-window streaming.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Quenvox/ASR/Shared/TokenTiming.hpp"

namespace quenvox {

struct SlidingWindowTranscriptionUpdate {
  // The window's text (after vocabulary boosting when configured), not the whole transcript.
  std::string text{};
  // Whether this window met the confirmation rule.
  bool isConfirmed = false;
  float confidence = 0;
  // The wall-clock moment the update was made.
  std::chrono::system_clock::time_point timestamp{};
  // The token ids the window added to the transcript, and their timing on the stream's time line.
  std::vector<std::int64_t> tokenIds{};
  std::vector<TokenTiming> tokenTimings{};
  // Vocabulary terms the boosting pass detected in this window; none without boosting.
  std::optional<std::vector<std::string>> ctcDetectedTerms{};
  // Vocabulary terms it wrote into the window's text; none when none were applied.
  std::optional<std::vector<std::string>> ctcAppliedTerms{};

  // The text of every token timing, in order.
  std::vector<std::string> tokens() const {
    std::vector<std::string> texts;
    texts.reserve(tokenTimings.size());
    for (const auto& timing : tokenTimings) texts.push_back(timing.token);
    return texts;
  }

  bool operator==(const SlidingWindowTranscriptionUpdate&) const = default;
};

}  // namespace quenvox
