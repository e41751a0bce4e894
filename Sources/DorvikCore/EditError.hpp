#pragma once

#include <string>

#include "Platform/Core/Error.hpp"

namespace dorvik {

// Why a spoken edit could not be planned or applied. Thrown, or returned as the failure side
// of a result; `FailureReason::editFailed` carries it.
class EditError : public platform::Error {
 public:
  enum class Kind { notFound, noSpan, nothingToUndo, spanLost, emptySpan, unsupportedField, notPasted };

  // No candidate of a change command was found; carries the first candidate's `from`.
  static EditError notFound(std::string phrase) { return EditError(Kind::notFound, std::move(phrase)); }
  static EditError noSpan() { return EditError(Kind::noSpan); }
  static EditError nothingToUndo() { return EditError(Kind::nothingToUndo); }
  static EditError spanLost() { return EditError(Kind::spanLost); }
  static EditError emptySpan() { return EditError(Kind::emptySpan); }
  static EditError unsupportedField() { return EditError(Kind::unsupportedField); }
  // The clipboard would not take the replacement, so nothing was pasted. Unlike a refused
  // dictation, the text is nowhere else: the history holds the spoken command, not the change.
  static EditError notPasted() { return EditError(Kind::notPasted); }

  Kind kind() const { return kind_; }
  // The phrase of `notFound`; empty for the other cases.
  const std::string& phrase() const { return phrase_; }

  // The single-line message shown in the status item.
  std::string message() const;
  std::string localizedDescription() const override { return message(); }

  bool operator==(const EditError& other) const;

 private:
  explicit EditError(Kind kind, std::string phrase = {}) : kind_(kind), phrase_(std::move(phrase)) {}
  Kind kind_;
  std::string phrase_;
};

}  // namespace dorvik
