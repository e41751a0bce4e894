/*
 * Builds the menu once in a fixed order and remembers the positions of the items it later rewrites
 * in place. render() stores a status and refreshes the status line and the copy item; for a
 * transient status it also arms a one-shot timer that renders the resting one. The recent submenu
 * is rebuilt each time it is about to open, and perform() dispatches a chosen item by its action.
 * Each change ends by asking the attached view, if any, to redraw.
 */
#include "Dorvik/StatusItemController.hpp"

#include <algorithm>
#include <utility>

#include "DorvikCore/Product.hpp"
#include "DorvikCore/TranscriptHistory.hpp"
#include "Platform/Pasteboard/ClipboardLog.hpp"

namespace dorvik {

namespace {

using MenuItem = StatusItemController::MenuItem;
using Action = StatusItemController::Action;

MenuItem line(std::string title) {
  MenuItem item;
  item.title = std::move(title);
  item.enabled = false;  // information, not a command
  return item;
}

MenuItem command(std::string title, Action action, std::string keyEquivalent = {}) {
  MenuItem item;
  item.title = std::move(title);
  item.action = action;
  item.keyEquivalent = std::move(keyEquivalent);
  return item;
}

MenuItem separator() {
  MenuItem item;
  item.separator = true;
  return item;
}

}  // namespace

StatusItemController::StatusItemController(std::string_view hotkeyName, bool updates, platform::RunLoop& mainLoop,
                                           platform::Pasteboard& pasteboard, Application& application)
    : mainLoop_(mainLoop), pasteboard_(pasteboard), application_(application) {
  // The update item is added first, so it sits at the top of the menu, hidden until setUpdateItem
  // gives it a title.
  MenuItem update = command("", Action::showUpdate);
  update.hidden = true;  // until an update reminder exists
  MenuItem recent;
  recent.title = "Recent Transcripts";
  recent.hasSubmenu = true;

  // Returning each item's index lets the constructor keep the positions it rewrites later; they
  // stay valid because menu_ is appended to only here.
  const auto add = [this](MenuItem item) {
    menu_.push_back(std::move(item));
    return menu_.size() - 1;
  };
  updateItem_ = add(std::move(update));
  statusLine_ = add(line(""));
  engineLine_ = add(line("Engine: loading\u2026"));
  hint_ = add(line(hintText(hotkeyName)));
  add(separator());
  copyItem_ = add(command("Copy Last Transcript", Action::copyTranscript));
  add(std::move(recent));
  add(separator());
  add(command("Settings\u2026", Action::showSettings, ","));
  // Without updates this item is left out, so later items shift up; none of them has a remembered
  // position, so nothing else changes.
  if (updates) add(command("Check for Updates\u2026", Action::checkForUpdates));
  add(command("Permissions\u2026", Action::showPermissions));
  add(separator());
  add(command("Quit " + std::string(Product::name), Action::terminate, "q"));
  render(AppStatus::idle());
}

StatusItemController::~StatusItemController() { revertTimer_.invalidate(); }

std::string StatusItemController::hintText(std::string_view hotkeyName) {
  return "Hold " + std::string(hotkeyName) +
         " to talk, or tap it to talk hands-free. Say \u201Cchange X to Y\u201D to fix it.";
}

void StatusItemController::attach(std::unique_ptr<ShellView> view) {
  view_ = std::move(view);
  changed();
}

std::string StatusItemController::toolTip() const { return std::string(Product::name) + ": " + current_.title(); }

void StatusItemController::render(const AppStatus& status) {
  current_ = status;
  menu_[statusLine_].title = status.title();
  menu_[copyItem_].enabled = lastTranscript().has_value();
  // Any pending revert is cancelled first, so only the latest transient status reverts, 4 s after
  // it was rendered, and a resting status shown meanwhile stays.
  revertTimer_.invalidate();
  revertTimer_ = {};
  if (status.isTransient()) {
    // The timer holds the controller weakly through weak_from_this(), so a controller destroyed
    // before the delay is not touched.
    revertTimer_ = mainLoop_.scheduleOnce(revertDelay, weak_from_this(),
                                          [](StatusItemController& self) { self.render(self.resting()); });
  }
  changed();
}

void StatusItemController::menuNeedsUpdate() {
  // The submenu and the tag-to-text list are rebuilt together, so tag i names recentTexts_[i] as
  // shown at this opening.
  recentMenu_.clear();
  recentTexts_ = recentTranscripts();
  for (std::size_t i = 0; i < recentTexts_.size(); ++i) {
    MenuItem item = command(TranscriptHistory::menuTitle(recentTexts_[i], recentTitleLimit), Action::copyRecent);
    item.tag = static_cast<int>(i);
    item.toolTip = recentTexts_[i];
    recentMenu_.push_back(std::move(item));
  }
  // Example: with no transcripts the submenu is one disabled line; with three it is three copy
  // items, a separator and the clear command.
  if (recentTexts_.empty()) {
    recentMenu_.push_back(line("Nothing yet"));
  } else {
    recentMenu_.push_back(separator());
    recentMenu_.push_back(command("Clear Recent Transcripts", Action::clearRecent));
  }
}

void StatusItemController::perform(const MenuItem& item) {
  // Information lines built by line() are disabled and have no action, so choosing one does
  // nothing.
  if (!item.action || !item.enabled) return;
  switch (*item.action) {
    case Action::copyTranscript: return copyTranscript();
    case Action::copyRecent: return copyRecent(item.tag);
    case Action::clearRecent: return clearRecent();
    case Action::showSettings: return showSettings();
    case Action::checkForUpdates: return checkForUpdates();
    case Action::showUpdate: return showUpdate();
    case Action::showPermissions: return showPermissions();
    case Action::terminate: return application_.terminate();
  }
}

void StatusItemController::setEngineLine(std::string title) {
  menu_[engineLine_].title = std::move(title);
  changed();
}

void StatusItemController::setHint(std::string title) {
  menu_[hint_].title = std::move(title);
  changed();
}

void StatusItemController::setUpdateItem(const std::optional<std::string>& title) {
  menu_[updateItem_].title = title.value_or("");
  menu_[updateItem_].hidden = !title;
  changed();
}

void StatusItemController::copyTranscript() {
  if (const auto transcript = lastTranscript()) copy(*transcript);
}

void StatusItemController::copyRecent(int tag) {
  if (tag < 0 || static_cast<std::size_t>(tag) >= recentTexts_.size()) return;
  // The text the chosen item showed, even when newer transcripts have moved it down the list
  // since the submenu opened; but nothing once it has been cleared from the history.
  const std::string& text = recentTexts_[static_cast<std::size_t>(tag)];
  const auto now = recentTranscripts();
  if (std::find(now.begin(), now.end(), text) == now.end()) return;
  copy(text);
}

void StatusItemController::clearRecent() {
  onClearRecent();
  // Clearing may also remove the last transcript, so the copy item's enabled state is recomputed
  // the same way render() does it.
  menu_[copyItem_].enabled = lastTranscript().has_value();
  changed();
}

void StatusItemController::copy(const std::string& text) {
  // The copy may run later through pasteboardTurn, after the controller is gone; the weak pointer
  // skips it then, and the text is captured by value.
  pasteboardTurn([weak = weak_from_this(), text] {
    const auto self = weak.lock();
    if (!self) return;
    // The whole pasteboard is replaced, and the text stays on this machine.
    self->pasteboard_.prepareForNewContents(platform::PasteboardContentsOptions::currentHostOnly);
    platform::PasteboardItem item;
    item.setData(platform::PasteboardType::plainText, text);
    if (!self->pasteboard_.writeItems({item})) {
      platform::ClipboardLog::warning("Could not copy the transcript: the clipboard could not be taken");
    }
  });
}

void StatusItemController::changed() {
  if (view_) view_->update();
}

}  // namespace dorvik
