#pragma once

#include <array>
#include <optional>
#include <vector>

#include "Platform/Core/KeyChord.hpp"

struct _XDisplay;

namespace platform {

// The keyboard of one X connection as key chords need it: the X key code of each key and the
// modifier bit each modifier is held by, read from the server's mappings when made (the
// Alt and Super keys sit on different modifier bits on different servers).
class XKeyboard {
 public:
  explicit XKeyboard(_XDisplay* display);

  struct Keys {
    unsigned keycode = 0;
    unsigned modifiers = 0;  // X modifier state bits
    bool operator==(const Keys&) const = default;
  };

  // Nothing when the key, or one of the chord's modifiers, is not on this keyboard.
  std::optional<Keys> resolve(const KeyChord& chord) const;
  // The Caps Lock and Num Lock bits: every key event carries their state, but they do not
  // make a chord different.
  unsigned lockModifiers() const { return capsLock_ | numLock_; }
  // Each combination of the lock bits, none first: a grab is made once for each so that it
  // holds whichever locks are on.
  std::vector<unsigned> lockCombinations() const;

  // Posts the chord going down (its modifiers first) or up (its key first) through the XTest
  // extension. False when the server has no XTest or a key is not on the keyboard.
  bool post(const KeyChord& chord, bool down) const;
  bool hasXTest() const { return hasXTest_; }

 private:
  _XDisplay* display_;
  std::array<unsigned, 4> modifierMasks_{};     // by row of KeyTable::modifierKeys; 0: not held by any bit
  std::array<unsigned, 4> modifierKeycodes_{};  // the key posted for each; 0: none
  unsigned capsLock_ = 0;
  unsigned numLock_ = 0;
  bool hasXTest_ = false;
};

}  // namespace platform
