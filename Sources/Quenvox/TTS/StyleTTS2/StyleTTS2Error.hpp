/*
 * Describes every StyleTTS2 failure as one value: a Kind, up to three strings whose meaning
 * depends on the kind, and two counts. Each kind is built only through its static factory, because
 * the constructor is private, and this keeps the payload slots matched to the kind. The accessors
 * read the same slots under names for each case. localizedDescription turns them into a message.
 */
#pragma once

// The one error type of the StyleTTS2 family; the phonemizer raises it for Merriton too.

#include <cstdint>
#include <string>

#include "Platform/Core/Error.hpp"

namespace quenvox {

class StyleTTS2Error : public platform::Error {
 public:
  enum class Kind {
    modelFileNotFound,
    corruptedModel,
    downloadFailed,
    unsupportedReferenceAudio,
    textTooLong,
    noBucketAvailable,
    phonemizationFailed,
    inferenceFailed,
    invalidTensorShape,
    notInitialized,
  };

  static StyleTTS2Error modelFileNotFound(std::string name) { return {Kind::modelFileNotFound, std::move(name)}; }
  static StyleTTS2Error corruptedModel(std::string name, std::string underlying) {
    return {Kind::corruptedModel, std::move(name), std::move(underlying)};
  }
  static StyleTTS2Error downloadFailed(std::string text) { return {Kind::downloadFailed, std::move(text)}; }
  static StyleTTS2Error unsupportedReferenceAudio(std::string text) {
    return {Kind::unsupportedReferenceAudio, std::move(text)};
  }
  // The constructor takes only strings, so the counts are set afterwards. Every other kind leaves
  // both at 0.
  static StyleTTS2Error textTooLong(std::int64_t tokenCount, std::int64_t maxLength) {
    StyleTTS2Error error(Kind::textTooLong, {});
    error.tokenCount_ = tokenCount;
    error.maxLength_ = maxLength;
    return error;
  }
  static StyleTTS2Error noBucketAvailable(std::int64_t tokenCount) {
    StyleTTS2Error error(Kind::noBucketAvailable, {});
    error.tokenCount_ = tokenCount;
    return error;
  }
  static StyleTTS2Error phonemizationFailed(std::string text) { return {Kind::phonemizationFailed, std::move(text)}; }
  static StyleTTS2Error inferenceFailed(std::string stage, std::string underlying) {
    return {Kind::inferenceFailed, std::move(stage), std::move(underlying)};
  }
  static StyleTTS2Error invalidTensorShape(std::string stage, std::string expected, std::string got) {
    return {Kind::invalidTensorShape, std::move(stage), std::move(expected), std::move(got)};
  }
  // No payload: every slot stays empty.
  static StyleTTS2Error notInitialized() { return {Kind::notInitialized, {}}; }

  Kind kind() const { return kind_; }
  // The file name, the text or the stage: the case's first payload.
  const std::string& text() const { return first_; }
  // `underlying` of corruptedModel and inferenceFailed, `expected` of invalidTensorShape.
  const std::string& underlying() const { return second_; }
  // This returns the same slot as underlying(), and it is meaningful only for invalidTensorShape.
  const std::string& expected() const { return second_; }
  // Only invalidTensorShape fills this slot, so it is empty for every other kind.
  const std::string& got() const { return third_; }
  std::int64_t tokenCount() const { return tokenCount_; }
  std::int64_t maxLength() const { return maxLength_; }

  std::string localizedDescription() const override;

 private:
  // The braced returns in the factories can reach this constructor because they are members of the
  // class.
  StyleTTS2Error(Kind kind, std::string first, std::string second = {}, std::string third = {})
      : kind_(kind), first_(std::move(first)), second_(std::move(second)), third_(std::move(third)) {}

  Kind kind_;
  std::string first_, second_, third_;
  std::int64_t tokenCount_ = 0;
  std::int64_t maxLength_ = 0;
};

}  // namespace quenvox
