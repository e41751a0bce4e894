/*
 * Runs the one thread that talks to the accessibility bus. shared() starts it once per process;
 * the thread initialises the library, checks that the registry answers, and then runs its own main
 * loop. Other threads hand it work through post(). It tracks the focused element from bus focus
 * events, and adopt() wraps library objects so that their release is posted back to this thread.
 */
#include "Platform/Accessibility/Linux/AtSpiThread.hpp"

#include <atspi/atspi.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "Platform/Accessibility/Linux/AccessibilityBusError.hpp"

namespace platform {

namespace {

// Whether a session bus is named. Without one libdbus would try to start a private bus of
// its own for the display, which outlives this process.
bool sessionBusNamed(const Environment& env) {
  // A non-empty address is enough. Otherwise the socket "bus" under the runtime directory counts,
  // and filesystem errors count as no bus instead of throwing.
  if (const auto address = env("DBUS_SESSION_BUS_ADDRESS"); address && !address->empty()) return true;
  const auto runtime = env("XDG_RUNTIME_DIR");
  std::error_code error;
  return runtime && std::filesystem::is_socket(std::filesystem::path(*runtime) / "bus", error);
}

}  // namespace

// The session-bus check runs on every call, before the lock. A start failure is remembered, so
// later calls throw the same reason without trying again; a success returns the same thread every
// time.
AtSpiThread& AtSpiThread::shared(const Environment& env) {
  static std::mutex mutex;
  static AtSpiThread* thread = nullptr;
  static std::optional<std::string> failure;
  if (!sessionBusNamed(env)) throw AccessibilityBusError("no session bus is set (DBUS_SESSION_BUS_ADDRESS)");
  std::lock_guard lock(mutex);
  if (thread) return *thread;
  if (failure) throw AccessibilityBusError(*failure);

  // Never deleted: the library's state is the process's, and so is this thread.
  auto* started = new AtSpiThread;
  // The new thread reports through this promise and does not touch it after set_value, so the
  // thread can outlive this frame.
  std::promise<std::optional<std::string>> ready;
  auto result = ready.get_future();
  std::thread([started, &ready] {
    auto* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    // Results of 0 and 1 let the start go on; any larger result is a failure.
    if (atspi_init() > 1) {
      ready.set_value("the accessibility library cannot start");
      return;
    }
    GError* error = nullptr;
    // Asking the desktop for its child count is a round trip to the registry, so an error here
    // means that no registry answers.
    auto* desktop = atspi_get_desktop(0);
    atspi_accessible_get_child_count(desktop, &error);
    g_object_unref(desktop);
    if (error) {
      ready.set_value(std::string("the registry does not answer: ") + error->message);
      g_error_free(error);
      return;
    }
    // The library and this object then use the new context, so events and posted work are
    // dispatched by this thread's loop.
    atspi_set_main_context(context);
    started->context_ = context;
    auto* listener = atspi_event_listener_new(focusChanged, started, nullptr);
    // Both the focused-state change and the focus event feed focusChanged().
    for (const char* event : {"object:state-changed:focused", "focus:"}) {
      atspi_event_listener_register(listener, event, nullptr);
    }
    ready.set_value(std::nullopt);
    g_main_loop_run(g_main_loop_new(context, FALSE));
  }).detach();

  // Blocks until the thread reports. On failure the thread has already returned, so the object can
  // be deleted here.
  if (auto why = result.get()) {
    failure = std::move(why);
    delete started;
    throw AccessibilityBusError(*failure);
  }
  thread = started;
  return *thread;
}

// The work is moved to the heap; the loop runs it once on the bus thread, and the destroy callback
// deletes it afterwards.
void AtSpiThread::post(std::function<void()> work) {
  auto* heap = new std::function<void()>(std::move(work));
  g_main_context_invoke_full(
      context_, G_PRIORITY_DEFAULT,
      [](gpointer data) {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// A null object yields an empty handle. Its release is posted to the bus thread, so the handle may
// be dropped on any thread.
AtSpiThread::Accessible AtSpiThread::adopt(_AtspiAccessible* accessible) {
  if (!accessible) return nullptr;
  return Accessible(accessible, [this](_AtspiAccessible* object) { post([object] { g_object_unref(object); }); });
}

void AtSpiThread::setTimeout(std::chrono::milliseconds timeout) {
  // Skips the library call when the time-out has not changed, which is the usual case when call()
  // keeps passing the same value.
  if (timeout == timeout_) return;
  timeout_ = timeout;
  // The same limit for applications that have only just started.
  atspi_set_timeout(static_cast<gint>(timeout.count()), static_cast<gint>(timeout.count()));
}

void AtSpiThread::focusChanged(AtspiEvent* event, void* data) {
  auto* thread = static_cast<AtSpiThread*>(data);
  // A state change gains focus when detail1 is non-zero, and a "focus:" event always does. A loss
  // of focus clears focused_ only when it names the element held, so a late loss event from the
  // previous element leaves the new one in place.
  const bool gained = event->detail1 != 0 || g_str_has_prefix(event->type, "focus:");
  if (gained && event->source) {
    // The adopted handle releases the extra reference taken here.
    thread->focused_ = thread->adopt(static_cast<AtspiAccessible*>(g_object_ref(event->source)));
  } else if (thread->focused_ && thread->focused_.get() == event->source) {
    thread->focused_.reset();
  }
  g_boxed_free(ATSPI_TYPE_EVENT, event);
}

}  // namespace platform
