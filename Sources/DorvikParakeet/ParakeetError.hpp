#pragma once

#include <string>

#include "Platform/Core/Error.hpp"

namespace dorvik {

// Why the Parakeet engine could not be made. A bundle that no backend runs is shown to people
// (the status menu says why the model cannot dictate); an unknown model is reported as missing.
class ParakeetError : public platform::Error {
 public:
  enum class Kind { unknownModel, unsupportedBundle };

  // A model identifier the engine does not run; carries the identifier as given.
  static ParakeetError unknownModel(std::string identifier) {
    return ParakeetError(Kind::unknownModel, std::move(identifier), {});
  }
  // A bundle of the model ("Encoder.mlmodelc") that no backend of this build runs, and why.
  static ParakeetError unsupportedBundle(std::string bundle, std::string reason) {
    return ParakeetError(Kind::unsupportedBundle, std::move(bundle), std::move(reason));
  }

  Kind kind() const { return kind_; }
  // The model identifier of unknownModel, the bundle's folder name of unsupportedBundle.
  const std::string& identifier() const { return identifier_; }

  std::string localizedDescription() const override {
    if (kind_ == Kind::unknownModel) return "Unknown Parakeet model: " + identifier_;
    return "No backend here runs the Parakeet bundle " + identifier_ + ": " + reason_;
  }
  bool operator==(const ParakeetError& other) const {
    return kind_ == other.kind_ && identifier_ == other.identifier_ && reason_ == other.reason_;
  }

 private:
  ParakeetError(Kind kind, std::string identifier, std::string reason)
      : kind_(kind), identifier_(std::move(identifier)), reason_(std::move(reason)) {}
  Kind kind_;
  std::string identifier_;
  std::string reason_;
};

}  // namespace dorvik
