#pragma once

// The recognition failures every recogniser of the package reports, each with the text shown
// to people.

#include <exception>
#include <filesystem>
#include <string>

#include "Platform/Core/Error.hpp"

namespace quenvox {

class ASRError : public platform::Error {
 public:
  enum class Kind {
    processingFailed,
    unsupportedPlatform,
    streamingConversionFailed,
    fileAccessFailed,
    encoderInstantiationFailed,
    notInitialized,
    invalidAudioData,
    modelLoadFailed,
    modelCompilationFailed
  };

  static ASRError processingFailed(std::string message);
  static ASRError unsupportedPlatform(std::string message);
  // The underlying error's description is taken now.
  static ASRError streamingConversionFailed(const std::exception& underlying);
  static ASRError fileAccessFailed(std::filesystem::path file, const std::exception& underlying);
  static ASRError encoderInstantiationFailed(std::string message);
  static ASRError notInitialized() { return ASRError(Kind::notInitialized); }
  static ASRError invalidAudioData() { return ASRError(Kind::invalidAudioData); }
  static ASRError modelLoadFailed() { return ASRError(Kind::modelLoadFailed); }
  static ASRError modelCompilationFailed() { return ASRError(Kind::modelCompilationFailed); }

  Kind kind() const { return kind_; }
  // The message of processingFailed, unsupportedPlatform and encoderInstantiationFailed; the
  // underlying error's description for streamingConversionFailed and fileAccessFailed.
  const std::string& message() const { return message_; }
  const std::filesystem::path& file() const { return file_; }

  std::string localizedDescription() const override;

 private:
  explicit ASRError(Kind kind, std::string message = {}) : kind_(kind), message_(std::move(message)) {}

  Kind kind_;
  std::string message_;
  std::filesystem::path file_;
};

}  // namespace quenvox
