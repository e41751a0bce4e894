/*
 * Builds each kind of sliding-window error and renders its text. The three wrapping kinds keep the
 * underlying error with its description taken at construction, and invalidConfiguration keeps the
 * caller's message as it is.
 */
#include "Quenvox/ASR/Parakeet/SlidingWindow/SlidingWindowAsrError.hpp"

#include "Quenvox/Shared/Download/DownloadError.hpp"

namespace quenvox {

SlidingWindowAsrError SlidingWindowAsrError::streamAlreadyExists(AudioSource source) {
  // Only this kind sets the source; all others keep the microphone default.
  SlidingWindowAsrError error(Kind::streamAlreadyExists);
  error.source_ = source;
  return error;
}

SlidingWindowAsrError SlidingWindowAsrError::audioBufferProcessingFailed(std::exception_ptr underlying) {
  return SlidingWindowAsrError(Kind::audioBufferProcessingFailed, describeError(underlying), underlying);
}

SlidingWindowAsrError SlidingWindowAsrError::audioConversionFailed(std::exception_ptr underlying) {
  return SlidingWindowAsrError(Kind::audioConversionFailed, describeError(underlying), underlying);
}

SlidingWindowAsrError SlidingWindowAsrError::modelProcessingFailed(std::exception_ptr underlying) {
  return SlidingWindowAsrError(Kind::modelProcessingFailed, describeError(underlying), underlying);
}

SlidingWindowAsrError SlidingWindowAsrError::invalidConfiguration(std::string message) {
  return SlidingWindowAsrError(Kind::invalidConfiguration, std::move(message));
}

std::string SlidingWindowAsrError::localizedDescription() const {
  switch (kind_) {
    // The wrapping kinds and invalidConfiguration append message_ to a fixed prefix; the last two
    // kinds carry no detail.
    case Kind::streamAlreadyExists: return "A stream already exists for source: " + std::string(name(source_));
    case Kind::audioBufferProcessingFailed: return "Audio buffer processing failed: " + message_;
    case Kind::audioConversionFailed: return "Audio conversion failed: " + message_;
    case Kind::modelProcessingFailed: return "Model processing failed: " + message_;
    case Kind::invalidConfiguration: return "Invalid configuration: " + message_;
    case Kind::modelsNotLoaded: return "ASR models have not been loaded";
    case Kind::bufferOverflow: return "Audio buffer overflow occurred";
  }
  // An empty text for a kind value outside the enumeration.
  return {};
}

}  // namespace quenvox
