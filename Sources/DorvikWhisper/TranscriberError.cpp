/*
 * Builds the error's text: the model's file name for a load failure, or the numeric whisper_full
 * status for a failed decode.
 */
#include "DorvikWhisper/TranscriberError.hpp"

namespace dorvik {

std::string TranscriberError::localizedDescription() const {
  switch (kind_) {
    case Kind::modelLoadFailed: return "The Whisper model " + fileName_ + " could not be loaded";
    case Kind::inferenceFailed: return "Whisper transcription failed with status " + std::to_string(status_);
  }
  return {};
}

}  // namespace dorvik
