/*
 * Runs the push-to-talk state machine. handle dispatches on the pair (current state, event) with
 * std::visit over an overload set, updates state_ and returns the action for the controller. Every
 * path that ends a recording goes through finish, which returns to Idle.
 */
#include "DorvikCore/PushToTalk.hpp"

namespace dorvik {

namespace {

// Merges the lambdas into one callable, so overload resolution picks the handler for each (state,
// event) pair. The generic Idle lambda catches every event that no more specific handler matches.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;  // clang 14 has no aggregate deduction

}  // namespace

PTTAction PushToTalk::handle(const PTTEvent& event) {
  using E = PTTEvent;
  auto finish = [this](PTTAction action) {
    state_ = Idle{};
    return action;
  };
  return std::visit(
      Overloaded{
          [&](Idle, const E::KeyDown& e) {
            // The key-down time becomes `since`, the base for both the tap test and the duration
            // limits.
            state_ = Held{e.t};
            return PTTAction::start;
          },
          [](Idle, const auto&) { return PTTAction::none; },

          [](const Held&, const E::KeyDown&) { return PTTAction::none; },  // key auto-repeat
          [&](const Held& h, const E::KeyUp& e) {
            // E.g. a press at 10.0 released at 10.5 gives 0.5 >= minimumHold and stops; released
            // at 10.2 it is a tap, which either locks or cancels.
            if (e.t - h.since >= minimumHold) return finish(PTTAction::stop);
            if (tapToLock) {
              // Locked keeps the original press time, so maximumLocked counts from the press, not
              // from the release.
              state_ = Locked{h.since};
              return PTTAction::lock;
            }
            return finish(PTTAction::cancel);
          },
          [&](const Held& h, const E::Tick& e) {
            // Limits are enforced only on ticks: with a press at 0, the first tick at or after 60
            // stops the recording.
            return e.t - h.since >= maximumHold ? finish(PTTAction::stop) : PTTAction::none;
          },
          [&](const Held&, const E::Cancel&) { return finish(PTTAction::cancel); },

          [&](const Locked&, const E::KeyDown&) { return finish(PTTAction::stop); },
          [](const Locked&, const E::KeyUp&) { return PTTAction::none; },
          [&](const Locked& l, const E::Tick& e) {
            return e.t - l.since >= maximumLocked ? finish(PTTAction::stop) : PTTAction::none;
          },
          [&](const Locked&, const E::Cancel&) { return finish(PTTAction::cancel); },
      },
      state_, event.value());
}

// Cancels a locked recording as well, since isHeld covers both states; when idle it returns none
// and leaves the state unchanged.
PTTAction PushToTalk::cancelIfHeld() {
  if (!isHeld()) return PTTAction::none;
  state_ = Idle{};
  return PTTAction::cancel;
}

}  // namespace dorvik
