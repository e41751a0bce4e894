/*
 * An action runs at once only outside a platform wait with nothing held back; otherwise it queues
 * behind earlier posted ones.
 */
#include "Dorvik/ShellActions.hpp"

#include <utility>

#include "Platform/Concurrency/PlatformWait.hpp"

namespace dorvik {

void ShellActions::perform(std::function<void()> action) {
  if (!platform::PlatformWait::underWay() && *heldBack_ == 0) return action();
  ++*heldBack_;
  mainLoop_.post([heldBack = heldBack_, action = std::move(action)] {
    --*heldBack;
    action();
  });
}

}  // namespace dorvik
