/*
 * Work waits in a deque under a mutex. take() removes one item from either end under the lock, and
 * the run methods call it outside the lock, so running work may submit more without blocking.
 * runAll() ends only when a take finds the deque empty.
 */
#include "Support/ManualWorkQueue.hpp"

#include <utility>

namespace testsupport {

void ManualWorkQueue::submit(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  waiting_.push_back(std::move(work));
}

std::size_t ManualWorkQueue::pending() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

std::function<void()> ManualWorkQueue::take(bool newest) {
  std::lock_guard lock(mutex_);
  if (waiting_.empty()) return nullptr;
  std::function<void()> work;
  if (newest) {
    work = std::move(waiting_.back());
    waiting_.pop_back();
  } else {
    work = std::move(waiting_.front());
    waiting_.pop_front();
  }
  return work;
}

bool ManualWorkQueue::runNext() {
  auto work = take(false);
  if (!work) return false;
  work();
  return true;
}

bool ManualWorkQueue::runLast() {
  auto work = take(true);
  if (!work) return false;
  work();
  return true;
}

std::size_t ManualWorkQueue::runAll() {
  std::size_t ran = 0;
  while (runNext()) ++ran;
  return ran;
}

}  // namespace testsupport
