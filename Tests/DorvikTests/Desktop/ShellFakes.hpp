#pragma once

// The shell's surroundings in tests: an application object and views that record what they
// are asked, into one log shared with the test.

#include <memory>
#include <string>
#include <vector>

#include "Dorvik/Application.hpp"
#include "Dorvik/PermissionsWindowController.hpp"
#include "Dorvik/ShellViews.hpp"
#include "Dorvik/StatusItemController.hpp"
#include "DorvikCore/AppearanceChoice.hpp"

namespace shelltest {

using Log = std::vector<std::string>;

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
  explicit RecordingWindow(Log& log) : log_(log) {}
  void update() override { ++updates; }
  void show() override {
    visible = true;
    log_.push_back("show permissions");
  }
  void close() override { visible = false; }
  bool isVisible() const override { return visible; }

  bool visible = false;
  int updates = 0;

 private:
  Log& log_;
};

class RecordingViews final : public dorvik::ShellViews {
 public:
  explicit RecordingViews(Log& log) : log_(log) {}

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

  // Owned by their view-models.
  RecordingStatusItem* statusItem = nullptr;
  RecordingWindow* permissionsWindow = nullptr;

 private:
  Log& log_;
};

}  // namespace shelltest
