#include "Platform/X11/XConnection.hpp"

#include <X11/Xlib.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "Platform/X11/X11Error.hpp"

namespace platform {

namespace {

// Xlib's error handlers are process-wide, and other libraries in the process (Qt) install
// their own, one of which ends the process when any server goes away. So the handlers here
// are installed again before every use of a connection; they serve this file's connections
// and hand other displays' errors to the handlers that were there before.
std::mutex handlersMutex;  // guards the fields below
std::map<Display*, std::vector<XRequestError>*> connections;  // ours, with the errors being collected, if any
XErrorHandler otherErrorHandler = nullptr;
XIOErrorHandler otherIOErrorHandler = nullptr;

int collectError(Display* display, XErrorEvent* event) {
  XErrorHandler other;
  {
    std::lock_guard lock(handlersMutex);
    if (const auto found = connections.find(display); found != connections.end()) {
      if (found->second) found->second->push_back({event->error_code, event->request_code});
      return 0;
    }
    other = otherErrorHandler;
  }
  return other ? other(display, event) : 0;
}

// For this file's connections Xlib calls the per-connection exit handler next; saying
// nothing here keeps a lost server from printing Xlib's fatal message.
int quietIOError(Display* display) {
  XIOErrorHandler other;
  {
    std::lock_guard lock(handlersMutex);
    if (connections.contains(display)) return 0;
    other = otherIOErrorHandler;
  }
  return other ? other(display) : 0;
}

void installHandlers() {
  std::lock_guard lock(handlersMutex);
  if (const auto previous = XSetErrorHandler(collectError); previous != collectError) otherErrorHandler = previous;
  if (const auto previous = XSetIOErrorHandler(quietIOError); previous != quietIOError) otherIOErrorHandler = previous;
}

}  // namespace

XConnection::XConnection(const std::string& name) : name_(name) {
  installHandlers();
  if (name.empty() || !(display_ = XOpenDisplay(name.c_str()))) throw X11Error::cannotOpen(name);
  // In place of exit(), which Xlib calls when the server goes away.
  XSetIOErrorExitHandler(display_, onLost, this);
  std::lock_guard lock(handlersMutex);
  connections[display_] = nullptr;
}

XConnection::~XConnection() {
  {
    std::lock_guard lock(handlersMutex);
    connections.erase(display_);
  }
  if (lost_) {
    // Xlib cannot close a display whose server went away (it waits for ever on its own
    // lock): give up the socket and leave the little that is left of the display.
    close(ConnectionNumber(display_));
  } else {
    XCloseDisplay(display_);
  }
}

_XDisplay* XConnection::display() const {
  installHandlers();
  return display_;
}

void XConnection::onLost(Display*, void* connection) { static_cast<XConnection*>(connection)->lost_ = true; }

std::optional<std::vector<XRequestError>> XConnection::collectErrors(const std::function<void()>& requests) {
  if (lost_) return std::nullopt;
  std::vector<XRequestError> errors;
  XSync(display(), False);  // errors of earlier requests are not this caller's
  {
    std::lock_guard lock(handlersMutex);
    connections[display_] = &errors;
  }
  requests();
  XSync(display(), False);
  {
    std::lock_guard lock(handlersMutex);
    connections[display_] = nullptr;
  }
  if (lost_) return std::nullopt;
  return errors;
}

void XConnection::sync() {
  if (!lost_) XSync(display(), False);
}

}  // namespace platform
