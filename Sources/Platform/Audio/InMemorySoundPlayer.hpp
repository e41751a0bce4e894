#pragma once

#include <set>
#include <string>
#include <vector>

#include "Platform/Audio/SoundPlayer.hpp"

namespace platform {

// Sound output that records what it was asked to play; the stand-in without a sound server.
class InMemorySoundPlayer final : public SoundPlayer {
 public:
  struct Played {
    std::string name;
    float volume = 0;
    bool operator==(const Played&) const = default;
  };

  // Only `knownNames` play; the others answer false.
  explicit InMemorySoundPlayer(std::set<std::string, std::less<>> knownNames) : known_(std::move(knownNames)) {}

  bool play(std::string_view name, float volume) override;
  const std::vector<Played>& played() const { return played_; }

 private:
  std::set<std::string, std::less<>> known_;
  std::vector<Played> played_;
};

}  // namespace platform
