#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Dorvik/Application.hpp"
#include "Dorvik/ShellView.hpp"
#include "DorvikCore/AppStatus.hpp"
#include "Platform/Concurrency/RunLoop.hpp"
#include "Platform/Pasteboard/Pasteboard.hpp"

namespace dorvik {

// The application's one permanent piece of user interface: the status item in the menu bar,
// whose icon and tooltip follow the application status, and its menu: the status, the engine
// in use and a usage hint, copying the last or a recent transcript, the settings, the
// permissions window and the update check. It knows nothing of the dictation controller or
// the windows: the owner supplies the transcripts, the resting status and the commands as
// callbacks and renders every status change. A transient status gives way to the resting
// status after 4 s.
//
// This is the menu's model; the view (ShellView) draws it. Every item's enabled state is set
// here alone. Main thread; owned by a std::shared_ptr (the revert timer holds it weakly).
class StatusItemController : public std::enable_shared_from_this<StatusItemController> {
 public:
  static constexpr platform::Duration revertDelay = std::chrono::seconds(4);
  static constexpr std::size_t recentTitleLimit = 40;

  enum class Action { copyTranscript, copyRecent, clearRecent, showSettings, checkForUpdates, showUpdate,
                      showPermissions, terminate };

  struct MenuItem {
    std::string title;
    std::optional<Action> action;  // none: the item does nothing when chosen
    bool enabled = true;
    bool hidden = false;
    bool separator = false;
    bool hasSubmenu = false;    // the recent transcripts
    std::string keyEquivalent;  // pressed with the command key; empty: none
    std::string toolTip;
    int tag = 0;

    bool operator==(const MenuItem&) const = default;
  };

  // `hotkeyName`: the dictation hotkey as text. `updates`: whether "Check for Updates…" is
  // offered. Copies go to `pasteboard`; Quit goes to `application`.
  StatusItemController(std::string_view hotkeyName, bool updates, platform::RunLoop& mainLoop,
                       platform::Pasteboard& pasteboard, Application& application);
  ~StatusItemController();
  StatusItemController(const StatusItemController&) = delete;
  StatusItemController& operator=(const StatusItemController&) = delete;

  // The usage hint for a hotkey.
  static std::string hintText(std::string_view hotkeyName);

  // Takes the view that draws the item (and shows it at once).
  void attach(std::unique_ptr<ShellView> view);

  // Shows a status.
  void render(const AppStatus& status);
  // The last status rendered.
  const AppStatus& current() const { return current_; }

  // What the item's icon shows: the status's symbol, and the status's title as its tooltip.
  std::string symbolName() const { return current_.symbolName(); }
  std::string toolTip() const;

  // The menu, in order, and the recent-transcripts submenu as last built.
  const std::vector<MenuItem>& menu() const { return menu_; }
  const std::vector<MenuItem>& recentMenu() const { return recentMenu_; }
  // Before the recent-transcripts submenu opens: builds it from the recent transcripts.
  void menuNeedsUpdate();
  // The user chose `item` (of either menu).
  void perform(const MenuItem& item);

  // The lines the owner sets.
  void setEngineLine(std::string title);
  void setHint(std::string title);
  // The update item shows `title`, or is hidden (with an empty title) without one.
  void setUpdateItem(const std::optional<std::string>& title);

  // The menu's commands.
  void copyTranscript();
  // Copies the transcript that the recent item with `tag` showed when the submenu was built.
  void copyRecent(int tag);
  void clearRecent();
  void showSettings() { onSettings(); }
  void checkForUpdates() {
    if (onCheckForUpdates) onCheckForUpdates();
  }
  void showUpdate() {
    if (onShowUpdate) onShowUpdate();
  }
  void showPermissions() { onPermissions(); }

  // Set by the owner after construction.
  std::function<std::optional<std::string>()> lastTranscript = [] { return std::nullopt; };
  std::function<std::vector<std::string>()> recentTranscripts = [] { return std::vector<std::string>{}; };
  std::function<void()> onClearRecent = [] {};
  std::function<AppStatus()> resting = [] { return AppStatus::idle(); };
  std::function<void()> onPermissions = [] {};
  std::function<void()> onSettings = [] {};
  std::function<void()> onCheckForUpdates;
  std::function<void()> onShowUpdate;
  // Runs a copy to the pasteboard when it is its turn: after the pastes under way, which the
  // copy would otherwise reach in the middle of. By default at once.
  std::function<void(std::function<void()>)> pasteboardTurn = [](const std::function<void()>& copy) { copy(); };

 private:
  void copy(const std::string& text);
  void changed();

  platform::RunLoop& mainLoop_;
  platform::Pasteboard& pasteboard_;
  Application& application_;
  std::vector<MenuItem> menu_;
  // Positions in menu_.
  std::size_t updateItem_ = 0;
  std::size_t statusLine_ = 0;
  std::size_t engineLine_ = 0;
  std::size_t hint_ = 0;
  std::size_t copyItem_ = 0;
  std::vector<MenuItem> recentMenu_;
  std::vector<std::string> recentTexts_;  // the transcript of each recent item, by tag
  platform::Timer revertTimer_;
  AppStatus current_ = AppStatus::idle();
  std::unique_ptr<ShellView> view_;
};

}  // namespace dorvik
