/*
 * Turns each error kind into its user-facing message.
 */
#include "Quenvox/TTS/Merriton/MerritonError.hpp"

namespace quenvox {

// corruptedModel joins the model name with the loader's own message, durationOverflow reports the
// frame count against the limit, and notInitialized needs no text. The final return is reached
// only if kind_ holds a value outside the enumerators.
std::string MerritonError::localizedDescription() const {
  switch (kind_) {
    case Kind::downloadFailed: return "Merriton model download failed: " + text_;
    case Kind::modelFileNotFound: return "Merriton model file not found: " + text_;
    case Kind::corruptedModel: return "Merriton model " + text_ + " failed to load: " + underlying_;
    case Kind::phonemizationFailed: return "Merriton phonemization failed: " + text_;
    case Kind::inputProcessingFailed: return "Merriton input processing failed: " + text_;
    case Kind::durationOverflow:
      return "Predicted duration " + std::to_string(frames_) + " frames exceeds the largest bucket (" +
             std::to_string(maxFrames_) + "); shorten the input chunk.";
    case Kind::predictionFailed: return "Merriton CoreML prediction failed: " + text_;
    case Kind::notInitialized: return "Merriton backend is not initialized; call initialize() first.";
  }
  return {};
}

}  // namespace quenvox
