/*
 * Declares a synthesis error that carries one kind and one string. It can only be made through the
 * four named factories, because the constructor is private. The string is a reason for download
 * and processing failures and a model name for the other two kinds. localizedDescription wraps it
 * into a message.
 */
#pragma once

// The family-neutral failure of speech synthesis.

#include <string>

#include "Platform/Core/Error.hpp"

namespace quenvox {

class TTSError : public platform::Error {
 public:
  enum class Kind { downloadFailed, corruptedModel, modelNotFound, processingFailed };

  static TTSError downloadFailed(std::string reason) { return TTSError(Kind::downloadFailed, std::move(reason)); }
  static TTSError corruptedModel(std::string modelName) { return TTSError(Kind::corruptedModel, std::move(modelName)); }
  static TTSError modelNotFound(std::string modelName) { return TTSError(Kind::modelNotFound, std::move(modelName)); }
  static TTSError processingFailed(std::string reason) { return TTSError(Kind::processingFailed, std::move(reason)); }

  Kind kind() const { return kind_; }
  // The reason or the model name.
  const std::string& text() const { return text_; }

  std::string localizedDescription() const override;

 private:
  TTSError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
};

}  // namespace quenvox
