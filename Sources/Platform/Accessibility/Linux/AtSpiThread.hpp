#pragma once

// The process's one thread on the accessibility bus (AT-SPI). libatspi is not thread-safe and
// delivers its events through a GLib main context, so every call into it runs on this thread,
// which runs a context of its own; other threads hand it work and wait for the answer. It
// also keeps the element that last took the keyboard focus, from the bus's focus events.

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>

#include "Platform/Core/Environment.hpp"

struct _AtspiAccessible;
struct _AtspiEvent;
struct _GMainContext;

namespace platform {

class AtSpiThread {
 public:
  // A reference to an accessible object; let go of on the thread.
  using Accessible = std::shared_ptr<_AtspiAccessible>;

  // The process's thread, started on the first call and kept until the process ends. Throws
  // AccessibilityBusError when `env` names no session bus or the accessibility registry
  // cannot be reached (a failed start is not tried again).
  static AtSpiThread& shared(const Environment& env);

  // Runs `work` on the thread and answers its result; nothing when no answer has come within
  // `limit`. `work` must own what it uses: it may still run after this returned.
  template <class T>
  std::optional<T> perform(std::function<T()> work, std::chrono::milliseconds limit) {
    auto task = std::make_shared<std::packaged_task<T()>>(std::move(work));
    auto answer = task->get_future();
    post([task] { (*task)(); });
    if (answer.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return answer.get();
  }

  // On the thread only, from here on.

  // Takes over a reference the library handed out.
  Accessible adopt(_AtspiAccessible* accessible);
  // The element that last gained the keyboard focus; null when none did, or it lost it.
  Accessible lastFocused() const { return focused_; }
  // How long a call into another application may wait for it.
  void setTimeout(std::chrono::milliseconds timeout);

 private:
  AtSpiThread() = default;
  void post(std::function<void()> work);
  static void focusChanged(::_AtspiEvent* event, void* thread);

  ::_GMainContext* context_ = nullptr;
  Accessible focused_;
  std::chrono::milliseconds timeout_{-1};
};

}  // namespace platform
