#pragma once

// The system's service that opens this application when the user logs in.

namespace platform {

enum class LoginItemState {
  notRegistered,     // the application does not open at login
  enabled,           // it opens at login
  requiresApproval,  // registered, but the user still has to allow it in the system's settings
  notFound,          // registered, but the system cannot find the application it names
};

class LoginItems {
 public:
  virtual ~LoginItems() = default;

  // Asked of the system anew on every call; never fails (what cannot be read counts as not
  // registered).
  virtual LoginItemState status() const = 0;
  // Make the application open at login. Throws a platform::Error when the system refuses.
  virtual void registerItem() = 0;
  // Stop it opening at login; nothing to do when it is not registered. Throws a
  // platform::Error when the system refuses.
  virtual void unregisterItem() = 0;
};

}  // namespace platform
