#pragma once

// Failures of sliding-window streaming, each with the text shown to people.

#include <exception>
#include <string>

#include "Platform/Core/Error.hpp"
#include "Quenvox/Shared/AudioSource.hpp"

namespace quenvox {

class SlidingWindowAsrError : public platform::Error {
 public:
  enum class Kind {
    streamAlreadyExists,
    audioBufferProcessingFailed,
    audioConversionFailed,
    modelProcessingFailed,
    invalidConfiguration,
    modelsNotLoaded,
    bufferOverflow
  };

  static SlidingWindowAsrError streamAlreadyExists(AudioSource source);
  // The underlying error is kept; its description is taken now.
  static SlidingWindowAsrError audioBufferProcessingFailed(std::exception_ptr underlying);
  static SlidingWindowAsrError audioConversionFailed(std::exception_ptr underlying);
  static SlidingWindowAsrError modelProcessingFailed(std::exception_ptr underlying);
  static SlidingWindowAsrError invalidConfiguration(std::string message);
  static SlidingWindowAsrError modelsNotLoaded() { return SlidingWindowAsrError(Kind::modelsNotLoaded); }
  static SlidingWindowAsrError bufferOverflow() { return SlidingWindowAsrError(Kind::bufferOverflow); }

  Kind kind() const { return kind_; }
  AudioSource source() const { return source_; }
  // The message of invalidConfiguration; the underlying error's description for the three
  // kinds that wrap one.
  const std::string& message() const { return message_; }
  const std::exception_ptr& underlying() const { return underlying_; }

  std::string localizedDescription() const override;

 private:
  explicit SlidingWindowAsrError(Kind kind, std::string message = {}, std::exception_ptr underlying = nullptr)
      : kind_(kind), message_(std::move(message)), underlying_(std::move(underlying)) {}

  Kind kind_;
  AudioSource source_ = AudioSource::microphone;
  std::string message_;
  std::exception_ptr underlying_;
};

}  // namespace quenvox
