/*
 * Builds each shell view as its Qt widget for the given controller, and hands every one the same
 * shell actions this factory was made with, so all views' menus and controls run through them.
 */
#include "Dorvik/Qt/QtShellViews.hpp"

#include "Dorvik/Qt/QtPermissionsWindow.hpp"
#include "Dorvik/Qt/QtSettingsWindow.hpp"
#include "Dorvik/Qt/QtStatusItem.hpp"

namespace dorvik {

std::unique_ptr<ShellView> QtShellViews::makeStatusItem(StatusItemController& controller) {
  return std::make_unique<QtStatusItem>(controller, actions_);
}

std::unique_ptr<WindowView> QtShellViews::makePermissionsWindow(PermissionsWindowController& controller) {
  return std::make_unique<QtPermissionsWindow>(controller, actions_);
}

std::unique_ptr<WindowView> QtShellViews::makeSettingsWindow(SettingsWindowController& controller) {
  return std::make_unique<QtSettingsWindow>(controller, actions_);
}

}  // namespace dorvik
