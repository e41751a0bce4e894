#include "Dorvik/Qt/QtStatusItem.hpp"

#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>

#include <algorithm>
#include <vector>

#include "Dorvik/Qt/PlatformWords.hpp"
#include "Dorvik/Qt/StatusSymbols.hpp"
#include "Dorvik/ShellActions.hpp"
#include "Dorvik/StatusItemController.hpp"

namespace dorvik {

namespace {

QString text(const std::string& utf8) { return QString::fromStdString(utf8); }

// A title as a menu shows it: "&" would mark the next letter as the item's mnemonic.
QString menuTitle(const std::string& title) { return text(title).replace(QLatin1Char('&'), QStringLiteral("&&")); }

// Shows `item` in `action`: the application's texts in the desktop's words, a recent
// transcript as it was said.
void show(QAction& action, const StatusItemController::MenuItem& item) {
  const bool transcript = item.action == StatusItemController::Action::copyRecent;
  action.setText(menuTitle(transcript ? item.title : PlatformWords::present(item.title)));
  action.setEnabled(item.enabled);
  action.setVisible(!item.hidden);
  action.setToolTip(text(transcript ? item.toolTip : PlatformWords::present(item.toolTip)));
  action.setShortcut(item.keyEquivalent.empty() ? QKeySequence()
                                                 : QKeySequence(QStringLiteral("Ctrl+") + text(item.keyEquivalent)));
}

}  // namespace

QPoint QtStatusItem::menuPosition(const QRect& icon, const QSize& menu, const QRect& screen) {
  // Below the icon when the panel is at the top (or there is room), above it otherwise.
  const int below = icon.bottom() + 1;
  const int y = below + menu.height() <= screen.bottom() + 1 ? below : icon.top() - menu.height();
  // Its left edge under the icon's, but the whole menu on the screen.
  const int x = std::clamp(icon.left(), screen.left(), std::max(screen.left(), screen.right() + 1 - menu.width()));
  return {x, std::max(screen.top(), y)};
}

struct QtStatusItem::Widgets {
  Widgets(StatusItemController& controller, ShellActions& shellActions)
      : controller(controller), shellActions(shellActions) {}

  // Performs `item` as chosen now, through the shell's actions.
  void choose(const StatusItemController::MenuItem& item) {
    shellActions.perform([weak = controller.weak_from_this(), item] {
      if (const auto strong = weak.lock()) strong->perform(item);
    });
  }

  // The recent transcripts, built afresh each time the submenu opens.
  void rebuildRecent() {
    recent.clear();
    const auto& items = controller.recentMenu();
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (items[i].separator) {
        recent.addSeparator();
        continue;
      }
      auto* action = recent.addAction(QString());
      show(*action, items[i]);
      QObject::connect(action, &QAction::triggered, &recent, [this, i] {
        // The items as built when the submenu opened, so the chosen one is the one shown.
        if (i < controller.recentMenu().size()) choose(controller.recentMenu()[i]);
      });
    }
  }

  StatusItemController& controller;
  ShellActions& shellActions;
  QMenu recent;  // before the menu that holds it, so that it goes after
  QMenu menu;
  QSystemTrayIcon tray;
  std::vector<QAction*> actions;  // one per item of the controller's menu
};

QtStatusItem::QtStatusItem(StatusItemController& controller, ShellActions& actions)
    : widgets_(std::make_unique<Widgets>(controller, actions)) {
  auto& w = *widgets_;
  w.menu.setToolTipsVisible(true);
  w.recent.setToolTipsVisible(true);
  const auto& items = controller.menu();
  for (std::size_t i = 0; i < items.size(); ++i) {
    QAction* action = nullptr;
    if (items[i].separator) {
      action = w.menu.addSeparator();
    } else if (items[i].hasSubmenu) {
      action = w.menu.addMenu(&w.recent);
    } else {
      action = w.menu.addAction(QString());
      QObject::connect(action, &QAction::triggered, &w.menu, [&w, i] { w.choose(w.controller.menu()[i]); });
    }
    w.actions.push_back(action);
  }
  // Built at once, whatever is under way: the submenu opens now, and building it only reads.
  QObject::connect(&w.recent, &QMenu::aboutToShow, &w.recent, [&w] {
    w.controller.menuNeedsUpdate();
    w.rebuildRecent();
  });
  w.tray.setContextMenu(&w.menu);
  // A click on the icon opens the menu too, as a menu bar's item does: beside the icon, off
  // the panel, where the tray says where the icon is; else at the pointer.
  QObject::connect(&w.tray, &QSystemTrayIcon::activated, &w.menu, [&w](QSystemTrayIcon::ActivationReason reason) {
    if (reason != QSystemTrayIcon::Trigger) return;
    const QRect icon = w.tray.geometry();
    const auto* screen = QGuiApplication::screenAt(icon.center());
    if (icon.isEmpty() || !screen) return w.menu.popup(QCursor::pos());
    w.menu.popup(menuPosition(icon, w.menu.sizeHint(), screen->availableGeometry()));
  });
  update();
  w.tray.show();
}

QtStatusItem::~QtStatusItem() = default;

void QtStatusItem::update() {
  auto& w = *widgets_;
  const auto& items = w.controller.menu();
  for (std::size_t i = 0; i < items.size() && i < w.actions.size(); ++i) {
    if (!items[i].separator) show(*w.actions[i], items[i]);
  }
  // No image for a symbol without one.
  w.tray.setIcon(StatusSymbols::icon(w.controller.symbolName()).value_or(QIcon()));
  w.tray.setToolTip(text(PlatformWords::present(w.controller.toolTip())));
}

bool QtStatusItem::isTrayAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

QMenu& QtStatusItem::menu() { return widgets_->menu; }

QMenu& QtStatusItem::recentMenu() { return widgets_->recent; }

}  // namespace dorvik
