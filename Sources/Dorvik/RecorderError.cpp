/*
 * Gives each recorder error code its user-facing message; a value outside both codes gets a
 * generic failure message.
 */
#include "Dorvik/RecorderError.hpp"

namespace dorvik {

std::string RecorderError::localizedDescription() const {
  switch (code_) {
    case Code::noInputDevice: return "No input device is available for recording.";
    case Code::deviceUnavailable: return "The chosen microphone could not be used for recording.";
  }
  return "Recording failed.";
}

}  // namespace dorvik
