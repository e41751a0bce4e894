/*
 * Counts nested waits in a plain global, which holds only with main-thread use, and notifies
 * subscribers when the count returns to zero.
 */
#include "Platform/Concurrency/PlatformWait.hpp"

#include <memory>
#include <utility>

#include "Platform/Core/Listeners.hpp"

namespace platform {

namespace {

enum class WaitEvent { ended };

int depth = 0;

const std::shared_ptr<Listeners<WaitEvent>>& listeners() {
  static const auto all = Listeners<WaitEvent>::make();
  return all;
}

}  // namespace

PlatformWait::PlatformWait() { ++depth; }

PlatformWait::~PlatformWait() {
  // Only the outermost destructor, taking depth from 1 to 0, notifies.
  if (--depth == 0) listeners()->notify(WaitEvent::ended);
}

bool PlatformWait::underWay() { return depth > 0; }

Subscription PlatformWait::onEnd(std::function<void()> ended) {
  return listeners()->add(WaitEvent::ended, std::move(ended));
}

}  // namespace platform
