#pragma once

#include <optional>
#include <string>
#include <variant>

#include "DorvikCore/EditCommand.hpp"

namespace dorvik {

// What a prepared transcript means: an edit command, or text to insert as it stands.
class Utterance {
 public:
  static Utterance command(EditCommand command) { return Utterance(std::move(command)); }
  static Utterance dictation(std::string text) { return Utterance(std::move(text)); }

  const EditCommand* command() const { return std::get_if<EditCommand>(&value_); }
  const std::string* dictation() const { return std::get_if<std::string>(&value_); }

  bool operator==(const Utterance& other) const;

 private:
  explicit Utterance(std::variant<EditCommand, std::string> value) : value_(std::move(value)) {}
  std::variant<EditCommand, std::string> value_;
};

}  // namespace dorvik
