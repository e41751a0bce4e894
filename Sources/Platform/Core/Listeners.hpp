#pragma once

// Listeners of a facility's events, added and removed from any thread: each stays until its
// subscription is cancelled or goes, and a listener list that has gone first is left alone.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "Platform/Core/Subscription.hpp"

namespace platform {

template <class Event>
class Listeners : public std::enable_shared_from_this<Listeners<Event>> {
 public:
  static std::shared_ptr<Listeners> make() { return std::shared_ptr<Listeners>(new Listeners); }

  Subscription add(Event event, std::function<void()> listener) {
    std::lock_guard lock(mutex_);
    const auto key = next_++;
    listeners_.emplace(key, std::pair(event, std::move(listener)));
    return Subscription([weak = this->weak_from_this(), key] {
      if (const auto listeners = weak.lock()) {
        std::lock_guard lock(listeners->mutex_);
        listeners->listeners_.erase(key);
      }
    });
  }

  // Calls the listeners of `event` there are now, in the order they were added, on the
  // calling thread and outside the lock (so a listener may add or cancel listeners).
  void notify(Event event) const {
    std::vector<std::function<void()>> due;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [key, entry] : listeners_) {
        if (entry.first == event) due.push_back(entry.second);
      }
    }
    for (const auto& listener : due) listener();
  }

 private:
  Listeners() = default;

  mutable std::mutex mutex_;
  std::map<std::uint64_t, std::pair<Event, std::function<void()>>> listeners_;
  std::uint64_t next_ = 1;
};

}  // namespace platform
