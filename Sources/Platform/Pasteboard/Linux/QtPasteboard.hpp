#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "Platform/Pasteboard/Pasteboard.hpp"

namespace platform {

// The desktop's clipboard (on X11 the CLIPBOARD selection) through Qt, for a process that
// runs a QGuiApplication; main thread. The change count rises with every write of this
// application and with every copy another application makes (seen once Qt has handled the
// event that tells of it).
//
// The X clipboard holds one item in many types, and this application owns it until another
// copies: its contents are served from the event loop for as long as they stand. Plain text
// goes out under the text type and the X text targets. Several items are kept in one item
// (the first item's types, plus all items in a type of this application's own), so that
// reading them back gives the same items.
//
// A write counts only when this application holds the clipboard afterwards and offers what it
// wrote: the X server ignores a take stamped older than the current owner's, which Qt's is
// while it has not yet handled the events of another application's copy. Then the write
// catches up with the server's time and tries again, three times in all; a write that still
// cannot take the clipboard leaves it as it is, says so in the log (ClipboardLog, which this
// sends to Qt's "dorvik.clipboard" category) and answers false.
class QtPasteboard final : public Pasteboard {
 public:
  static constexpr std::string_view itemsType = "application/x-dorvik-pasteboard-items";

  // Brings Qt's time of the X server up to date between two tries.
  using CatchUp = std::function<void()>;

  // Needs the QGuiApplication (or QApplication) to exist already. Catches up by waiting for a
  // fresh event of the X server (QtServerTime).
  QtPasteboard();
  // Catches up with `catchUp` instead; tests pass one that does nothing, so that another
  // application's later copy keeps the clipboard.
  explicit QtPasteboard(CatchUp catchUp);
  ~QtPasteboard() override;
  QtPasteboard(const QtPasteboard&) = delete;
  QtPasteboard& operator=(const QtPasteboard&) = delete;

  std::int64_t changeCount() const override;
  std::optional<std::vector<PasteboardItem>> items() const override;
  std::int64_t clearContents() override { return prepareForNewContents(PasteboardContentsOptions::none); }
  // The X clipboard is never offered to other devices, so the options change nothing. The
  // change count stays when the clipboard cannot be taken.
  std::int64_t prepareForNewContents(PasteboardContentsOptions options) override;
  bool writeItems(const std::vector<PasteboardItem>& items) override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform
