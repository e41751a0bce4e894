/*
 * Starts the helper text-field program as a child process whose standard input and output are
 * pipes, then talks to it one line at a time. Each request is one line, and each answer is one
 * line read back with a per-byte timeout. focusField, text and copy build on ask: they hex-encode
 * the text they send and check the leading word of the answer. The destructor closes both pipes,
 * then terminates and reaps the child.
 */
#include "DesktopTests/TextFieldApp.hpp"

#include "DesktopTests/Fixtures/HexText.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace desktop {

TextFieldApp::TextFieldApp(bool onAccessibilityBus) {
  // toApp carries requests into the child's standard input and fromApp carries its answers out.
  // O_CLOEXEC keeps the originals from passing through exec, while the dup2 copies on 0 and 1
  // survive it.
  int toApp[2], fromApp[2];
  if (pipe2(toApp, O_CLOEXEC) != 0 || pipe2(fromApp, O_CLOEXEC) != 0) throw std::runtime_error("no pipes");
  pid_ = fork();
  if (pid_ == 0) {
    dup2(toApp[0], 0);
    dup2(fromApp[1], 1);
    // For desktopFileID "org.dorvik.TextField" this gives
    // /usr/share/applications/org.dorvik.TextField.desktop. The pid is the child's own, and exec
    // keeps it.
    const std::string desktopFile = std::string("/usr/share/applications/") + desktopFileID + ".desktop";
    setenv("GIO_LAUNCHED_DESKTOP_FILE", desktopFile.c_str(), 1);
    setenv("GIO_LAUNCHED_DESKTOP_FILE_PID", std::to_string(getpid()).c_str(), 1);
    if (!onAccessibilityBus) setenv("NO_AT_BRIDGE", "1", 1);
    execl(DESKTOP_TEXT_FIELD, DESKTOP_TEXT_FIELD, nullptr);
    // _exit rather than exit, so a failed exec does not run the parent's exit handlers in the
    // child.
    _exit(127);
  }
  // The parent drops the child's ends, so the child sees end of input once input_ is closed.
  close(toApp[0]);
  close(fromApp[1]);
  input_ = toApp[1];
  output_ = fromApp[0];
  if (pid_ < 0) throw std::runtime_error("cannot start the text field application");
}

TextFieldApp::~TextFieldApp() {
  close(input_);  // the application quits at the end of its input
  close(output_);
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

// The newline is stripped from the answer. A timeout of 10 s on any byte, end of file or a read
// error all throw.
std::string TextFieldApp::ask(const std::string& line) {
  const std::string request = line + "\n";
  if (write(input_, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
    throw std::runtime_error("the text field application is gone");
  }
  std::string answer;
  char c;
  pollfd ready{output_, POLLIN, 0};
  while (poll(&ready, 1, 10000) == 1 && read(output_, &c, 1) == 1) {
    if (c == '\n') return answer;
    answer += c;
  }
  throw std::runtime_error("the text field application does not answer \"" + line + "\"");
}

std::int32_t TextFieldApp::focusField(const std::string& text, bool password) {
  const auto answer = ask((password ? "password " : "field ") + hex(text));
  if (answer.rfind("ready ", 0) != 0) throw std::runtime_error("unexpected answer: " + answer);
  // For "ready 1234", substr(6) is "1234", giving 1234; std::stoi throws when no number follows.
  return std::stoi(answer.substr(6));
}

std::string TextFieldApp::text() {
  const auto answer = ask("text");
  if (answer.rfind("text", 0) != 0) throw std::runtime_error("unexpected answer: " + answer);
  // A bare "text" (4 characters) is the empty field; "text 6869" unhexes "6869".
  return unhex(answer.size() > 5 ? answer.substr(5) : "");
}

void TextFieldApp::copy(const std::string& text) {
  if (ask("copy " + hex(text)) != "copied") throw std::runtime_error("the copy was not made");
}

}  // namespace desktop
