/*
 * Words each kind of WAV error for people, quoting its detail where the kind carries one; an
 * unlisted value gets a generic text.
 */
#include "Dorvik/WAVError.hpp"

namespace dorvik {

std::string WAVError::localizedDescription() const {
  switch (kind_) {
    case Kind::missingChunk:
      return "WAV file without a \"" + detail_ + "\" chunk";
    case Kind::unsupportedFormat:
      return "Unsupported WAV format: " + detail_;
    case Kind::notRIFFWave:
      return "Not a RIFF WAVE file";
  }
  return "WAV error";
}

}  // namespace dorvik
