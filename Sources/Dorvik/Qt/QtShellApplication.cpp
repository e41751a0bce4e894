/*
 * Wraps the QApplication for the shell: it keeps running when its last window closes, turns SIGINT
 * and SIGTERM into a quit request on the event loop, switches the palette for the chosen
 * appearance, and runs the terminate handshake with the delegate. A signal handler writes one byte
 * to a socket pair; a QSocketNotifier reads it on the main thread and performs terminate through
 * the shell's actions. terminate asks the delegate and, on terminateLater, waits for
 * replyToApplicationShouldTerminate before quitting Qt's loop.
 */
#include "Dorvik/Qt/QtShellApplication.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QPalette>
#include <QSocketNotifier>
#include <QStyle>

#include <csignal>
#include <cstdlib>
#include <stdexcept>

#include "Dorvik/ShellActions.hpp"

namespace dorvik {

namespace {

// The write end of the pipe from the signal handler to the event loop.
int signalWriteEnd = -1;

// Only writes one byte, since write is async-signal-safe; all real work happens when the notifier
// sees the byte. With no descriptor set the write fails and the result is ignored.
void onSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(signalWriteEnd, &byte, 1);
}

// Starts from fixed colours and derives bevel shades from the window colour; the three text roles
// get one shared colour in the disabled group.
QPalette darkPalette() {
  QPalette palette;
  const QColor window(0x30, 0x30, 0x30), base(0x24, 0x24, 0x24), text(0xEE, 0xEE, 0xEE);
  const QColor disabled(0x80, 0x80, 0x80), highlight(0x35, 0x84, 0xE4);
  palette.setColor(QPalette::Window, window);
  palette.setColor(QPalette::WindowText, text);
  palette.setColor(QPalette::Base, base);
  palette.setColor(QPalette::AlternateBase, window);
  palette.setColor(QPalette::ToolTipBase, base);
  palette.setColor(QPalette::ToolTipText, text);
  palette.setColor(QPalette::PlaceholderText, disabled);
  palette.setColor(QPalette::Text, text);
  palette.setColor(QPalette::Button, window);
  palette.setColor(QPalette::ButtonText, text);
  palette.setColor(QPalette::BrightText, Qt::white);
  palette.setColor(QPalette::Light, window.lighter(150));
  palette.setColor(QPalette::Midlight, window.lighter(125));
  palette.setColor(QPalette::Mid, window.darker(125));
  palette.setColor(QPalette::Dark, window.darker(150));
  palette.setColor(QPalette::Shadow, Qt::black);
  palette.setColor(QPalette::Highlight, highlight);
  palette.setColor(QPalette::HighlightedText, Qt::white);
  palette.setColor(QPalette::Link, highlight.lighter(130));
  for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    palette.setColor(QPalette::Disabled, role, disabled);
  }
  return palette;
}

}  // namespace

struct QtShellApplication::State {
  std::weak_ptr<ApplicationDelegate> delegate;
  bool awaitingReply = false;
  bool quit = false;
  std::unique_ptr<QSocketNotifier> signalNotifier;
  int pipe[2] = {-1, -1};
  QPalette systemPalette;  // the desktop's, as the application started with it
};

// Throws logic_error when the application instance is not a QApplication, including when there is
// none.
QtShellApplication::QtShellApplication() : state_(std::make_unique<State>()) {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
    throw std::logic_error("QtShellApplication needs the QApplication");
  }
  // A menu-bar application: its windows come and go, the application stays.
  QApplication::setQuitOnLastWindowClosed(false);
  // Kept so that choosing the system appearance after light or dark restores the palette the
  // application started with.
  state_->systemPalette = QApplication::palette();
}

// Only when quitOnSignals ran: the default handlers come back and signalWriteEnd is reset before
// the descriptors are closed.
QtShellApplication::~QtShellApplication() {
  if (state_->signalNotifier) {
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    signalWriteEnd = -1;
    ::close(state_->pipe[0]);
    ::close(state_->pipe[1]);
  }
}

void QtShellApplication::setDelegate(std::weak_ptr<ApplicationDelegate> delegate) {
  state_->delegate = std::move(delegate);
}

// A second call does nothing. The socket pair is close-on-exec, and SA_RESTART resumes system
// calls the signal interrupted. `actions` is held by reference, so it must outlive this object.
void QtShellApplication::quitOnSignals(ShellActions& actions) {
  if (state_->signalNotifier) return;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, state_->pipe) != 0) {
    throw std::runtime_error("cannot make the pipe for quit signals");
  }
  // Set before the handlers are installed, so a signal arriving at once finds the descriptor.
  signalWriteEnd = state_->pipe[1];
  state_->signalNotifier = std::make_unique<QSocketNotifier>(state_->pipe[0], QSocketNotifier::Read);
  QObject::connect(state_->signalNotifier.get(), &QSocketNotifier::activated, [this, &actions] {
    char byte;
    [[maybe_unused]] const auto read = ::read(state_->pipe[0], &byte, 1);
    // Each byte read asks for termination once; repeats are ignored by terminate while a reply is
    // awaited or after quitting.
    actions.perform([this] { terminate(); });
  });
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool QtShellApplication::hasQuit() const { return state_->quit; }

void QtShellApplication::setAppearance(AppearanceChoice appearance) {
  switch (appearance) {
    case AppearanceChoice::system: QApplication::setPalette(state_->systemPalette); return;
    case AppearanceChoice::light: QApplication::setPalette(QApplication::style()->standardPalette()); return;
    case AppearanceChoice::dark: QApplication::setPalette(darkPalette()); return;
  }
}

// With no delegate left, or one that does not answer terminateLater, the application quits at
// once.
void QtShellApplication::terminate() {
  if (state_->awaitingReply || state_->quit) return;
  const auto delegate = state_->delegate.lock();
  if (delegate && delegate->applicationShouldTerminate() == TerminateReply::terminateLater) {
    state_->awaitingReply = true;
    return;
  }
  state_->quit = true;
  QCoreApplication::quit();
}

// Ignored unless a reply is awaited; a refusal leaves the application running, and a later
// terminate asks the delegate again.
void QtShellApplication::replyToApplicationShouldTerminate(bool shouldTerminate) {
  if (!state_->awaitingReply) return;
  state_->awaitingReply = false;
  if (!shouldTerminate) return;
  state_->quit = true;
  QCoreApplication::quit();
}

// std::_Exit ends the process without running atexit handlers, static destructors or Qt's
// shutdown.
void QtShellApplication::exitImmediately(int status) { std::_Exit(status); }

}  // namespace dorvik
