#pragma once

// A connection to a PulseAudio server (or PipeWire's pulse server) with its own event-loop
// thread. Callbacks of the library run on that thread with the loop's lock held; every other
// use of the connection holds the lock (Lock) and waits for its answers (wait()).

#include <chrono>
#include <functional>
#include <optional>
#include <string>

struct pa_context;
struct pa_operation;
struct pa_threaded_mainloop;

namespace platform {

class PulseConnection {
 public:
  // Connects to `server` (as PULSE_SERVER spells it; nothing: the server the environment and
  // the client configuration name) within `timeout`. Throws AudioError (serverUnavailable).
  PulseConnection(const std::optional<std::string>& server, const std::string& clientName,
                  std::chrono::milliseconds timeout);
  ~PulseConnection();
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  // Holds the loop's lock; callbacks do not run meanwhile. Never on the loop's own thread.
  class Lock {
   public:
    explicit Lock(const PulseConnection& connection);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

  pa_context* context() const { return context_; }
  // Whether the server still answers. With the lock held.
  bool isConnected() const;
  // The last error of the connection, for people. With the lock held.
  std::string lastError() const;

  // Waits, with the lock held, until `operation` has run its callback (or the connection
  // failed), then releases it. False when the operation did not complete.
  bool wait(pa_operation* operation) const;
  // Waits, with the lock held, for the next signal() or `timeout`.
  void waitForSignal(std::chrono::milliseconds timeout) const;
  // Wakes whoever waits; from a callback.
  void signal() const;
  // A completion callback for operations that answer only success, with the connection as
  // its data: it wakes whoever waits.
  static void signalDone(pa_context* context, int success, void* connection);

  // Called on the loop's thread, with the lock held, once the server has gone away.
  void setOnLost(std::function<void()> onLost);

 private:
  static void stateChanged(pa_context* context, void* connection);

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool ready_ = false;
  std::function<void()> onLost_;
};

}  // namespace platform
