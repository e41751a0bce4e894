#pragma once

namespace dorvik {

// What the controller does after a push-to-talk event.
enum class PTTAction {
  none,
  start,   // begin recording
  stop,    // end recording and transcribe
  cancel,  // end recording and discard it
  lock,    // keep recording hands-free until the next press
};

}  // namespace dorvik
