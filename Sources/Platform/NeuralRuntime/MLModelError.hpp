#pragma once

#include <string>

#include "Platform/Core/Error.hpp"

namespace platform {

// Failures of the neural-network runtime. Every error carries a message that names what was
// expected and what came (a path, a feature, a shape, a backend).
class MLModelError : public Error {
 public:
  enum class Code {
    io,               // the bundle or one of its files cannot be read
    invalidBundle,    // the manifest is malformed or names something that does not exist
    unknownBackend,   // the manifest names a backend the registry does not hold
    unsupportedBundle,  // the folder holds no manifest: a bundle built for another runtime
    featureType,      // a feature is missing or its type, element type or shape is wrong
    invalidArray,     // an array cannot be made with the given shape, strides or memory
    predictionFailed  // the backend failed while computing the model
  };

  MLModelError(Code code, std::string message) : code_(code), message_(std::move(message)) {}

  Code code() const { return code_; }
  const std::string& message() const { return message_; }
  std::string localizedDescription() const override { return message_; }

 private:
  Code code_;
  std::string message_;
};

}  // namespace platform
