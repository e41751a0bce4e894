#pragma once

// The desktop session the tests here run in (scripts/desktop-session.sh): an X server, a
// session bus with the accessibility bus, a sound server. A test whose server is missing is
// skipped, or fails where DORVIK_DESKTOP_REQUIRED=1 asks for the whole session (as CI does).

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace platform {
class RunLoop;
}

namespace desktop {

// The X display of the session ("" when none is set).
std::string displayName();

// Each answers whether the server is there; when it is not, the current test is marked
// skipped (or failed) and must return.
bool requireDisplay();
bool requireAccessibilityBus();
bool requireSoundServer();

// Runs the loop's due work, and whatever else `alsoPump` pumps, until `done` holds or
// `timeout` passes; answers `done()`.
bool runUntil(platform::RunLoop& loop, const std::function<bool()>& done,
              std::chrono::milliseconds timeout = std::chrono::seconds(5),
              const std::function<void()>& alsoPump = {});

// Runs a program with its arguments (no shell) and answers what it printed; throws
// std::runtime_error when it cannot run or fails.
std::string run(const std::vector<std::string>& command);

// A program started in the background (no shell), ended and reaped when this goes.
class Background {
 public:
  // Throws std::runtime_error when it cannot start.
  explicit Background(const std::vector<std::string>& command);
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

 private:
  int pid_ = -1;
};

// An X server of a test's own (Xvfb on a free display), for tests that take the server away.
class PrivateXServer {
 public:
  // Starts the server and waits until it accepts clients. Throws std::runtime_error.
  PrivateXServer();
  // Stops it, if still running.
  ~PrivateXServer();
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;

  const std::string& display() const { return display_; }
  // Ends the server now and waits until it is gone.
  void stop();

 private:
  int pid_ = -1;
  std::string display_;
};

}  // namespace desktop
