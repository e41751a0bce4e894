#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMetaObject>
#include <QtGlobal>

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "DesktopTests/DesktopSession.hpp"
#include "DesktopTests/QtApplication.hpp"
#include "DesktopTests/TextFieldApp.hpp"
#include "Dorvik/AXField.hpp"
#include "Dorvik/Application.hpp"
#include "Dorvik/Paster.hpp"
#include "Dorvik/Qt/QtRunLoopDriver.hpp"
#include "Dorvik/Qt/QtStatusItem.hpp"
#include "Dorvik/ShellActions.hpp"
#include "Dorvik/StatusItemController.hpp"
#include "Platform/Accessibility/Linux/LinuxAccessibility.hpp"
#include "Platform/Accessibility/Linux/XTestKeyPoster.hpp"
#include "Platform/Concurrency/RunLoop.hpp"
#include "Platform/Hotkeys/Linux/X11GlobalHotkeys.hpp"
#include "Platform/Pasteboard/Linux/QtPasteboard.hpp"
#include "Platform/Pasteboard/Linux/QtServerTime.hpp"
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
// Until it has handled an event with a time, Qt asks the server for a fresh time instead, and
// its take succeeds; whether it has depends on what ran before on the display (a change of a
// root window's property gives it one). So Qt first handles a fresh event of the server here.
void copyAfterQtsLastEvent(desktop::TextFieldApp& app, const std::string& text) {
  platform::QtServerTime serverTime;
  ASSERT_TRUE(serverTime.catchUp(2s));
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
  ASSERT_NO_FATAL_FAILURE(copyAfterQtsLastEvent(other, "theirs"));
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
  ASSERT_NO_FATAL_FAILURE(copyAfterQtsLastEvent(app, "what the user had copied"));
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
    EXPECT_EQ(outcome, dorvik::Paster::Outcome::clipboardUnavailable);
    EXPECT_EQ(app.text(), "Notes: ");
  }
  EXPECT_EQ(clipboard.items(), saved);
}

INSTANTIATE_TEST_SUITE_P(Paster, PasterOnTheDesktopTest,
                         ::testing::Values(CatchUpCase{"catchingUpWithTheServer", true},
                                           CatchUpCase{"withoutCatchingUp", false}),
                         [](const auto& info) { return info.param.name; });

// Records the text of every write to the clipboard as it begins and ends, and passes all on.
class WriteRecorder final : public platform::Pasteboard {
 public:
  explicit WriteRecorder(platform::Pasteboard& board) : board_(board) {}

  std::int64_t changeCount() const override { return board_.changeCount(); }
  std::optional<std::vector<PasteboardItem>> items() const override { return board_.items(); }
  std::int64_t clearContents() override {
    if (const auto hook = std::exchange(beforeClearing, nullptr)) hook();
    return board_.clearContents();
  }
  std::int64_t prepareForNewContents(platform::PasteboardContentsOptions options) override {
    return board_.prepareForNewContents(options);
  }
  bool writeItems(const std::vector<PasteboardItem>& items) override {
    const auto text = items.empty() ? std::string() : items.front().data(PasteboardType::plainText).value_or("");
    events.push_back(text + " begins");
    const bool written = board_.writeItems(items);
    events.push_back(text + (written ? " ends" : " refused"));
    return written;
  }

  std::vector<std::string> events;
  std::function<void()> beforeClearing;  // once, as the next clear begins

 private:
  platform::Pasteboard& board_;
};

