/*
 * The error type for Sortformer failures, streaming and offline. Each value pairs a Kind with an
 * optional message, and the static factories are the only way to build one.
 */
#pragma once

// Failures of the Sortformer family, streaming and offline.

#include <string>

#include "Platform/Core/Error.hpp"

namespace quenvox {

class SortformerError : public platform::Error {
 public:
  // Nine kinds, each matched one-to-one by a factory of the same name below.
  enum class Kind {
    modelLoadFailed,
    preprocessorFailed,
    inferenceFailed,
    invalidState,
    configurationError,
    insufficientChunkLength,
    insufficientPredsLength,
    notInitialized,
    invalidAudioData
  };

  static SortformerError modelLoadFailed(std::string message) { return {Kind::modelLoadFailed, std::move(message)}; }
  static SortformerError preprocessorFailed(std::string message) { return {Kind::preprocessorFailed, std::move(message)}; }
  static SortformerError inferenceFailed(std::string message) { return {Kind::inferenceFailed, std::move(message)}; }
  static SortformerError invalidState(std::string message) { return {Kind::invalidState, std::move(message)}; }
  static SortformerError configurationError(std::string message) { return {Kind::configurationError, std::move(message)}; }
  static SortformerError insufficientChunkLength(std::string message) {
    return {Kind::insufficientChunkLength, std::move(message)};
  }
  static SortformerError insufficientPredsLength(std::string message) {
    return {Kind::insufficientPredsLength, std::move(message)};
  }
  // These two kinds carry no text, so message() returns an empty string for them.
  static SortformerError notInitialized() { return {Kind::notInitialized, {}}; }
  static SortformerError invalidAudioData() { return {Kind::invalidAudioData, {}}; }

  Kind kind() const { return kind_; }
  // The case's text; empty for the cases without one.
  const std::string& message() const { return message_; }

  // errorDescription() supplies the text for localizedDescription(), so both always return the
  // same string.
  std::string errorDescription() const;
  std::string localizedDescription() const override { return errorDescription(); }
  // Two errors of the same kind but with different text compare unequal.
  bool operator==(const SortformerError& other) const { return kind_ == other.kind_ && message_ == other.message_; }

 private:
  // The constructor is private, so code outside the class cannot build a Kind and message pair
  // that skips the factories.
  SortformerError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  std::string message_;
};

}  // namespace quenvox
