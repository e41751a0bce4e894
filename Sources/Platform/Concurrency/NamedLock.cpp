/*
 * Each name maps to a shared Slot in a process-wide registry of weak pointers. A NamedLock keeps
 * its slot alive, waits on the slot's condition until held is false, then sets it; its destructor
 * clears held and wakes every waiter.
 */
#include "Platform/Concurrency/NamedLock.hpp"

#include <condition_variable>
#include <iterator>
#include <map>
#include <mutex>

#include "Platform/Concurrency/CancellationError.hpp"

namespace platform {

struct NamedLock::Slot {
  std::mutex lock;
  std::condition_variable_any released;
  bool held = false;
};

// The slot of each name, alive while someone holds or waits for it.
std::shared_ptr<NamedLock::Slot> NamedLock::slotFor(const std::string& name) {
  static std::mutex lock;
  static std::map<std::string, std::weak_ptr<NamedLock::Slot>> slots;
  const std::lock_guard guard(lock);
  // Expired entries are swept on each lookup, so the map does not keep names no longer in use.
  for (auto entry = slots.begin(); entry != slots.end();) {
    entry = entry->second.expired() ? slots.erase(entry) : std::next(entry);
  }
  auto& entry = slots[name];
  auto slot = entry.lock();
  if (!slot) {
    slot = std::make_shared<Slot>();
    entry = slot;
  }
  return slot;
}

NamedLock::NamedLock(const std::string& name, const CancellationToken& token) : slot_(slotFor(name)) {
  std::unique_lock guard(slot_->lock);
  waited_ = slot_->held;
  if (!slot_->released.wait(guard, token.stopToken(), [this] { return !slot_->held; })) throw CancellationError();
  slot_->held = true;
}

NamedLock::~NamedLock() {
  {
    const std::lock_guard guard(slot_->lock);
    slot_->held = false;
  }
  // Notifying after unlocking lets a woken waiter take the mutex at once.
  slot_->released.notify_all();
}

}  // namespace platform
