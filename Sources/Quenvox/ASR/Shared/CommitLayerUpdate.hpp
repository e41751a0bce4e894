#pragma once

// What the punctuation commit layer reports after each change: the committed text, the
// tentative tail ("ghost") and why text was committed.

#include <optional>
#include <string>
#include <variant>

#include "Platform/Concurrency/Clock.hpp"

namespace quenvox {

class CommitReason {
 public:
  // The cases without payload share one enumeration.
  enum class Simple { debounceTimeout, manualCommit, endOfUtterance };
  struct Punctuation {
    std::string mark;  // one user-perceived character, UTF-8
    bool operator==(const Punctuation&) const = default;
  };
  using Value = std::variant<Punctuation, Simple>;

  static CommitReason punctuation(std::string mark) { return CommitReason(Punctuation{std::move(mark)}); }
  static CommitReason debounceTimeout() { return CommitReason(Simple::debounceTimeout); }
  static CommitReason manualCommit() { return CommitReason(Simple::manualCommit); }
  static CommitReason endOfUtterance() { return CommitReason(Simple::endOfUtterance); }

  const Value& value() const { return value_; }
  bool operator==(const CommitReason&) const = default;

 private:
  explicit CommitReason(Value value) : value_(std::move(value)) {}
  Value value_;
};

struct CommitLayerUpdate {
  std::string committedText{};
  std::string ghostText{};
  // What to show: committed text followed by the ghost, with no separator added.
  std::string totalText{};
  // Absent for a partial text without a mark and for a reset.
  std::optional<CommitReason> lastCommitReason{};
  platform::TimePoint timestamp{};  // on the layer's clock

  bool operator==(const CommitLayerUpdate&) const = default;
};

}  // namespace quenvox
