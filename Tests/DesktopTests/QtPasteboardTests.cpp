#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

#include "DesktopTests/DesktopSession.hpp"
#include "DesktopTests/QtApplication.hpp"
#include "DesktopTests/TextFieldApp.hpp"
#include "Dorvik/AXField.hpp"
#include "Dorvik/Paster.hpp"
#include "Platform/Accessibility/Linux/LinuxAccessibility.hpp"
#include "Platform/Accessibility/Linux/XTestKeyPoster.hpp"
#include "Platform/Concurrency/RunLoop.hpp"
#include "Platform/Hotkeys/Linux/X11GlobalHotkeys.hpp"
#include "Platform/Pasteboard/Linux/QtPasteboard.hpp"
#include "PlatformTests/Contracts/PasteboardContract.hpp"

using namespace std::chrono_literals;
using platform::PasteboardItem;
namespace PasteboardType = platform::PasteboardType;

namespace {

PasteboardItem textItem(const std::string& text) {
  PasteboardItem item;
  item.setData(PasteboardType::plainText, text);
  return item;
}

struct QtPasteboardHarness final : contracts::PasteboardHarness {
  platform::Pasteboard& pasteboard() override { return board; }
  void copyElsewhere(const std::string& text) override {
    const auto before = board.changeCount();
    other.copy(text);
    platform::RunLoop idle;
    EXPECT_TRUE(desktop::runUntil(idle, [&] { return board.changeCount() != before; }, 5s, desktop::pumpQtEvents));
  }

  platform::QtPasteboard board;
  desktop::TextFieldApp other;
};

std::unique_ptr<contracts::PasteboardHarness> makeQtPasteboardHarness() {
  if (!desktop::requireDisplay()) return nullptr;
  desktop::startQtApplication();
  return std::make_unique<QtPasteboardHarness>();
}

}  // namespace

INSTANTIATE_CONTRACT(PasteboardContract, Qt, contracts::PasteboardHarness, makeQtPasteboardHarness);

namespace {

TEST(QtPasteboard, ItemsOfThisApplicationsOwnTypeThatDoNotDecodeReadAsOneItemOfEveryType) {
  if (!desktop::requireDisplay()) return;
  desktop::startQtApplication();
  platform::QtPasteboard board;
  board.clearContents();
  PasteboardItem forged = textItem("plain");
  forged.setData(platform::QtPasteboard::itemsType, std::string("\x05\x00\x00\x00garbage", 11));
  ASSERT_TRUE(board.writeItems({forged}));
  const auto items = board.items();
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ(items->front().data(PasteboardType::plainText), "plain");
}

// Dictated text pasted into another application's field: the clipboard, the paste chord,
// the focused field and the restore all on the desktop.
TEST(Paster, DictatedTextIsPastedIntoAGtkFieldAndTheClipboardGetsItsContentsBack) {
  if (!desktop::requireAccessibilityBus()) return;
  desktop::startQtApplication();
  const auto display = desktop::displayName();
  platform::RunLoop loop;
  platform::QtPasteboard clipboard;
  platform::XTestKeyPoster keys(display);
  platform::X11GlobalHotkeys hotkeys(display, loop);
  platform::LinuxAccessibility accessibility(display);
  desktop::TextFieldApp app;

  app.copy("what the user had copied");
  ASSERT_TRUE(desktop::runUntil(loop, [&] { return !clipboard.items()->empty(); }, 5s, desktop::pumpQtEvents));
  const auto saved = clipboard.items();
  const auto pid = app.focusField("Notes: ");
  const dorvik::AXField field(accessibility);
  ASSERT_TRUE(desktop::runUntil(loop, [&] {
    const auto element = field.focusedElement();
    return element && element->processIdentifier().optional() == pid;
  }));
  const auto target = dorvik::AXField::identity(*field.focusedElement());

  dorvik::Paster paster(clipboard, keys, hotkeys, accessibility, loop);
  std::optional<dorvik::Paster::Outcome> outcome;
  paster.paste("buy milk \xE2\x80\x94 and eggs", target, [&](dorvik::Paster::Outcome o) { outcome = o; });
  ASSERT_TRUE(desktop::runUntil(loop, [&] { return outcome.has_value(); }, 5s, desktop::pumpQtEvents));
  EXPECT_EQ(outcome, dorvik::Paster::Outcome::pasted);
  EXPECT_EQ(app.text(), "Notes: buy milk \xE2\x80\x94 and eggs");
  EXPECT_EQ(clipboard.items(), saved);
}

}  // namespace
