#pragma once

#include <string_view>

namespace platform {

// Plays the system's short named sounds (the recording cues). Main thread.
class SoundPlayer {
 public:
  virtual ~SoundPlayer() = default;

  // Starts the named sound at `volume` (linear, 1 = full) and returns without waiting for it
  // to end. A name the system does not know plays nothing and answers false.
  virtual bool play(std::string_view name, float volume) = 0;
};

}  // namespace platform
