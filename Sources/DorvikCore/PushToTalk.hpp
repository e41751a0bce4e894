#pragma once

#include <variant>

#include "DorvikCore/PTTAction.hpp"
#include "DorvikCore/PTTEvent.hpp"

namespace dorvik {

// Hold the hotkey to talk; a tap shorter than `minimumHold` either locks hands-free
// recording (`tapToLock`) or cancels. Recordings stop by themselves after `maximumHold`
// held or `maximumLocked` locked, both counted from the press that started them.
class PushToTalk {
 public:
  static constexpr double minimumHold = 0.3;     // seconds
  static constexpr double maximumHold = 60;      // seconds
  static constexpr double maximumLocked = 120;   // seconds

  explicit PushToTalk(bool tapToLock = false) : tapToLock(tapToLock) {}

  PTTAction handle(const PTTEvent& event);
  // Cancels a recording in progress (before the hotkey is registered again or suspended).
  PTTAction cancelIfHeld();
  // Back to idle without an action, after a start the controller could not carry out.
  void reset() { state_ = Idle{}; }

  // A recording is in progress (held or locked).
  bool isHeld() const { return !std::holds_alternative<Idle>(state_); }
  bool isLocked() const { return std::holds_alternative<Locked>(state_); }

  bool tapToLock;

 private:
  struct Idle {};
  struct Held { double since; };    // time of the key-down that started the recording
  struct Locked { double since; };  // the same press time, kept through the lock

  std::variant<Idle, Held, Locked> state_;
};

}  // namespace dorvik
