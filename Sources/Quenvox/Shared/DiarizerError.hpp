/*
 * An error value made of a kind and a message. The constructor is private, so values come only
 * from the static factories, and only processingFailed takes a message. localizedDescription
 * forwards to errorDescription, which gives each kind a fixed sentence and appends the message for
 * processingFailed.
 */
#pragma once

// Failures of the online diarizer, and of the aligned model-array allocation the diarizers
// share. It lives in the shared foundation, which raises two of its cases; the diarizers
// include it from here.

#include <string>

#include "Platform/Core/Error.hpp"

namespace quenvox {

class DiarizerError : public platform::Error {
 public:
  enum class Kind {
    processingFailed,
    notInitialized,
    modelDownloadFailed,
    modelCompilationFailed,
    embeddingExtractionFailed,
    invalidAudioData,
    memoryAllocationFailed,
    invalidArrayBounds
  };

  static DiarizerError processingFailed(std::string message) { return DiarizerError(Kind::processingFailed, std::move(message)); }
  static DiarizerError notInitialized() { return DiarizerError(Kind::notInitialized); }
  static DiarizerError modelDownloadFailed() { return DiarizerError(Kind::modelDownloadFailed); }
  static DiarizerError modelCompilationFailed() { return DiarizerError(Kind::modelCompilationFailed); }
  static DiarizerError embeddingExtractionFailed() { return DiarizerError(Kind::embeddingExtractionFailed); }
  static DiarizerError invalidAudioData() { return DiarizerError(Kind::invalidAudioData); }
  static DiarizerError memoryAllocationFailed() { return DiarizerError(Kind::memoryAllocationFailed); }
  static DiarizerError invalidArrayBounds() { return DiarizerError(Kind::invalidArrayBounds); }

  Kind kind() const { return kind_; }
  // The message of processingFailed; empty for the other cases.
  const std::string& message() const { return message_; }

  // The switch covers every kind; the empty string after it is reached only by a value outside
  // them.
  std::string errorDescription() const {
    switch (kind_) {
      case Kind::processingFailed: return "Processing failed: " + message_;
      case Kind::notInitialized: return "Diarization system not initialized. Call initialize() first.";
      case Kind::modelDownloadFailed: return "Failed to download required models.";
      case Kind::modelCompilationFailed: return "Failed to compile CoreML models.";
      case Kind::embeddingExtractionFailed: return "Failed to extract speaker embedding from audio.";
      case Kind::invalidAudioData: return "Invalid audio data provided.";
      case Kind::memoryAllocationFailed: return "Failed to allocate ANE-aligned memory.";
      case Kind::invalidArrayBounds: return "Array bounds exceeded for zero-copy view.";
    }
    return {};
  }
  std::string localizedDescription() const override { return errorDescription(); }

  // Compares the message as well, so two processingFailed errors with different messages are
  // unequal; for the other kinds both messages are empty.
  bool operator==(const DiarizerError& other) const { return kind_ == other.kind_ && message_ == other.message_; }

 private:
  // The message defaults to empty, which every factory but processingFailed relies on.
  explicit DiarizerError(Kind kind, std::string message = {}) : kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  std::string message_;
};

}  // namespace quenvox
