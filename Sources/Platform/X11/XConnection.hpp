#pragma once

// One connection to an X server, used by one thread at a time. Neither an X error nor a server
// that goes away ends the process, as Xlib's own handlers (and Qt's) would: errors are
// collected per connection where a caller asks for them (and otherwise dropped), and a lost
// server marks the connection lost, after which every call on it fails quietly.

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay;

namespace platform {

// An X error: its code (BadAccess, BadValue, ...) and the request that caused it.
struct XRequestError {
  int errorCode = 0;
  int requestCode = 0;

  bool operator==(const XRequestError&) const = default;
};

class XConnection {
 public:
  // Opens the display `name` (as DISPLAY spells it). Throws X11Error (cannotOpen).
  explicit XConnection(const std::string& name);
  ~XConnection();
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  // The display, for the requests of the caller's one thread. Makes sure first that the
  // handlers of this connection's errors are in place (another library may have replaced
  // them since).
  _XDisplay* display() const;
  const std::string& name() const { return name_; }
  // The server went away; nothing on this connection works any more.
  bool isLost() const { return lost_; }

  // Makes the requests, waits until the server has handled them and answers the errors they
  // caused, in order; nothing when the connection is lost. Errors are reported by the server
  // asynchronously, so this is the only way to learn whether a request such as a key grab was
  // granted.
  std::optional<std::vector<XRequestError>> collectErrors(const std::function<void()>& requests);
  // Waits until the server has handled every request made so far.
  void sync();

 private:
  static void onLost(_XDisplay* display, void* connection);

  std::string name_;
  _XDisplay* display_ = nullptr;
  std::atomic<bool> lost_ = false;
};

}  // namespace platform
