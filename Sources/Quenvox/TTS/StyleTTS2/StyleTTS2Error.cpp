/*
 * Writes the message text for each error kind, from whatever positional strings and counts the
 * kind's factory stored. Every enumerator has its own case.
 */
#include "Quenvox/TTS/StyleTTS2/StyleTTS2Error.hpp"

#include <algorithm>

#include "Quenvox/TTS/StyleTTS2/StyleTTS2Constants.hpp"

namespace quenvox {

std::string StyleTTS2Error::localizedDescription() const {
  using StyleTTS2Constants::bucketTokenSizes;
  switch (kind_) {
    case Kind::modelFileNotFound: return "StyleTTS2 model file not found: " + first_;
    case Kind::corruptedModel: return "StyleTTS2 model appears corrupted: " + first_ + " (" + second_ + ")";
    case Kind::downloadFailed: return "StyleTTS2 download failed: " + first_;
    case Kind::unsupportedReferenceAudio: return "StyleTTS2 reference audio could not be loaded: " + first_;
    case Kind::textTooLong:
      // maxLength_ is the value passed to the factory, not read from the bucket table.
      return "Text produced " + std::to_string(tokenCount_) + " tokens; StyleTTS2 max bucket holds " +
             std::to_string(maxLength_) + ".";
    case Kind::noBucketAvailable: {
      // The message reads the bucket table now, e.g. "No StyleTTS2 token-axis bucket fits 300
      // tokens (max bucket = 256)." An empty table would print 0.
      const int largest = bucketTokenSizes.empty() ? 0 : *std::max_element(bucketTokenSizes.begin(), bucketTokenSizes.end());
      return "No StyleTTS2 token-axis bucket fits " + std::to_string(tokenCount_) +
             " tokens (max bucket = " + std::to_string(largest) + ").";
    }
    case Kind::phonemizationFailed: return "StyleTTS2 phonemization failed: " + first_;
    case Kind::inferenceFailed: return "StyleTTS2 " + first_ + " inference failed: " + second_;
    case Kind::invalidTensorShape:
      return "StyleTTS2 " + first_ + " tensor shape mismatch: expected " + second_ + ", got " + third_;
    case Kind::notInitialized: return "StyleTTS2 manager has not been initialized. Call initialize() first.";
  }
  // This line is reached only when kind_ holds a value outside the enumerators.
  return {};
}

}  // namespace quenvox
