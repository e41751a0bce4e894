#include <gtest/gtest.h>

#include <QtGlobal>

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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

// Qt takes the clipboard with the time of the last X event it handled. Copies made by another
// application after that (and before Qt handles their events) hold the clipboard with a later
// time, and the X server ignores Qt's take: as when the user copies and dictates at once.
void copyAfterQtsLastEvent(desktop::TextFieldApp& app, const std::string& text) {
  desktop::pumpQtEvents();
  std::this_thread::sleep_for(20ms);  // the X server's clock counts milliseconds
  app.copy(text);
}

// Collects what the clipboard writes to the log while it lives (and passes everything on).
class ClipboardLog {
 public:
  ClipboardLog() {
    lines_.clear();
    previous_ = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& message) {
      if (context.category && std::string_view(context.category) == "dorvik.clipboard") {
        lines_.push_back(message.toStdString());
      }
      if (previous_) previous_(type, context, message);
    });
  }
  ~ClipboardLog() { qInstallMessageHandler(previous_); }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  static inline std::vector<std::string> lines_;
  static inline QtMessageHandler previous_ = nullptr;
};

// Whether the clipboard catches up with the X server's time before trying again.
struct CatchUpCase {
  std::string name;
  bool catchesUp;
};
void PrintTo(const CatchUpCase& c, std::ostream* os) { *os << c.name; }

platform::QtPasteboard makeClipboard(bool catchesUp) {
  if (catchesUp) return platform::QtPasteboard();
  return platform::QtPasteboard([] {});
}

class QtPasteboardTakingTest : public ::testing::TestWithParam<CatchUpCase> {};

TEST_P(QtPasteboardTakingTest, AWriteRightAfterAnotherApplicationsCopyCountsOnlyWhenItTookTheClipboard) {
  if (!desktop::requireDisplay()) return;
  desktop::startQtApplication();
  ClipboardLog log;
  auto board = makeClipboard(GetParam().catchesUp);
  desktop::TextFieldApp other;
  board.clearContents();
  copyAfterQtsLastEvent(other, "theirs");
  const auto before = board.changeCount();

  const bool written = board.writeItems({textItem("ours")});
  const auto after = board.changeCount();
  const auto items = board.items();
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 1u);
  if (GetParam().catchesUp) {
    EXPECT_TRUE(written);
    EXPECT_EQ(items->front().data(PasteboardType::plainText), "ours");
    EXPECT_TRUE(log.lines().empty());
  } else {
    EXPECT_FALSE(written);
    EXPECT_EQ(items->front().data(PasteboardType::plainText), "theirs");
    EXPECT_EQ(after, before);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines().front().find("Could not take the clipboard"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(QtPasteboard, QtPasteboardTakingTest,
                         ::testing::Values(CatchUpCase{"catchingUpWithTheServer", true},
                                           CatchUpCase{"withoutCatchingUp", false}),
                         [](const auto& info) { return info.param.name; });

// Dictated text pasted into another application's field right after the user copied there:
// the clipboard, the paste chord, the focused field and the restore all on the desktop. A
// clipboard that cannot be taken pastes nothing (pasting would type the user's own copy) and
// leaves the user's copy where it was.
class PasterOnTheDesktopTest : public ::testing::TestWithParam<CatchUpCase> {};

TEST_P(PasterOnTheDesktopTest, DictatedTextIsPastedIntoAGtkFieldAndTheClipboardGetsItsContentsBack) {
  if (!desktop::requireAccessibilityBus()) return;
  desktop::startQtApplication();
  const auto display = desktop::displayName();
  platform::RunLoop loop;
  auto clipboard = makeClipboard(GetParam().catchesUp);
  platform::XTestKeyPoster keys(display);
  platform::X11GlobalHotkeys hotkeys(display, loop);
  platform::LinuxAccessibility accessibility(display);
  desktop::TextFieldApp app;

  // Another application's copy that Qt has handled: Qt no longer holds the clipboard.
  app.copy("an earlier copy");
  ASSERT_TRUE(desktop::runUntil(loop, [&] { return !clipboard.items()->empty(); }, 5s, desktop::pumpQtEvents));
  const auto pid = app.focusField("Notes: ");
  const dorvik::AXField field(accessibility);
  ASSERT_TRUE(desktop::runUntil(loop, [&] {
    const auto element = field.focusedElement();
    return element && element->processIdentifier().optional() == pid;
  }));
  const auto target = dorvik::AXField::identity(*field.focusedElement());
  copyAfterQtsLastEvent(app, "what the user had copied");
  const auto saved = clipboard.items();
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->size(), 1u);
  ASSERT_EQ(saved->front().data(PasteboardType::plainText), "what the user had copied");

  dorvik::Paster paster(clipboard, keys, hotkeys, accessibility, loop);
  std::optional<dorvik::Paster::Outcome> outcome;
  paster.paste("buy milk \xE2\x80\x94 and eggs", target, [&](dorvik::Paster::Outcome o) { outcome = o; });
  ASSERT_TRUE(desktop::runUntil(loop, [&] { return outcome.has_value(); }, 5s, desktop::pumpQtEvents));
  if (GetParam().catchesUp) {
    EXPECT_EQ(outcome, dorvik::Paster::Outcome::pasted);
    EXPECT_EQ(app.text(), "Notes: buy milk \xE2\x80\x94 and eggs");
  } else {
    EXPECT_EQ(outcome, dorvik::Paster::Outcome::failed);
    EXPECT_EQ(app.text(), "Notes: ");
  }
  EXPECT_EQ(clipboard.items(), saved);
}

INSTANTIATE_TEST_SUITE_P(Paster, PasterOnTheDesktopTest,
                         ::testing::Values(CatchUpCase{"catchingUpWithTheServer", true},
                                           CatchUpCase{"withoutCatchingUp", false}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
