/*
 * Runs one progress session at a time under lock_. ensureSession creates the stream, stores its
 * continuation and sends 0.0. report forwards clamped values while isActive_ is set, and
 * finishSession or failSession ends the stream and clears all three fields.
 */
#include "Quenvox/Shared/ProgressEmitter.hpp"


namespace quenvox {

ProgressEmitter::Stream ProgressEmitter::startSession() {
  // A live session is reused, so a second caller shares the same stream and no second 0.0 is sent.
  if (streamStorage_) return *streamStorage_;
  auto [stream, continuation] = Stream::make();
  streamStorage_ = stream;
  continuation_ = continuation;
  isActive_ = true;
  continuation.yield(0.0);
  return stream;
}

ProgressEmitter::Stream ProgressEmitter::ensureSession() {
  std::lock_guard guard(lock_);
  if (streamStorage_) return *streamStorage_;
  return startSession();
}

void ProgressEmitter::report(double progress) {
  std::lock_guard guard(lock_);
  if (!isActive_ || !continuation_) return;
  // At or below 0 (and NaN) gives 0; above 1 gives 1.
  const double value = !(progress > 0) ? 0.0 : progress > 1 ? 1.0 : progress;
  continuation_->yield(value);
}

void ProgressEmitter::finishSession() {
  std::lock_guard guard(lock_);
  if (!isActive_) return;
  if (continuation_) {
    continuation_->yield(1.0);
    continuation_->finish();
  }
  // Clearing the stored stream lets the next ensureSession start a fresh session with its own 0.0.
  continuation_.reset();
  streamStorage_.reset();
  isActive_ = false;
}

void ProgressEmitter::failSession(std::exception_ptr error) {
  std::lock_guard guard(lock_);
  // Unlike finishSession, no 1.0 is sent before the error, and it runs even when no session is
  // active.
  if (continuation_) continuation_->finish(std::move(error));
  continuation_.reset();
  streamStorage_.reset();
  isActive_ = false;
}

}  // namespace quenvox
