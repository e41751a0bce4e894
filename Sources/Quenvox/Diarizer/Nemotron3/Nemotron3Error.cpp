/*
 * Puts a phrase for the error's kind before the stored message; a value outside the three kinds
 * returns the message alone.
 */
#include "Quenvox/Diarizer/Nemotron3/Nemotron3Error.hpp"

namespace quenvox::nemotron3 {

std::string Nemotron3Error::localizedDescription() const {
  switch (kind_) {
    case Kind::modelLoadFailed: return "Failed to load Nemotron 3 diarization model: " + message_;
    case Kind::inferenceFailed: return "Nemotron 3 diarization inference failed: " + message_;
    case Kind::invalidState: return "Invalid Nemotron 3 diarization state: " + message_;
  }
  return message_;
}

}  // namespace quenvox::nemotron3