// A write made from a Qt slot (a menu action's, say) whose first take fails because another
// application copied later: it waits for the X server's time, handling Qt's events meanwhile,
// and loop work posted from another thread during that wait runs after the write, not in its
// middle. Only the wait holds that work back here: a write made from loop work would hold it
// back anyway, as the driver never runs loop work inside loop work.
TEST(QtPasteboardOnTheMainLoop, LoopWorkPostedWhileAWriteFromAQtSlotWaitsForTheServerRunsAfterTheWrite) {
  if (!desktop::requireDisplay()) return;
  desktop::startQtApplication();
  platform::RunLoop loop;
  dorvik::QtRunLoopDriver driver(loop);
  platform::QtServerTime serverTime;
  std::vector<std::string> events;
  int catchUps = 0;
  bool answered = false;
  platform::QtPasteboard clipboard([&] {
    ++catchUps;
    std::jthread([&] { loop.post([&] { events.emplace_back("loop work"); }); }).join();
    answered = serverTime.catchUp(500ms);
  });
  desktop::TextFieldApp other;
  ASSERT_NO_FATAL_FAILURE(copyAfterQtsLastEvent(other, "theirs"));

  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [&] {
        events.emplace_back("write begins");
        events.emplace_back(clipboard.writeItems({textItem("ours")}) ? "write ends" : "write refused");
      },
      Qt::QueuedConnection);
  platform::RunLoop idle;
  desktop::runUntil(idle, [&] { return events.size() >= 3; }, 5s, desktop::pumpQtEvents);
  ASSERT_EQ(catchUps, 1) << "the first take fails and the write takes the clipboard once caught up";
  EXPECT_TRUE(answered);
  EXPECT_EQ(events, (std::vector<std::string>{"write begins", "write ends", "loop work"}));
}

struct QuitNowhere final : dorvik::Application {
  void activate() override {}
  void setAppearance(dorvik::AppearanceChoice) override {}
  void terminate() override {}
  void replyToApplicationShouldTerminate(bool) override {}
  void exitImmediately(int) override {}
};

// The application's clipboard writers on the desktop as the application wires them: the tray's
// Copy Last Transcript and the paster on one clipboard, the main loop driven from Qt's, and the
// user just having copied in another application, so that the first write has to wait for the
// X server. `duringTheWait` runs as that wait begins.
struct ClipboardWriters {
  explicit ClipboardWriters(const std::string& display) : keys(display), hotkeys(display, loop), accessibility(display) {
    item->lastTranscript = [] { return std::optional<std::string>("copied"); };
    item->recentTranscripts = [] { return std::vector<std::string>{"copied"}; };
    item->pasteboardTurn = [this](std::function<void()> copy) { paster.takeTurn(std::move(copy)); };
    auto view = std::make_unique<dorvik::QtStatusItem>(*item, actions);
    for (auto* action : view->menu().actions()) {
      if (action->text() == QStringLiteral("Copy Last Transcript")) copyAction = action;
    }
    item->attach(std::move(view));
    item->render(dorvik::AppStatus::idle());
  }

  // Focuses the other application's field, then copies there, as the user does before speaking.
  dorvik::FieldIdentity focusFieldAndCopy() {
    const auto pid = app.focusField("Notes: ");
    const dorvik::AXField field(accessibility);
    EXPECT_TRUE(desktop::runUntil(loop, [&] {
      const auto element = field.focusedElement();
      return element && element->processIdentifier().optional() == pid;
    }));
    EXPECT_NO_FATAL_FAILURE(copyAfterQtsLastEvent(app, "theirs"));
    return dorvik::AXField::identity(*field.focusedElement());
  }
  void paste(const dorvik::FieldIdentity& target) {
    paster.paste("dictated", target, [this](dorvik::Paster::Outcome o) { outcome = o; });
  }
  // Handles Qt's events (and so runs the main loop through its driver) until `done`.
  bool pumpUntil(const std::function<bool()>& done) {
    platform::RunLoop idle;
    return desktop::runUntil(idle, done, 6s, desktop::pumpQtEvents);
  }
  std::string clipboardText() const {
    const auto items = clipboard.items();
    return items && items->size() == 1 ? items->front().data(PasteboardType::plainText).value_or("") : "";
  }

