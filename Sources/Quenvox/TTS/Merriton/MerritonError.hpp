/*
 * Pairs a kind with only the fields that kind fills: one text, which is a message or a model file
 * name, an underlying loader message for corruptedModel alone, and frame counts for
 * durationOverflow alone. The constructor is private, so every instance comes from a static
 * factory, and fields a kind does not use stay empty or zero.
 */
#pragma once

// The one error type of the Merriton family.

#include <cstdint>
#include <string>

#include "Platform/Core/Error.hpp"

namespace quenvox {

class MerritonError : public platform::Error {
 public:
  enum class Kind {
    downloadFailed,
    modelFileNotFound,
    corruptedModel,
    phonemizationFailed,
    inputProcessingFailed,
    durationOverflow,
    predictionFailed,
    notInitialized,
  };

  static MerritonError downloadFailed(std::string text) { return {Kind::downloadFailed, std::move(text)}; }
  static MerritonError modelFileNotFound(std::string text) { return {Kind::modelFileNotFound, std::move(text)}; }
  static MerritonError corruptedModel(std::string name, std::string underlying) {
    return {Kind::corruptedModel, std::move(name), std::move(underlying)};
  }
  static MerritonError phonemizationFailed(std::string text) { return {Kind::phonemizationFailed, std::move(text)}; }
  static MerritonError inputProcessingFailed(std::string text) { return {Kind::inputProcessingFailed, std::move(text)}; }
  // The text is left empty and the counts are set afterwards, so text() is empty for this kind and
  // its message is built from frames and maxFrames.
  static MerritonError durationOverflow(std::int64_t frames, std::int64_t maxFrames) {
    MerritonError error(Kind::durationOverflow, {});
    error.frames_ = frames;
    error.maxFrames_ = maxFrames;
    return error;
  }
  static MerritonError predictionFailed(std::string text) { return {Kind::predictionFailed, std::move(text)}; }
  static MerritonError notInitialized() { return {Kind::notInitialized, {}}; }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }  // the text, or the model name
  const std::string& underlying() const { return underlying_; }
  std::int64_t frames() const { return frames_; }
  std::int64_t maxFrames() const { return maxFrames_; }

  std::string localizedDescription() const override;

 private:
  // underlying defaults to empty, so single-text kinds need not pass it.
  MerritonError(Kind kind, std::string text, std::string underlying = {})
      : kind_(kind), text_(std::move(text)), underlying_(std::move(underlying)) {}

  Kind kind_;
  std::string text_, underlying_;
  std::int64_t frames_ = 0, maxFrames_ = 0;
};

}  // namespace quenvox
