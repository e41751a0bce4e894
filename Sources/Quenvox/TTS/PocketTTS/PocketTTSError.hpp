#pragma once

// The PocketTTS family's error: four cases, each carrying one text.

#include <string>

#include "Platform/Core/Error.hpp"

namespace quenvox::pockettts {

class PocketTTSError : public platform::Error {
 public:
  enum class Kind { downloadFailed, corruptedModel, modelNotFound, processingFailed };

  static PocketTTSError downloadFailed(std::string text) { return {Kind::downloadFailed, std::move(text)}; }
  static PocketTTSError corruptedModel(std::string text) { return {Kind::corruptedModel, std::move(text)}; }
  // The text is a whole sentence, such as "PocketTTS constants not loaded".
  static PocketTTSError modelNotFound(std::string text) { return {Kind::modelNotFound, std::move(text)}; }
  static PocketTTSError processingFailed(std::string text) { return {Kind::processingFailed, std::move(text)}; }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  std::string localizedDescription() const override;

 private:
  PocketTTSError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
};

}  // namespace quenvox::pockettts
