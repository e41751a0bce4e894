/*
 * Records each known name played, with its volume; unknown names are refused.
 */
#include "Platform/Audio/InMemorySoundPlayer.hpp"

namespace platform {

bool InMemorySoundPlayer::play(std::string_view name, float volume) {
  if (!known_.contains(name)) return false;
  played_.push_back({std::string(name), volume});
  return true;
}

}  // namespace platform
