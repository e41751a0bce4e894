/*
 * Owns a threaded PulseAudio main loop and a context connected to a server. The constructor starts
 * the loop and, with its lock held, waits for the context to become ready or to fail within the
 * time-out; any failure tears down the loop and context and throws. Callers then hold a Lock,
 * issue operations, and block in wait() or waitForSignal(), which sleep until a library callback
 * calls signal(). The context's state callback wakes waiters and, once the connection has been
 * ready, reports a lost server through onLost_.
 */
#include "Platform/Audio/Linux/PulseConnection.hpp"

#include <pulse/pulseaudio.h>

#include "Platform/Audio/AudioError.hpp"

namespace platform {

PulseConnection::PulseConnection(const std::optional<std::string>& server, const std::string& clientName,
                                 std::chrono::milliseconds timeout) {
  loop_ = pa_threaded_mainloop_new();
  if (!loop_) throw AudioError::serverUnavailable("no event loop");
  context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), clientName.c_str());
  if (!context_) {
    // Freed by hand here, since the destructor does not run when a constructor throws.
    pa_threaded_mainloop_free(loop_);
    throw AudioError::serverUnavailable("no context");
  }
  pa_context_set_state_callback(context_, stateChanged, this);
  std::string failure;
  // NOAUTOSPAWN means a server that is not running is not started for this client; a failure to
  // connect or to start the loop is read from the context's error.
  if (pa_context_connect(context_, server ? server->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
      pa_threaded_mainloop_start(loop_) < 0) {
    failure = pa_strerror(pa_context_errno(context_));
  } else {
    // Locked so that the state callback cannot signal between the state check and the wait.
    Lock lock(*this);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto state = pa_context_get_state(context_);
      if (state == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(state)) {
        failure = pa_strerror(pa_context_errno(context_));
        break;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= std::chrono::milliseconds::zero()) {
        // Example: a 2000 ms time-out with no progress gives "no answer within 2000 ms".
        failure = "no answer within " + std::to_string(timeout.count()) + " ms";
        break;
      }
      waitForSignal(left);
    }
    // ready_ gates onLost_: a failure while still connecting throws instead of being reported as a
    // loss.
    ready_ = failure.empty();
  }
  if (!failure.empty()) {
    pa_threaded_mainloop_stop(loop_);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    pa_threaded_mainloop_free(loop_);
    throw AudioError::serverUnavailable(failure);
  }
}

PulseConnection::~PulseConnection() {
  {
    Lock lock(*this);
    // Detached under the lock so the state callback no longer reaches this object; the loop is
    // stopped only after the lock is released.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
  }
  pa_threaded_mainloop_stop(loop_);
  pa_context_unref(context_);
  pa_threaded_mainloop_free(loop_);
}

PulseConnection::Lock::Lock(const PulseConnection& connection) : loop_(connection.loop_) {
  pa_threaded_mainloop_lock(loop_);
}

PulseConnection::Lock::~Lock() { pa_threaded_mainloop_unlock(loop_); }

bool PulseConnection::isConnected() const { return pa_context_get_state(context_) == PA_CONTEXT_READY; }

std::string PulseConnection::lastError() const { return pa_strerror(pa_context_errno(context_)); }

bool PulseConnection::wait(pa_operation* operation) const {
  if (!operation) return false;
  // Also stops when the context drops, since an operation that never completes would otherwise
  // wait forever; pa_threaded_mainloop_wait releases the lock while it sleeps.
  while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING && isConnected()) {
    pa_threaded_mainloop_wait(loop_);
  }
  // A cancelled operation, or one cut short by a lost connection, counts as not done.
  const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
  pa_operation_unref(operation);
  return done;
}

void PulseConnection::waitForSignal(std::chrono::milliseconds timeout) const {
  // The loop's wait has no time-out: a timer event on the loop signals instead.
  auto* api = pa_threaded_mainloop_get_api(loop_);
  timeval when;
  // Example: a 300 ms time-out sets a timer for 300 ms from now. Any other signal that comes
  // earlier also ends the wait, so callers recheck their deadline.
  pa_timeval_add(pa_gettimeofday(&when), static_cast<pa_usec_t>(timeout.count()) * PA_USEC_PER_MSEC);
  auto* event = api->time_new(
      api, &when,
      [](pa_mainloop_api*, pa_time_event*, const timeval*, void* connection) {
        static_cast<const PulseConnection*>(connection)->signal();
      },
      const_cast<PulseConnection*>(this));
  pa_threaded_mainloop_wait(loop_);
  // The timer is freed whether it fired or not, so it cannot signal a later wait.
  api->time_free(event);
}

// The 0 means the signaller does not wait for a waiter to take the signal.
void PulseConnection::signal() const { pa_threaded_mainloop_signal(loop_, 0); }

void PulseConnection::signalDone(pa_context*, int, void* connection) {
  static_cast<const PulseConnection*>(connection)->signal();
}

void PulseConnection::setOnLost(std::function<void()> onLost) { onLost_ = std::move(onLost); }

void PulseConnection::stateChanged(pa_context* context, void* data) {
  auto* connection = static_cast<PulseConnection*>(data);
  const auto state = pa_context_get_state(context);
  // A loss is reported only for a connection that had become ready, and the signal that follows
  // lets waiting loops see the failed state.
  if (connection->ready_ && !PA_CONTEXT_IS_GOOD(state) && connection->onLost_) connection->onLost_();
  connection->signal();
}

}  // namespace platform
