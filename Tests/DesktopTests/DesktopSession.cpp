/*
 * Helpers for the desktop tests. Probes for the session's X display, session bus and PulseAudio
 * socket each answer whether the server is there, and otherwise mark the current test skipped or
 * failed. A polling loop drives a RunLoop until a condition holds. Child processes are started
 * with fork and execvp: run waits and collects the output, Background lives as long as its object,
 * and PrivateXServer starts Xvfb and learns its display number.
 */
#include "DesktopTests/DesktopSession.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/un.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "Platform/Concurrency/RunLoop.hpp"
#include "Platform/X11/X11Error.hpp"
#include "Platform/X11/XConnection.hpp"

namespace desktop {

namespace {

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

bool required() { return variable("DORVIK_DESKTOP_REQUIRED") == "1"; }

void missing(const std::string& what) {
  // GTEST_FAIL returns from this function, so a required session is only failed and never also
  // skipped; GTEST_SKIP likewise returns, which is why every caller returns false after it.
  if (required()) GTEST_FAIL() << what << " is missing from the desktop session";
  GTEST_SKIP() << what << " is missing: run the desktop tests through scripts/desktop-session.sh";
}

// Whether a unix socket address of the form unix:path=<file>[,...] or unix:<file> accepts.
bool socketAccepts(std::string address, const std::string& prefix) {
  // An unset variable is "" and fails this prefix test. "unix:path=F,guid=G" keeps only "F": the
  // prefix is cut off, then everything from the first comma.
  if (address.rfind(prefix, 0) != 0) return false;
  address = address.substr(prefix.size());
  address = address.substr(0, address.find(','));
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un where{};
  where.sun_family = AF_UNIX;
  // Paths longer than sun_path are cut; the zero-initialised address keeps the last byte as the
  // terminator.
  std::strncpy(where.sun_path, address.c_str(), sizeof where.sun_path - 1);
  const bool accepted = connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
  close(fd);
  return accepted;
}

}  // namespace

std::string displayName() { return variable("DISPLAY"); }

bool requireDisplay() {
  try {
    platform::XConnection probe(displayName());
    return true;
  } catch (const platform::X11Error& error) {
    missing("An X display (" + error.localizedDescription() + ")");
    return false;
  }
}

bool requireAccessibilityBus() {
  if (!requireDisplay()) return false;
  if (socketAccepts(variable("DBUS_SESSION_BUS_ADDRESS"), "unix:path=")) return true;
  missing("A session bus (DBUS_SESSION_BUS_ADDRESS)");
  return false;
}

bool requireSoundServer() {
  if (socketAccepts(variable("PULSE_SERVER"), "unix:")) return true;
  missing("A PulseAudio server (PULSE_SERVER)");
  return false;
}

bool runUntil(platform::RunLoop& loop, const std::function<bool()>& done, std::chrono::milliseconds timeout,
              const std::function<void()>& alsoPump) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Due work runs and the extra pump is called before `done` is tested, so even a zero timeout
    // makes one full pass; passes are 5 ms apart.
    loop.runPending();
    if (alsoPump) alsoPump();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace desktop

namespace desktop {

std::string run(const std::vector<std::string>& command) {
  int output[2];
  // O_CLOEXEC keeps both pipe ends out of the child's program, while the copy made onto descriptor
  // 1 stays open across exec.
  if (command.empty() || pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("cannot run a command");
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(output[1], 1);
    std::vector<char*> argv;
    for (const auto& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // A failed exec exits with 127, which the parent reports as a failed command.
    _exit(127);
  }
  // The parent closes its write end so that read meets end of file once the child exits. All
  // output is drained before waitpid, so a child filling the pipe cannot stall.
  close(output[1]);
  std::string printed;
  char buffer[4096];
  for (ssize_t n; (n = read(output[0], buffer, sizeof buffer)) > 0;) printed.append(buffer, static_cast<std::size_t>(n));
  close(output[0]);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(command.front() + " failed");
  }
  return printed;
}

Background::Background(const std::vector<std::string>& command) {
  pid_ = fork();
  if (pid_ == 0) {
    std::vector<char*> argv;
    for (const auto& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  // Only a failed fork throws; a program that cannot be executed still yields a child that exits
  // with 127.
  if (pid_ < 0) throw std::runtime_error("cannot start " + command.front());
}

Background::~Background() {
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

PrivateXServer::PrivateXServer() {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("no pipe for Xvfb");
  pid_ = fork();
  if (pid_ == 0) {
    // The server writes its display number to descriptor 3 once it accepts clients.
    dup2(ready[1], 3);
    // The server's messages are sent to /dev/null so they stay out of the test output.
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    // -displayfd 3 makes Xvfb pick a free display and write its number and a newline to descriptor
    // 3 once it accepts clients; dup2 clears close-on-exec so the descriptor survives exec.
    execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "640x480x24", "-nolisten", "tcp", nullptr);
    _exit(127);
  }
  close(ready[1]);
  std::string number;
  char c;
  while (read(ready[0], &c, 1) == 1 && c != '\n') number += c;
  close(ready[0]);
  // End of file before any digit, from a server that exited or a failed fork, leaves the number
  // empty; stop ignores a pid below 1.
  if (pid_ < 0 || number.empty()) {
    stop();
    throw std::runtime_error("Xvfb did not start");
  }
  display_ = ":" + number;
}

PrivateXServer::~PrivateXServer() { stop(); }

void PrivateXServer::stop() {
  // Resetting pid_ to -1 makes a second call, and the destructor after an explicit stop, do
  // nothing.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace desktop
