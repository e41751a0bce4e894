#pragma once

#include <string>

#include "Platform/Core/Error.hpp"

namespace dorvik {

// Why the Parakeet engine could not be made. Never shown to people: the controller reports
// the model as missing.
class ParakeetError : public platform::Error {
 public:
  enum class Kind { unknownModel };

  // A model identifier the engine does not run; carries the identifier as given.
  static ParakeetError unknownModel(std::string identifier) { return ParakeetError(std::move(identifier)); }

  Kind kind() const { return Kind::unknownModel; }
  const std::string& identifier() const { return identifier_; }

  std::string localizedDescription() const override { return "Unknown Parakeet model: " + identifier_; }
  bool operator==(const ParakeetError& other) const { return identifier_ == other.identifier_; }

 private:
  explicit ParakeetError(std::string identifier) : identifier_(std::move(identifier)) {}
  std::string identifier_;
};

}  // namespace dorvik
