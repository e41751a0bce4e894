/*
 * Draws a PermissionsWindowController as a Qt dialog. The constructor lays out the introduction,
 * the two permission rows and the Check Again and Done buttons, and wires each button to a
 * controller method. update() copies the controller's rows and the Done state into the widgets and
 * resizes the dialog. show(), close() and isVisible() centre, close and report the dialog. Every
 * text passes through PlatformWords::present before it is shown.
 */
#include "Dorvik/Qt/QtPermissionsWindow.hpp"

#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

#include "Dorvik/PermissionsWindowController.hpp"
#include "Dorvik/Qt/PlatformWords.hpp"
#include "Dorvik/ShellActions.hpp"

namespace dorvik {

namespace {

// Every text of the window is the application's own, shown in the desktop's words.
QString text(const std::string& utf8) { return QString::fromStdString(PlatformWords::present(utf8)); }

// Plain text keeps an application text containing "<" from being read as rich text. Word wrap lets
// long texts grow the height that update() measures.
QLabel* wrappingLabel() {
  auto* label = new QLabel;
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  return label;
}

// One permission: its title in bold, what it is for, its button and, when the desktop's
// settings could not be opened, a note saying so.
struct Row {
  // The widgets start unparented; they join the dialog, which then deletes them, once the dialog's
  // layout takes this row's layout.
  Row() {
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    title->setTextFormat(Qt::PlainText);
    detail->setMaximumWidth(460);
    button->setAutoDefault(false);  // Return is for "Done"
    note->setEnabled(false);         // secondary text
    layout->setSpacing(4);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(title);
    layout->addWidget(detail);
    layout->addWidget(button, 0, Qt::AlignLeft);
    layout->addWidget(note);
  }

  void show(const PermissionRowContent& content) {
    title->setText(text(content.title));
    detail->setText(text(content.detail));
    // The text is cleared when there is no button, so a hidden button keeps no stale label.
    button->setText(text(content.button.value_or("")));
    button->setVisible(content.button.has_value());
    note->setText(text(content.note.value_or("")));
    note->setVisible(content.note.has_value());
  }

  QVBoxLayout* layout = new QVBoxLayout;
  QLabel* title = new QLabel;
  QLabel* detail = wrappingLabel();
  QPushButton* button = new QPushButton;
  QLabel* note = wrappingLabel();
};

}  // namespace

struct QtPermissionsWindow::Widgets {
  explicit Widgets(PermissionsWindowController& controller) : controller(controller) {}

  PermissionsWindowController& controller;
  // A top-level dialog with only a title and a close button. As a value member it is destroyed
  // with Widgets and takes its child widgets with it.
  QDialog window{nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint};
  Row microphone;
  Row accessibility;
  QPushButton* checkAgain = new QPushButton(text("Check Again"));
  QPushButton* done = new QPushButton(text("Done"));
};

QtPermissionsWindow::QtPermissionsWindow(PermissionsWindowController& controller, ShellActions& actions)
    : widgets_(std::make_unique<Widgets>(controller)) {
  auto& w = *widgets_;
  w.window.setWindowTitle(text(controller.title()));
  w.window.setModal(false);

  auto* introduction = wrappingLabel();
  introduction->setText(text(controller.introduction()));
  w.checkAgain->setAutoDefault(false);
  w.done->setDefault(true);
  // Each click goes through ShellActions::perform to a controller method. The weak reference makes
  // a click after the controller is gone do nothing. With the dialog as context, the connection
  // ends when the dialog is destroyed. `actions` is held by reference, so it must outlive this
  // window.
  const auto onClick = [&w, &controller, &actions](QPushButton* button, void (PermissionsWindowController::*act)()) {
    QObject::connect(button, &QPushButton::clicked, &w.window, [weak = controller.weak_from_this(), &actions, act] {
      actions.perform([weak, act] {
        if (const auto strong = weak.lock()) ((*strong).*act)();
      });
    });
  };
  onClick(w.checkAgain, &PermissionsWindowController::refresh);
  onClick(w.done, &PermissionsWindowController::done);
  onClick(w.microphone.button, &PermissionsWindowController::microphoneTapped);
  onClick(w.accessibility.button, &PermissionsWindowController::accessibilityTapped);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(w.checkAgain);
  buttons->addWidget(w.done);
  buttons->addStretch();

  // Making this the dialog's layout reparents every row widget and button into the dialog.
  auto* content = new QVBoxLayout(&w.window);
  content->setSpacing(16);
  content->setContentsMargins(20, 20, 20, 20);
  content->addWidget(introduction);
  content->addLayout(w.microphone.layout);
  content->addLayout(w.accessibility.layout);
  content->addLayout(buttons);
  content->addStretch();
  // Fills the rows and sets the size before the first show, so centring in show() uses the real
  // size.
  update();
}

QtPermissionsWindow::~QtPermissionsWindow() = default;

void QtPermissionsWindow::update() {
  auto& w = *widgets_;
  w.microphone.show(w.controller.microphoneRow());
  w.accessibility.show(w.controller.accessibilityRow());
  w.done->setEnabled(w.controller.doneEnabled());
  // 520 × 300, taller only when the texts need it; never resized by the user.
  const int width = PermissionsWindowController::width;
  // heightForWidth gives the height the wrapped labels need at 520 points, or -1 when nothing
  // wraps. For example, a result of 340 gives 520 × 340, while -1 keeps 520 × 300.
  const int height = std::max(PermissionsWindowController::height, w.window.layout()->heightForWidth(width));
  w.window.setFixedSize(width, height);
}

void QtPermissionsWindow::show() {
  auto& w = *widgets_;
  if (const auto* screen = QGuiApplication::primaryScreen()) {
    // Centres the dialog in the primary screen's available area using its current fixed size. With
    // no screen, it stays where it was.
    w.window.move(screen->availableGeometry().center() - w.window.rect().center());
  }
  w.window.show();
  // Raising and activating bring a dialog that is already open to the front and give it focus.
  w.window.raise();
  w.window.activateWindow();
}

void QtPermissionsWindow::close() { widgets_->window.close(); }

bool QtPermissionsWindow::isVisible() const { return widgets_->window.isVisible(); }

QWidget& QtPermissionsWindow::window() { return widgets_->window; }

}  // namespace dorvik
