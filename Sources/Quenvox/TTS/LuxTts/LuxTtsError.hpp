/*
 * Carries a LuxTTS failure as a Kind plus the payload that kind uses: a message, a model name or
 * stage with an underlying error text, or the frame and token counts of a degenerate duration. The
 * constructor is private, so the static factories are the only way to build one, and each leaves
 * the fields it does not use empty or zero.
 */
#pragma once

// The one error type LuxTTS code throws to its callers.

#include <cstdint>
#include <string>

#include "Platform/Core/Error.hpp"

namespace quenvox {

class LuxTtsError : public platform::Error {
 public:
  enum class Kind {
    downloadFailed,
    modelFileNotFound,
    corruptedModel,
    tokenizerFailed,
    invalidPromptAudio,
    inputTooLong,
    degenerateDuration,
    inferenceFailed,
    notInitialized,
  };

  static LuxTtsError downloadFailed(std::string message) { return {Kind::downloadFailed, std::move(message)}; }
  static LuxTtsError modelFileNotFound(std::string message) { return {Kind::modelFileNotFound, std::move(message)}; }
  static LuxTtsError corruptedModel(std::string name, std::string underlying) {
    return {Kind::corruptedModel, std::move(name), std::move(underlying)};
  }
  static LuxTtsError tokenizerFailed(std::string message) { return {Kind::tokenizerFailed, std::move(message)}; }
  static LuxTtsError invalidPromptAudio(std::string message) { return {Kind::invalidPromptAudio, std::move(message)}; }
  static LuxTtsError inputTooLong(std::string message) { return {Kind::inputTooLong, std::move(message)}; }
  // No strings here, so message() and underlying() are empty; the two counts are set after
  // construction because the constructor takes only strings.
  static LuxTtsError degenerateDuration(std::int64_t featuresLength, std::int64_t tokensCount) {
    LuxTtsError error(Kind::degenerateDuration, {});
    error.featuresLength_ = featuresLength;
    error.tokensCount_ = tokensCount;
    return error;
  }
  static LuxTtsError inferenceFailed(std::string stage, std::string underlying) {
    return {Kind::inferenceFailed, std::move(stage), std::move(underlying)};
  }
  static LuxTtsError notInitialized() { return {Kind::notInitialized, {}}; }

  Kind kind() const { return kind_; }
  // The message, the model name or the stage: the case's first payload.
  const std::string& message() const { return first_; }
  // `underlying` of corruptedModel and inferenceFailed.
  const std::string& underlying() const { return second_; }
  std::int64_t featuresLength() const { return featuresLength_; }
  std::int64_t tokensCount() const { return tokensCount_; }

  std::string localizedDescription() const override;

 private:
  // The second payload defaults to empty, which the one-string factories rely on.
  LuxTtsError(Kind kind, std::string first, std::string second = {})
      : kind_(kind), first_(std::move(first)), second_(std::move(second)) {}

  Kind kind_;
  std::string first_, second_;
  // Zero for every kind but degenerateDuration.
  std::int64_t featuresLength_ = 0;
  std::int64_t tokensCount_ = 0;
};

}  // namespace quenvox
