#include "Platform/Pasteboard/Linux/QtServerTime.hpp"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "Platform/Concurrency/PlatformWait.hpp"

namespace platform {

namespace {

constexpr const char* kAtomName = "_DORVIK_SERVER_TIME";

xcb_atom_t internAtom(xcb_connection_t* connection) {
  auto* reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(kAtomName)), kAtomName), nullptr);
  if (!reply) return XCB_NONE;
  const auto atom = reply->atom;
  std::free(reply);
  return atom;
}

}  // namespace

// Watches Qt's X events for the property change it asked for; Qt still handles each one.
struct QtServerTime::State final : QAbstractNativeEventFilter {
  xcb_connection_t* connection = nullptr;
  xcb_window_t window = XCB_NONE;
  xcb_atom_t atom = XCB_NONE;
  bool answered = false;

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
    if (eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7F) != XCB_PROPERTY_NOTIFY) return false;
    const auto* notify = static_cast<const xcb_property_notify_event_t*>(message);
    if (notify->window == window && notify->atom == atom) answered = true;
    return false;
  }
};

QtServerTime::QtServerTime() : state_(std::make_unique<State>()) {
  const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
  if (!connection) return;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  const auto atom = internAtom(connection);
  if (!screen || atom == XCB_NONE) return;
  // Never mapped: it only receives the events of its own property changes.
  const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
  state_->window = xcb_generate_id(connection);
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, state_->window, screen->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
  state_->connection = connection;
  state_->atom = atom;
  QCoreApplication::instance()->installNativeEventFilter(state_.get());
}

QtServerTime::~QtServerTime() {
  // Qt's connection ends with the application.
  if (!state_->connection || !qGuiApp) return;
  QCoreApplication::instance()->removeNativeEventFilter(state_.get());
  xcb_destroy_window(state_->connection, state_->window);
  xcb_flush(state_->connection);
}

bool QtServerTime::catchUp(std::chrono::milliseconds timeout) {
  if (!state_->connection) return false;
  state_->answered = false;
  xcb_change_property(state_->connection, XCB_PROP_MODE_APPEND, state_->window, state_->atom, XCB_ATOM_STRING, 8, 0,
                      nullptr);
  xcb_flush(state_->connection);
  // The user's keys and clicks wait for the event loop, and the application's work that other
  // events would run waits for the end of this wait: here it would run in the middle of the
  // caller's work.
  const PlatformWait waiting;
  const auto flags = QEventLoop::ExcludeUserInputEvents | QEventLoop::X11ExcludeTimers;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    QCoreApplication::processEvents(flags);
    if (state_->answered) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace platform
