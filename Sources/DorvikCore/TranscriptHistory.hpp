#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DorvikCore/InsertionDecision.hpp"
#include "DorvikCore/Utterance.hpp"

namespace dorvik {

// The last ten transcripts, newest first, for copying the last one and the recent menu.
class TranscriptHistory {
 public:
  static constexpr std::size_t capacity = 10;

  const std::vector<std::string>& items() const { return items_; }

  // Puts the trimmed transcript in front, unless it is blank or repeats the newest item.
  void add(std::string_view transcript);
  void clear() { items_.clear(); }

  // Dictation meant for a password field never enters the history.
  static bool shouldRecord(const Utterance& utterance, const std::optional<InsertionDecision>& decision);
  // One line of at most `limit` characters (at least 1), cut with "…".
  static std::string menuTitle(std::string_view text, std::size_t limit);

  bool operator==(const TranscriptHistory&) const = default;

 private:
  std::vector<std::string> items_;
};

}  // namespace dorvik
