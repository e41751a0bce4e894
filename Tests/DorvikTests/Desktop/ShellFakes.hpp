/*
 * Fakes of the shell's application object, status item, windows, key monitor and view factory,
 * each writing what it is asked into one Log held by reference, so the test's log must outlive
 * every fake. RecordingViews builds the status item and windows when the shell asks for them and
 * hands ownership to the caller. It keeps raw pointers so the test can inspect them, and a single
 * ScriptedKeys answers every keyDownMonitor call. Tests read the ordered log for what happened,
 * and the public counters and vectors for how often.
 */
#pragma once

// The shell's surroundings in tests: an application object and views that record what they
// are asked, into one log shared with the test.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Dorvik/Application.hpp"
#include "Dorvik/KeyDownMonitor.hpp"
#include "Dorvik/PermissionsWindowController.hpp"
#include "Dorvik/ShellViews.hpp"
#include "Dorvik/StatusItemController.hpp"
#include "DorvikCore/AppearanceChoice.hpp"

namespace shelltest {

using Log = std::vector<std::string>;

// Only what has an order to check goes into the shared log, that is activation and appearance;
// terminations, termination replies and exit statuses are kept in the public fields below instead.
class RecordingApplication final : public dorvik::Application {
 public:
  explicit RecordingApplication(Log& log) : log_(log) {}

  void activate() override { log_.push_back("activate"); }
  void setAppearance(dorvik::AppearanceChoice appearance) override {
    log_.push_back("appearance " + std::string(dorvik::title(appearance)));
  }
  void terminate() override { ++terminations; }
  void replyToApplicationShouldTerminate(bool shouldTerminate) override { replies.push_back(shouldTerminate); }
  void exitImmediately(int status) override { exits.push_back(status); }

  int terminations = 0;
  std::vector<bool> replies;
  std::vector<int> exits;

 private:
  Log& log_;
};

// Logs each status the item comes to show.
class RecordingStatusItem final : public dorvik::ShellView {
 public:
  RecordingStatusItem(dorvik::StatusItemController& controller, Log& log) : controller_(controller), log_(log) {}
  // Every call is counted, but a line is logged only when the title differs from the last one
  // shown. shown_ starts empty, so the first non-empty title is logged and a repeat of the same
  // status adds nothing.
  void update() override {
    ++updates;
    const auto title = controller_.current().title();
    if (title != shown_) log_.push_back("status " + title);
    shown_ = title;
  }
  int updates = 0;

 private:
  dorvik::StatusItemController& controller_;
  Log& log_;
  std::string shown_;
};

// A window the test can close as the user would.
class RecordingWindow final : public dorvik::WindowView {
 public:
  explicit RecordingWindow(Log& log, std::string name = "permissions") : log_(log), name_(std::move(name)) {}
  void update() override { ++updates; }
  void show() override {
    visible = true;
    log_.push_back("show " + name_);
  }
  void close() override { visible = false; }
  bool isVisible() const override { return visible; }

  bool visible = false;
  int updates = 0;

 private:
  Log& log_;
  std::string name_;
};

// Hands the keys a test presses to the current watch.
class ScriptedKeys final : public dorvik::KeyDownMonitor {
 public:
  // Each call replaces the handler, so only the newest watch receives keys. The returned
  // subscription holds a weak pointer to its own handler and clears handler_ only while that
  // handler is still the current one, so ending a watch that was already replaced leaves the newer
  // watch running.
  platform::Subscription monitor(std::function<void(const platform::KeyChord&)> handler) override {
    handler_ = std::make_shared<std::function<void(const platform::KeyChord&)>>(std::move(handler));
    ++watches;
    return platform::Subscription([this, watched = std::weak_ptr(handler_)] {
      if (watched.lock() == handler_) handler_.reset();
    });
  }
  bool isWatching() const { return handler_ != nullptr; }
  // Presses a key; false when nobody watches, and the key goes elsewhere.
  bool press(std::uint32_t keyCode, std::uint32_t modifiers = 0) {
    if (!handler_) return false;
    // The copy keeps the function alive while it runs. If the handler ends its watch, handler_ is
    // reset, and without this copy the function being called would be destroyed during its own
    // call.
    const auto handler = handler_;  // the handler may end its watch
    (*handler)({keyCode, modifiers});
    return true;
  }
  int watches = 0;

 private:
  std::shared_ptr<std::function<void(const platform::KeyChord&)>> handler_;
};

class RecordingViews final : public dorvik::ShellViews {
 public:
  explicit RecordingViews(Log& log) : log_(log) {}

  // The returned view goes to the caller; the raw pointer kept for the test is valid only while
  // that owner keeps the view.
  std::unique_ptr<dorvik::ShellView> makeStatusItem(dorvik::StatusItemController& controller) override {
    log_.push_back("make status item");
    auto view = std::make_unique<RecordingStatusItem>(controller, log_);
    statusItem = view.get();
    return view;
  }
  std::unique_ptr<dorvik::WindowView> makePermissionsWindow(dorvik::PermissionsWindowController&) override {
    log_.push_back("make permissions window");
    auto view = std::make_unique<RecordingWindow>(log_);
    permissionsWindow = view.get();
    return view;
  }

  std::unique_ptr<dorvik::WindowView> makeSettingsWindow(dorvik::SettingsWindowController&) override {
    log_.push_back("make settings window");
    auto view = std::make_unique<RecordingWindow>(log_, "settings");
    settingsWindow = view.get();
    return view;
  }
  // Every call returns the same member, so a test presses keys through keys directly.
  dorvik::KeyDownMonitor& keyDownMonitor() override { return keys; }

  ScriptedKeys keys;
  // Owned by their view-models.
  RecordingStatusItem* statusItem = nullptr;
  RecordingWindow* permissionsWindow = nullptr;
  RecordingWindow* settingsWindow = nullptr;

 private:
  Log& log_;
};

}  // namespace shelltest
