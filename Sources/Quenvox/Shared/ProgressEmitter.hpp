#pragma once

// Hands out a stream of progress fractions for a long-running operation, one session at a
// time: a session starts with 0.0, carries the reported values (limited to 0...1) and ends
// with 1.0 on success or with the error on failure. Safe to use from any thread.

#include <exception>
#include <mutex>
#include <optional>

#include "Quenvox/Shared/ThrowingStream.hpp"

namespace quenvox {

class ProgressEmitter {
 public:
  using Stream = ThrowingStream<double>;

  // The live session's stream, starting a session first when there is none.
  Stream ensureSession();
  // Sends the value, limited to 0...1, while a session is active; otherwise nothing.
  void report(double progress);
  // Sends 1.0 and ends the live session normally; nothing without a session.
  void finishSession();
  // Ends the live session with the error.
  void failSession(std::exception_ptr error);

 private:
  Stream startSession();  // with the lock held

  std::mutex lock_;
  std::optional<Stream::Continuation> continuation_;
  std::optional<Stream> streamStorage_;
  bool isActive_ = false;
};

}  // namespace quenvox
