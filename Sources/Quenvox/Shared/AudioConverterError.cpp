/*
 * Turns each error kind into its message, adding the status, underlying text or durations where
 * that kind carries them.
 */
#include "Quenvox/Shared/AudioConverterError.hpp"

#include "Quenvox/Shared/DecimalText.hpp"

namespace quenvox {

std::string AudioConverterError::errorDescription() const {
  switch (kind_) {
    // Without an underlying description the message ends in "Unknown error".
    case Kind::conversionFailed: return "Audio conversion failed: " + underlying_.value_or("Unknown error");
    case Kind::sampleBufferCopyFailed:
      return "Failed to copy samples from CMSampleBuffer (status: " + std::to_string(status_) + ")";
    case Kind::failedToCreateConverter: return "Failed to create audio converter";
    case Kind::failedToCreateBuffer: return "Failed to create conversion buffer";
    case Kind::sampleBufferFormatMissing: return "Sample buffer is missing a valid audio format description.";
    case Kind::failedToCreateSourceFormat: return "Failed to create a source audio format description for CMSampleBuffer.";
    case Kind::tooLongForMemory:
      // With a declared length, the message names both that length and the limit. Without one, it
      // says the file holds more than the limit. Both wordings point to the disk-backed source.
      return "Audio file too long to convert in memory: " +
             (declaredSeconds_ ? "it declares " + decimalText(*declaredSeconds_) + " s, more than"
                               : std::string("it holds more than")) +
             " the limit of " + decimalText(limitSeconds_) +
             " s; read long files through a disk-backed sample source (AudioSourceFactory::makeDiskBackedSource)";
  }
  // Reached only for a value outside the enumerators, and gives an empty message.
  return {};
}

}  // namespace quenvox
