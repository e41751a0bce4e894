#pragma once

#include <memory>

#include "Dorvik/ShellView.hpp"

class QMenu;
class QPoint;
class QRect;
class QSize;

namespace dorvik {

class ShellActions;
class StatusItemController;

// The status item as an icon in the desktop's tray (the system tray, or a status notifier
// host) with its menu, which opens on either mouse button. Desktops without a tray show no
// icon; the item appears as soon as one starts.
//
// The chosen items run through the shell's actions. Needs the QApplication; main thread. The
// controller outlives its view.
class QtStatusItem final : public ShellView {
 public:
  QtStatusItem(StatusItemController& controller, ShellActions& actions);
  ~QtStatusItem() override;
  QtStatusItem(const QtStatusItem&) = delete;
  QtStatusItem& operator=(const QtStatusItem&) = delete;

  void update() override;

  // Whether the desktop has a tray to show the item in now.
  static bool isTrayAvailable();
  // Where the menu opens for a click on the icon at `icon`: beside it, off the panel, and all
  // of it on `screen`.
  static QPoint menuPosition(const QRect& icon, const QSize& menu, const QRect& screen);

  // The menus, for pictures of them.
  QMenu& menu();
  QMenu& recentMenu();

 private:
  struct Widgets;
  std::unique_ptr<Widgets> widgets_;
};

}  // namespace dorvik
