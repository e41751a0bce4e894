#pragma once

#include <optional>
#include <string_view>

#include "DorvikCore/PTTAction.hpp"

namespace dorvik {

// The cue sounds played when a recording starts and stops.
enum class RecordingSound { started, stopped };

// The name of the built-in alert sound.
std::string_view systemSoundName(RecordingSound sound);
// Linear gain, 1 = full.
constexpr float volume(RecordingSound) { return 0.25f; }
// The cue of an action: only a start and a stop have one.
std::optional<RecordingSound> cue(PTTAction action);

}  // namespace dorvik
