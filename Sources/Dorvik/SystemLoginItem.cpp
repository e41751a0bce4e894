/*
 * Describes the running program to the autostart service and maps that service's states onto the
 * application's login-item status. The executable path is read from /proc when the item is made.
 */
#include "Dorvik/SystemLoginItem.hpp"

#include <filesystem>
#include <system_error>

#include "DorvikCore/Product.hpp"
#include "Platform/LoginItems/AutostartLoginItems.hpp"

namespace dorvik {

SystemLoginItem SystemLoginItem::mainApp() {
  std::error_code error;
  // With an error_code, read_symlink reports failure through it instead of throwing.
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  // Without /proc the entry names no program, and its status reads as not found.
  if (error) executable.clear();
  platform::AutostartLoginItems::Application application{"dorvik", std::string(Product::name), executable};
  return SystemLoginItem(std::make_unique<platform::AutostartLoginItems>(std::move(application)));
}

LoginItemStatus SystemLoginItem::status() const {
  switch (system_->status()) {
    case platform::LoginItemState::enabled:
      return LoginItemStatus::on;
    case platform::LoginItemState::requiresApproval:
      return LoginItemStatus::needsApproval;
    case platform::LoginItemState::notFound:
      return LoginItemStatus::notFound;
    case platform::LoginItemState::notRegistered:
      // An item that is not registered reads as off.
      break;
  }
  return LoginItemStatus::off;
}

}  // namespace dorvik
