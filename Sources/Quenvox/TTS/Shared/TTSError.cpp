/*
 * Builds the user-facing message for each kind, placing the stored text either as the reason or as
 * the model's name.
 */
#include "Quenvox/TTS/Shared/TTSError.hpp"

namespace quenvox {

std::string TTSError::localizedDescription() const {
  switch (kind_) {
    case Kind::downloadFailed: return "Download failed: " + text_;
    case Kind::corruptedModel: return "Model " + text_ + " is corrupted";
    case Kind::modelNotFound: return "Model " + text_ + " not found";
    case Kind::processingFailed: return "Processing failed: " + text_;
  }
  return {};
}

}  // namespace quenvox
