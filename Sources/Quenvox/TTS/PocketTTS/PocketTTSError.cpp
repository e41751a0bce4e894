/*
 * Builds each error kind's message by placing the carried text before or inside a fixed phrase.
 */
#include "Quenvox/TTS/PocketTTS/PocketTTSError.hpp"

namespace quenvox::pockettts {

std::string PocketTTSError::localizedDescription() const {
  switch (kind_) {
    case Kind::downloadFailed: return "Download failed: " + text_;
    case Kind::corruptedModel: return "Model " + text_ + " is corrupted";
    case Kind::modelNotFound: return "Model " + text_ + " not found";
    case Kind::processingFailed: return "Processing failed: " + text_;
  }
  // Reached only for a Kind value outside the four enumerators, which yields an empty message.
  return {};
}

}  // namespace quenvox::pockettts
