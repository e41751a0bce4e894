#pragma once

#include <variant>

#include "DorvikCore/RefusalReason.hpp"

namespace dorvik {

// Whether and how a transcript goes into the focused field.
class InsertionDecision {
 public:
  struct Refuse {
    RefusalReason reason;
    bool operator==(const Refuse&) const = default;
  };
  struct Accessibility { bool operator==(const Accessibility&) const = default; };  // set the selected text
  struct Paste { bool operator==(const Paste&) const = default; };  // paste through the pasteboard

  static InsertionDecision refuse(RefusalReason reason) { return InsertionDecision(Refuse{reason}); }
  static InsertionDecision accessibility() { return InsertionDecision(Accessibility{}); }
  static InsertionDecision paste() { return InsertionDecision(Paste{}); }

  template <class Case>
  const Case* as() const { return std::get_if<Case>(&value_); }
  template <class Case>
  bool is() const { return std::holds_alternative<Case>(value_); }

  bool operator==(const InsertionDecision&) const = default;

 private:
  explicit InsertionDecision(std::variant<Refuse, Accessibility, Paste> value) : value_(value) {}
  std::variant<Refuse, Accessibility, Paste> value_;
};

}  // namespace dorvik
