#pragma once

#include <functional>

#include "DorvikCore/RecordingSound.hpp"
#include "Platform/Audio/SoundPlayer.hpp"

namespace dorvik {

// Plays the cues at the start and end of a recording, when the user wants them. Main thread.
class Sounds {
 public:
  // `isOn` is asked at each cue, so a changed setting counts from the next cue on.
  Sounds(std::function<bool()> isOn, platform::SoundPlayer& output) : isOn_(std::move(isOn)), output_(output) {}

  // A sound the system does not know plays nothing.
  void play(RecordingSound sound) {
    if (isOn_()) output_.play(systemSoundName(sound), volume(sound));
  }

 private:
  std::function<bool()> isOn_;
  platform::SoundPlayer& output_;
};

}  // namespace dorvik
