#include "Quenvox/Shared/AudioConverterError.hpp"

namespace quenvox {

std::string AudioConverterError::errorDescription() const {
  switch (kind_) {
    case Kind::conversionFailed: return "Audio conversion failed: " + underlying_.value_or("Unknown error");
    case Kind::sampleBufferCopyFailed:
      return "Failed to copy samples from CMSampleBuffer (status: " + std::to_string(status_) + ")";
    case Kind::failedToCreateConverter: return "Failed to create audio converter";
    case Kind::failedToCreateBuffer: return "Failed to create conversion buffer";
    case Kind::sampleBufferFormatMissing: return "Sample buffer is missing a valid audio format description.";
    case Kind::failedToCreateSourceFormat: return "Failed to create a source audio format description for CMSampleBuffer.";
  }
  return {};
}

}  // namespace quenvox
