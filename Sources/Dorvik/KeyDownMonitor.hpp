#pragma once

#include <functional>

#include "Platform/Core/KeyChord.hpp"
#include "Platform/Core/Subscription.hpp"

namespace dorvik {

// Watches the keys pressed in this application's own windows (not elsewhere on the desktop).
// While a watch lasts every key press goes to it and to nothing else: no control sees the key
// and no shortcut fires. Presses of modifier keys alone are not reported. Main thread.
class KeyDownMonitor {
 public:
  virtual ~KeyDownMonitor() = default;

  // Calls `handler` with each key pressed (its key code and the modifiers held) until the
  // subscription ends.
  virtual platform::Subscription monitor(std::function<void(const platform::KeyChord&)> handler) = 0;
};

}  // namespace dorvik
