#pragma once

// The one failure of the option scorer: a bad request, a model of the wrong interface, or an
// answer that cannot be trusted.

#include <string>

#include "Platform/Core/Error.hpp"

namespace quenvox {

class BrindleError : public platform::Error {
 public:
  enum class Kind { invalidOptionCount, emptyOption, invalidModel, invalidOutput, emptyContext };

  static BrindleError invalidOptionCount(int count) { return {Kind::invalidOptionCount, count, {}}; }
  static BrindleError emptyOption(int index) { return {Kind::emptyOption, index, {}}; }
  static BrindleError invalidModel(std::string reason) { return {Kind::invalidModel, 0, std::move(reason)}; }
  static BrindleError invalidOutput(std::string reason) { return {Kind::invalidOutput, 0, std::move(reason)}; }
  static BrindleError emptyContext() { return {Kind::emptyContext, 0, {}}; }

  Kind kind() const { return kind_; }
  // The option count or index; 0 for the other cases.
  int number() const { return number_; }
  // The reason of invalidModel and invalidOutput; empty for the other cases.
  const std::string& reason() const { return reason_; }

  std::string localizedDescription() const override;
  bool operator==(const BrindleError& other) const {
    return kind_ == other.kind_ && number_ == other.number_ && reason_ == other.reason_;
  }

 private:
  BrindleError(Kind kind, int number, std::string reason) : kind_(kind), number_(number), reason_(std::move(reason)) {}

  Kind kind_;
  int number_;
  std::string reason_;
};

}  // namespace quenvox
