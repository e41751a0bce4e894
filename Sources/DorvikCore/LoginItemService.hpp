#pragma once

namespace dorvik {

enum class LoginItemStatus {
  off,            // not registered
  on,             // registered and enabled
  needsApproval,  // registered, waiting for the user's approval in the system settings
  notFound,       // the system cannot find the application for its login item
};

// The system's login item of this application.
class LoginItemService {
 public:
  virtual ~LoginItemService() = default;

  virtual LoginItemStatus status() const = 0;
  // Adds the application as a login item; throws an error carrying the system's reason.
  virtual void registerItem() = 0;
  // Removes it; throws an error carrying the system's reason.
  virtual void unregister() = 0;
};

}  // namespace dorvik
