/*
 * Builds each error kind and renders its text for people. Kinds with a message store that message
 * or the underlying exception's what() text, and fileAccessFailed also keeps the path.
 * localizedDescription adds a prefix to the message by kind, while the four kinds without a
 * message return fixed sentences.
 */
#include "Quenvox/ASR/Shared/ASRError.hpp"

namespace quenvox {

ASRError ASRError::processingFailed(std::string message) { return ASRError(Kind::processingFailed, std::move(message)); }

ASRError ASRError::unsupportedPlatform(std::string message) {
  return ASRError(Kind::unsupportedPlatform, std::move(message));
}

ASRError ASRError::streamingConversionFailed(const std::exception& underlying) {
  // what() is copied into the error here, so the error keeps its text after the underlying
  // exception is gone.
  return ASRError(Kind::streamingConversionFailed, underlying.what());
}

ASRError ASRError::fileAccessFailed(std::filesystem::path file, const std::exception& underlying) {
  // The path is set after construction, since the private constructor takes only the kind and
  // message.
  ASRError error(Kind::fileAccessFailed, underlying.what());
  error.file_ = std::move(file);
  return error;
}

ASRError ASRError::encoderInstantiationFailed(std::string message) {
  return ASRError(Kind::encoderInstantiationFailed, std::move(message));
}

std::string ASRError::localizedDescription() const {
  switch (kind_) {
    case Kind::processingFailed: return "ASR processing failed: " + message_;
    // This message is shown as is, with no prefix.
    case Kind::unsupportedPlatform: return message_;
    case Kind::streamingConversionFailed: return "Streaming audio conversion failed: " + message_;
    case Kind::fileAccessFailed: return "Failed to access audio file at " + file_.string() + ": " + message_;
    case Kind::encoderInstantiationFailed: return "Encoder ANE program failed to instantiate: " + message_;
    case Kind::notInitialized: return "AsrManager not initialized. Call initialize() first.";
    case Kind::invalidAudioData: return "Invalid audio data provided. Must be at least 300ms of 16kHz audio.";
    case Kind::modelLoadFailed: return "Failed to load Parakeet CoreML models.";
    case Kind::modelCompilationFailed: return "CoreML model compilation failed after recovery attempts.";
  }
  // Reached only by a value outside the enumerators, which gives an empty text.
  return {};
}

}  // namespace quenvox
