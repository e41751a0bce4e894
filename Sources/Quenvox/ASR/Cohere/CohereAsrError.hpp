#pragma once

// The Cohere recogniser's failures, each with one message.

#include <string>

#include "Platform/Core/Error.hpp"

namespace quenvox {

class CohereAsrError : public platform::Error {
 public:
  enum class Kind { modelNotFound, encodingFailed, decodingFailed, invalidInput, generationFailed };

  static CohereAsrError modelNotFound(std::string message) { return {Kind::modelNotFound, std::move(message)}; }
  static CohereAsrError encodingFailed(std::string message) { return {Kind::encodingFailed, std::move(message)}; }
  static CohereAsrError decodingFailed(std::string message) { return {Kind::decodingFailed, std::move(message)}; }
  static CohereAsrError invalidInput(std::string message) { return {Kind::invalidInput, std::move(message)}; }
  static CohereAsrError generationFailed(std::string message) { return {Kind::generationFailed, std::move(message)}; }

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  // "Model not found: ", "Encoding failed: ", "Decoding failed: ", "Invalid input: " or
  // "Generation failed: ", then the message.
  std::string localizedDescription() const override;

 private:
  CohereAsrError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Kind kind_;
  std::string message_;
};

}  // namespace quenvox
