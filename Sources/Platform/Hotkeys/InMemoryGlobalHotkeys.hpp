#pragma once

#include <unordered_set>

#include "Platform/Hotkeys/GlobalHotkeys.hpp"

namespace platform {

// Global hot keys of a simulated desktop: tests press and release chords, let other
// applications hold chords, and switch secure input. Also the stand-in where the system
// offers no global hot keys.
class InMemoryGlobalHotkeys final : public GlobalHotkeys {
 public:
  bool isSecureInputEnabled() const override { return secureInput_; }

  // The desktop's side.
  void setSecureInputEnabled(bool on) { secureInput_ = on; }
  // Another application holds the chord, or gives it up.
  void occupy(const KeyChord& chord) { occupied_.insert(chord); }
  void vacate(const KeyChord& chord) { occupied_.erase(chord); }
  // Handlers can no longer be installed (or can again), as when the event service is gone.
  void setHandlersRefused(bool refused) { handlersRefused_ = refused; }
  // The user presses or releases the chord; answers whether this application received it.
  bool press(const KeyChord& chord) { return deliver(chord, HotkeyEventKind::pressed); }
  bool release(const KeyChord& chord) { return deliver(chord, HotkeyEventKind::released); }
  bool isGrabbed(const KeyChord& chord) const { return grabbed_.contains(chord); }

 protected:
  bool canDeliverEvents() const override { return !handlersRefused_; }
  std::optional<HotkeyRefusal> grab(const KeyChord& chord) override;
  void ungrab(const KeyChord& chord) override { grabbed_.erase(chord); }

 private:
  std::unordered_set<KeyChord> occupied_;
  std::unordered_set<KeyChord> grabbed_;
  bool secureInput_ = false;
  bool handlersRefused_ = false;
};

}  // namespace platform
