#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Audio/SoundPlayer.hpp"

namespace platform {

class PulseConnection;

// Plays the application's named sounds, the WAV files "<name>.wav" installed in a folder, on
// the sound server's default output. Each file is decoded once, on its first play. play()
// returns at once; the server mixes the sound in.
class PulseSoundPlayer final : public SoundPlayer {
 public:
  // Connects to `server` (as PULSE_SERVER spells it; nothing: the one the environment and the
  // client configuration name). Throws AudioError (serverUnavailable).
  explicit PulseSoundPlayer(std::filesystem::path folder, const std::optional<std::string>& server = std::nullopt);
  // Sounds still playing are cut off.
  ~PulseSoundPlayer() override;
  PulseSoundPlayer(const PulseSoundPlayer&) = delete;
  PulseSoundPlayer& operator=(const PulseSoundPlayer&) = delete;

  // False, playing nothing, for a name without a readable sound file or when the server is
  // gone.
  bool play(std::string_view name, float volume) override;

 private:
  struct Sound;
  struct Playing;

  std::shared_ptr<const Sound> sound(std::string_view name);

  std::filesystem::path folder_;
  std::map<std::string, std::shared_ptr<const Sound>, std::less<>> sounds_;  // decoded; null: unreadable
  std::shared_ptr<PulseConnection> connection_;
  std::vector<std::unique_ptr<Playing>> playing_;  // with the connection's lock held
};

}  // namespace platform
