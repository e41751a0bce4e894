/*
 * Maps the two recording cues to built-in alert sound names, and maps push-to-talk actions to the
 * cue each one plays, if any.
 */
#include "DorvikCore/RecordingSound.hpp"

namespace dorvik {

std::string_view systemSoundName(RecordingSound sound) {
  return sound == RecordingSound::started ? "Tink" : "Pop";
}

std::optional<RecordingSound> cue(PTTAction action) {
  switch (action) {
    case PTTAction::start: return RecordingSound::started;
    case PTTAction::stop: return RecordingSound::stopped;
    // None, cancel and lock play no sound.
    case PTTAction::none:
    case PTTAction::cancel:
    case PTTAction::lock: break;
  }
  return std::nullopt;
}

}  // namespace dorvik
