#pragma once

#include <functional>
#include <vector>

#include "Platform/Accessibility/KeyPoster.hpp"

namespace platform {

// Records the key presses posted; a test may act as the receiving application in onPost, and
// make posting fail as when no events can be made. Every application pastes with Command-V.
// Also the stand-in on a desktop where keys cannot be posted, which says it is unavailable.
class InMemoryKeyPoster final : public KeyPoster {
 public:
  static constexpr KeyChord pasteChord{9, KeyModifier::command};

  bool postKeyPress(const KeyChord& chord) override {
    if (fails_) return false;
    posted_.push_back(chord);
    if (onPost_) onPost_(chord);
    return true;
  }
  bool postPaste() override { return postKeyPress(pasteChord); }
  bool isAvailable() const override { return available_; }

  void setFails(bool fails) { fails_ = fails; }
  void setAvailable(bool available) { available_ = available; }
  void setOnPost(std::function<void(const KeyChord&)> onPost) { onPost_ = std::move(onPost); }
  const std::vector<KeyChord>& posted() const { return posted_; }

 private:
  bool fails_ = false;
  bool available_ = true;
  std::function<void(const KeyChord&)> onPost_;
  std::vector<KeyChord> posted_;
};

}  // namespace platform
