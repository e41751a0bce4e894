/*
 * Gives each kind of speech-engine error a fixed text; an unlisted value gives an empty string.
 */
#include "DorvikApple/AppleSpeechError.hpp"

namespace dorvik {

std::string AppleSpeechError::localizedDescription() const {
  switch (kind_) {
    case Kind::formatUnavailable: return "The speech recogniser offers no audio format";
    case Kind::conversionFailed: return "The recording could not be converted for the speech recogniser";
  }
  return {};
}

}  // namespace dorvik
