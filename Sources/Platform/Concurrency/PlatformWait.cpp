#include "Platform/Concurrency/PlatformWait.hpp"

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace platform {

namespace {

struct Waits {
  int depth = 0;
  std::map<std::uint64_t, std::function<void()>> listeners;
  std::uint64_t next = 1;
};

Waits& waits() {
  static Waits state;
  return state;
}

}  // namespace

PlatformWait::PlatformWait() { ++waits().depth; }

PlatformWait::~PlatformWait() {
  auto& state = waits();
  if (--state.depth > 0) return;
  // A listener may subscribe or cancel while it is told.
  std::vector<std::function<void()>> due;
  for (const auto& [key, listener] : state.listeners) due.push_back(listener);
  for (const auto& listener : due) listener();
}

bool PlatformWait::underWay() { return waits().depth > 0; }

Subscription PlatformWait::onEnd(std::function<void()> ended) {
  auto& state = waits();
  const auto key = state.next++;
  state.listeners.emplace(key, std::move(ended));
  return Subscription([key] { waits().listeners.erase(key); });
}

}  // namespace platform
