#pragma once

#include "Platform/Core/KeyChord.hpp"

namespace platform {

// Types keys into whichever application has the keyboard focus. Main thread.
class KeyPoster {
 public:
  virtual ~KeyPoster() = default;

  // Posts one press of the chord's key, down and then up, with its modifiers held. Answers
  // false when either event could not be made or posted, so the caller never takes an unsent
  // keystroke for a sent one.
  virtual bool postKeyPress(const KeyChord& chord) = 0;

  // Posts the desktop's paste shortcut, as the focused application expects it (terminals
  // often paste with another chord than the rest). False as for postKeyPress().
  virtual bool postPaste() = 0;

  // Whether keys can be posted on this desktop at all (for one, a display without the
  // extension that makes key events cannot).
  virtual bool isAvailable() const = 0;
};

}  // namespace platform
