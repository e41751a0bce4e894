#include "Platform/X11/XConnection.hpp"

#include <X11/Xlib.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "Platform/X11/X11Error.hpp"

namespace platform {

namespace {

// Xlib's error handlers are process-wide: one handler serves every connection and hands an
// error to the connection that is collecting errors, if any.
std::mutex collectorsMutex;
std::map<Display*, std::vector<XRequestError>*> collectors;

int collectError(Display* display, XErrorEvent* event) {
  std::lock_guard lock(collectorsMutex);
  if (const auto found = collectors.find(display); found != collectors.end()) {
    found->second->push_back({event->error_code, event->request_code});
  }
  return 0;
}

// Xlib calls this before the per-connection exit handler; saying nothing here keeps a lost
// server from printing Xlib's fatal message.
int quietIOError(Display*) { return 0; }

void installHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    XSetErrorHandler(collectError);
    XSetIOErrorHandler(quietIOError);
  });
}

}  // namespace

XConnection::XConnection(const std::string& name) : name_(name) {
  installHandlers();
  if (name.empty() || !(display_ = XOpenDisplay(name.c_str()))) throw X11Error::cannotOpen(name);
  // In place of exit(), which Xlib calls when the server goes away.
  XSetIOErrorExitHandler(display_, onLost, this);
}

XConnection::~XConnection() {
  {
    std::lock_guard lock(collectorsMutex);
    collectors.erase(display_);
  }
  if (lost_) {
    // Xlib cannot close a display whose server went away (it waits for ever on its own
    // lock): give up the socket and leave the little that is left of the display.
    close(ConnectionNumber(display_));
  } else {
    XCloseDisplay(display_);
  }
}

void XConnection::onLost(Display*, void* connection) { static_cast<XConnection*>(connection)->lost_ = true; }

std::optional<std::vector<XRequestError>> XConnection::collectErrors(const std::function<void()>& requests) {
  if (lost_) return std::nullopt;
  std::vector<XRequestError> errors;
  XSync(display_, False);  // errors of earlier requests are not this caller's
  {
    std::lock_guard lock(collectorsMutex);
    collectors[display_] = &errors;
  }
  requests();
  XSync(display_, False);
  {
    std::lock_guard lock(collectorsMutex);
    collectors.erase(display_);
  }
  if (lost_) return std::nullopt;
  return errors;
}

void XConnection::sync() {
  if (!lost_) XSync(display_, False);
}

}  // namespace platform
