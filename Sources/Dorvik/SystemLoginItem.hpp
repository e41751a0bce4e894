#pragma once

#include <memory>

#include "DorvikCore/LoginItemService.hpp"
#include "Platform/LoginItems/LoginItems.hpp"

namespace dorvik {

// The application's login item over the system's login-item service. It keeps nothing of its
// own: every call asks the system.
class SystemLoginItem final : public LoginItemService {
 public:
  explicit SystemLoginItem(std::unique_ptr<platform::LoginItems> system) : system_(std::move(system)) {}

  // The login item of the running executable: an autostart entry named after the product.
  static SystemLoginItem mainApp();

  LoginItemStatus status() const override;
  // Both throw the system's error when it refuses.
  void registerItem() override { system_->registerItem(); }
  void unregister() override { system_->unregisterItem(); }

 private:
  std::unique_ptr<platform::LoginItems> system_;
};

}  // namespace dorvik
