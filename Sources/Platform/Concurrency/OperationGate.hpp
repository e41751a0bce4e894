#pragma once

// Lets one operation at a time through, in the order the waiters happen to wake. A caller
// waiting its turn can be cancelled: the wait then ends with CancellationError and the caller
// never enters.
//
//   const auto pass = gate.enter(token);  // held until `pass` goes away

#include <condition_variable>
#include <mutex>

#include "Platform/Concurrency/CancellationToken.hpp"

namespace platform {

class OperationGate {
 public:
  // Holds the gate until destroyed (or moved from).
  class Pass {
   public:
    Pass(Pass&& other) noexcept : gate_(other.gate_) { other.gate_ = nullptr; }
    Pass& operator=(Pass&&) = delete;
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    ~Pass() {
      if (gate_) gate_->leave();
    }

   private:
    friend class OperationGate;
    explicit Pass(OperationGate* gate) : gate_(gate) {}
    OperationGate* gate_;
  };

  OperationGate() = default;
  OperationGate(const OperationGate&) = delete;
  OperationGate& operator=(const OperationGate&) = delete;

  // Waits until no other pass is held. Throws CancellationError when `token` is cancelled
  // before the gate opens (also when it was cancelled already).
  Pass enter(const CancellationToken& token = {});

 private:
  void leave();

  std::mutex lock_;
  std::condition_variable_any opened_;
  bool busy_ = false;
};

}  // namespace platform
