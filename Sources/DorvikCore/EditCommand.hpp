/*
 * Holds exactly one of the edit cases as a variant. Commands are built only through the static
 * factories, because the constructor is private. Callers branch with `is` and read a case's data
 * with `as`.
 */
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "DorvikCore/Replacement.hpp"

namespace dorvik {

// A spoken command that edits the last span.
class EditCommand {
 public:
  struct Change {  // every way the utterance splits into an old and a new phrase, in parse order
    std::vector<Replacement> replacements;
    bool operator==(const Change&) const = default;
  };
  struct Rewrite {  // send the span to the rewrite model with this request
    std::string request;
    bool operator==(const Rewrite& other) const;
  };
  struct DeleteLastWord { bool operator==(const DeleteLastWord&) const = default; };
  struct DeleteLastSentence { bool operator==(const DeleteLastSentence&) const = default; };
  struct CapitaliseThat { bool operator==(const CapitaliseThat&) const = default; };
  struct ScratchThat { bool operator==(const ScratchThat&) const = default; };
  struct Undo { bool operator==(const Undo&) const = default; };

  using Value = std::variant<Change, Rewrite, DeleteLastWord, DeleteLastSentence, CapitaliseThat,
                             ScratchThat, Undo>;

  // The replacement list is kept in the order given.
  static EditCommand change(std::vector<Replacement> replacements) { return {Change{std::move(replacements)}}; }
  static EditCommand rewrite(std::string request) { return {Rewrite{std::move(request)}}; }
  static EditCommand deleteLastWord() { return {DeleteLastWord{}}; }
  static EditCommand deleteLastSentence() { return {DeleteLastSentence{}}; }
  static EditCommand capitaliseThat() { return {CapitaliseThat{}}; }
  static EditCommand scratchThat() { return {ScratchThat{}}; }
  static EditCommand undo() { return {Undo{}}; }

  const Value& value() const { return value_; }
  // A null pointer when the command holds another case.
  template <class Case>
  const Case* as() const { return std::get_if<Case>(&value_); }
  template <class Case>
  bool is() const { return std::holds_alternative<Case>(value_); }

  // Two commands are equal only when they hold the same case and that case compares equal. A
  // rewrite compares its requests by canonical equivalence.
  bool operator==(const EditCommand&) const = default;

 private:
  // Private, so every command comes from one of the factories above.
  EditCommand(Value value) : value_(std::move(value)) {}
  Value value_;
};

}  // namespace dorvik
