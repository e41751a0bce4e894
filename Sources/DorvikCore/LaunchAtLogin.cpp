/*
 * Maps the login item's status to what the switch shows, and changes the registration through a
 * LoginItemService, turning the failures it throws into a note for the switch.
 */
#include "DorvikCore/LaunchAtLogin.hpp"

#include <exception>

#include "Platform/Core/Error.hpp"

namespace dorvik::LaunchAtLogin {

LaunchAtLoginState state(LoginItemStatus status) {
  switch (status) {
    case LoginItemStatus::on:
      return {true, std::nullopt, false};
    case LoginItemStatus::needsApproval:
      // Awaiting approval counts as on, since the item is registered, and offers the button to the
      // system settings.
      return {true, "Waiting for your approval in System Settings \u203A General \u203A Login Items.", true};
    case LoginItemStatus::notFound:
      return {false, "macOS can't find this copy of Dorvik. Move it to the Applications folder, then try again.",
              false};
    case LoginItemStatus::off:
      break;
  }
  // Reached for `off` and for any value outside the listed enumerators.
  return {false, std::nullopt, false};
}

std::optional<std::string> set(bool on, LoginItemService& service) {
  const LoginItemStatus status = service.status();
  const bool registered = status == LoginItemStatus::on || status == LoginItemStatus::needsApproval;
  // Registration is judged just as in state(), so asking to turn on an item still awaiting
  // approval does nothing.
  if (on == registered) return std::nullopt;
  try {
    if (on)
      service.registerItem();
    else
      service.unregister();
  } catch (const platform::Error& error) {
    // Exceptions of any other type are not caught and reach the caller.
    return "Couldn't change this: " + error.localizedDescription();
  } catch (const std::exception& error) {
    return std::string("Couldn't change this: ") + error.what();
  }
  return std::nullopt;
}

}  // namespace dorvik::LaunchAtLogin