  platform::RunLoop loop;
  dorvik::QtRunLoopDriver driver{loop};
  dorvik::ShellActions actions{loop};
  std::function<void()> duringTheWait;
  platform::QtServerTime serverTime;
  bool waited = false;  // whether a write had to wait for the X server
  platform::QtPasteboard clipboard{[this] {
    waited = true;
    if (const auto hook = std::exchange(duringTheWait, nullptr)) hook();
    serverTime.catchUp(500ms);
  }};
  WriteRecorder board{clipboard};
  platform::XTestKeyPoster keys;
  platform::X11GlobalHotkeys hotkeys;
  platform::LinuxAccessibility accessibility;
  desktop::TextFieldApp app;
  dorvik::Paster paster{board, keys, hotkeys, accessibility, loop};
  QuitNowhere application;
  std::shared_ptr<dorvik::StatusItemController> item =
      std::make_shared<dorvik::StatusItemController>("Ctrl+Alt+Space", false, loop, board, application);
  QAction* copyAction = nullptr;
  std::optional<dorvik::Paster::Outcome> outcome;
};

class ClipboardWritersOnTheDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!desktop::requireAccessibilityBus()) return;
    desktop::startQtApplication();
    made = std::make_unique<ClipboardWriters>(desktop::displayName());
    ASSERT_NE(made->copyAction, nullptr);
    target = made->focusFieldAndCopy();
  }

  std::unique_ptr<ClipboardWriters> made;
  ClipboardWriters& writers() { return *made; }
  dorvik::FieldIdentity target;
};

// The tray's copy waits for the X server, and meanwhile a paste's write arrives as loop work
// from another thread: the copy completes with its own text first, the paste runs after it,
// whole, types its own text, and its restore gives back the copy.
TEST_F(ClipboardWritersOnTheDesktop, APasteArrivingWhileTheTraysCopyWaitsRunsAfterIt) {
  auto& writers = this->writers();
  writers.duringTheWait = [&] {
    std::jthread([&] { writers.loop.post([&] { writers.paste(target); }); }).join();
  };

  writers.copyAction->trigger();
  EXPECT_TRUE(writers.waited);
  EXPECT_EQ(writers.board.events, (std::vector<std::string>{"copied begins", "copied ends"}));
  EXPECT_EQ(writers.clipboardText(), "copied");
  EXPECT_FALSE(writers.outcome);

  ASSERT_TRUE(writers.pumpUntil([&] { return writers.outcome.has_value(); }));
  EXPECT_EQ(writers.outcome, dorvik::Paster::Outcome::pasted);
  EXPECT_EQ(writers.app.text(), "Notes: dictated");
  EXPECT_EQ(writers.board.events, (std::vector<std::string>{"copied begins", "copied ends", "dictated begins",
                                                            "dictated ends", "copied begins", "copied ends"}));
  EXPECT_EQ(writers.clipboardText(), "copied");
}

// A paste's write waits for the X server (the other application copies again just as the paste,
// having saved the clipboard, takes it), and meanwhile the user chooses Copy Last Transcript,
// delivered as a queued event as a tray menu over D-Bus delivers it: the paste types its own
// text, its restore gives back what the clipboard held when it began, and the copy comes after
// that restore and stays.
TEST_F(ClipboardWritersOnTheDesktop, ATrayCopyChosenWhileAPasteWaitsRunsAfterThePasteAndStays) {
  auto& writers = this->writers();
  writers.duringTheWait = [&] {
    QMetaObject::invokeMethod(writers.copyAction, &QAction::trigger, Qt::QueuedConnection);
  };

  ASSERT_TRUE(writers.pumpUntil([&] { return writers.clipboardText() == "theirs"; }));
  writers.board.beforeClearing = [&] {
    std::this_thread::sleep_for(20ms);  // later than the time Qt read the clipboard at
    writers.app.copy("theirs, again");
  };
  writers.paste(target);
  EXPECT_TRUE(writers.waited);
  ASSERT_TRUE(writers.pumpUntil([&] { return writers.outcome.has_value() && writers.board.events.size() >= 6; }))
      << ::testing::PrintToString(writers.board.events);
  EXPECT_EQ(writers.outcome, dorvik::Paster::Outcome::pasted);
  EXPECT_EQ(writers.app.text(), "Notes: dictated");
  EXPECT_EQ(writers.board.events, (std::vector<std::string>{"dictated begins", "dictated ends", "theirs begins",
                                                            "theirs ends", "copied begins", "copied ends"}));
  EXPECT_EQ(writers.clipboardText(), "copied");
}

}  // namespace
