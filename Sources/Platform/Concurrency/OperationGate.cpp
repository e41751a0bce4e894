#include "Platform/Concurrency/OperationGate.hpp"

#include "Platform/Concurrency/CancellationError.hpp"

namespace platform {

OperationGate::Pass OperationGate::enter(const CancellationToken& token) {
  token.throwIfCancelled();
  std::unique_lock guard(lock_);
  if (!opened_.wait(guard, token.stopToken(), [this] { return !busy_; })) throw CancellationError();
  busy_ = true;
  return Pass(this);
}

void OperationGate::leave() {
  {
    std::lock_guard guard(lock_);
    busy_ = false;
  }
  opened_.notify_all();  // a woken waiter may be one whose wait was just cancelled
}

}  // namespace platform
