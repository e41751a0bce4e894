// The status item's model: the menu as laid out, statuses and their revert after 4 s, the
// recent transcripts, copying and the commands.

#include "Dorvik/StatusItemController.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "DorvikCore/AppStatus.hpp"
#include "DorvikTests/Desktop/DictationDesktop.hpp"
#include "DorvikTests/Desktop/ShellFakes.hpp"
#include "Platform/Concurrency/RunLoop.hpp"
#include "Platform/Pasteboard/ClipboardLog.hpp"
#include "Platform/Pasteboard/InMemoryPasteboard.hpp"
#include "Support/ManualClock.hpp"

using dorvik::AppStatus;
using dorvik::FailureReason;
using dorvik::InsertionMethod;
using dorvik::StatusItemController;
using Action = StatusItemController::Action;
using namespace std::chrono_literals;

namespace {

// Fixture that builds controllers on a manual clock, a run loop, an in-memory pasteboard and a
// recording application; `history` is the transcript list the controller's callbacks read, kept
// newest first.
class StatusItemTest : public ::testing::Test {
 protected:
  // The callbacks capture `this`, so a controller must not outlive its fixture; `lastTranscript`
  // gives `nullopt` on an empty history, which is what disables the copy item after a clear.
  std::shared_ptr<StatusItemController> make(bool updates = true) {
    auto item = std::make_shared<StatusItemController>("\u2303\u2325Space", updates, loop, pasteboard, application);
    item->lastTranscript = [this]() -> std::optional<std::string> {
      if (history.empty()) return std::nullopt;
      return history.front();
    };
    item->recentTranscripts = [this] { return history; };
    item->onClearRecent = [this] { history.clear(); };
    item->resting = [this] { return resting; };
    return item;
  }
  // Hands the run loop to the clock so that work falling due by the new time, such as the
  // four-second revert, can run.
  void advance(platform::Duration by) { clock->advance(by, loop); }
  // Yields text only when the pasteboard holds exactly one item, so none or several (like the two
  // HTML items written before a copy) read as `nullopt`.
  std::optional<std::string> copied() const {
    const auto items = pasteboard.items();
    if (!items || items->size() != 1) return std::nullopt;
    return items->front().data(platform::PasteboardType::plainText);
  }
  // Separators become "---" so a whole layout can be compared as one list of strings.
  static std::vector<std::string> titles(const std::vector<StatusItemController::MenuItem>& menu) {
    std::vector<std::string> titles;
    for (const auto& item : menu) titles.push_back(item.separator ? "---" : item.title);
    return titles;
  }
  // Reads the menu afresh on each call, so `enabled` reflects the current state; an absent title
  // throws, failing the test rather than returning a dangling reference.
  static const StatusItemController::MenuItem& find(const StatusItemController& item, const std::string& title) {
    for (const auto& entry : item.menu()) {
      if (entry.title == title) return entry;
    }
    throw std::runtime_error("no item " + title);
  }

  // Members initialise in declaration order: the clock exists before the loop that takes it, and
  // `log` before the application that records into it.
  std::shared_ptr<testsupport::ManualClock> clock = std::make_shared<testsupport::ManualClock>();
  platform::RunLoop loop{clock};
  platform::InMemoryPasteboard pasteboard;
  shelltest::Log log;
  shelltest::RecordingApplication application{log};
  std::vector<std::string> history;  // newest first
  // What the `resting` callback returns; transient statuses give way to it.
  AppStatus resting = AppStatus::idle();
};

TEST_F(StatusItemTest, TheMenuIsLaidOutWithItsShortcutsAndInformationLines) {
  const auto item = make();
  EXPECT_EQ(titles(item->menu()),
            (std::vector<std::string>{"", "Ready", "Engine: loading\u2026",
                                      "Hold \u2303\u2325Space to talk, or tap it to talk hands-free. Say \u201Cchange X "
                                      "to Y\u201D to fix it.",
                                      "---", "Copy Last Transcript", "Recent Transcripts", "---", "Settings\u2026",
                                      "Check for Updates\u2026", "Permissions\u2026", "---", "Quit Dorvik"}));
  const auto& menu = item->menu();
  // Index 0 is the update item, which stays hidden while no reminder is set.
  EXPECT_TRUE(menu[0].hidden);  // the update item, until a reminder exists
  // Indices 1 to 3 are the status, engine and hint lines, shown but not clickable.
  for (std::size_t line = 1; line <= 3; ++line) EXPECT_FALSE(menu[line].enabled) << line;
  EXPECT_FALSE(find(*item, "Copy Last Transcript").enabled);
  EXPECT_TRUE(find(*item, "Recent Transcripts").hasSubmenu);
  EXPECT_EQ(find(*item, "Settings\u2026").keyEquivalent, ",");
  EXPECT_EQ(find(*item, "Quit Dorvik").keyEquivalent, "q");
  EXPECT_EQ(item->symbolName(), "mic");
  EXPECT_EQ(item->toolTip(), "Dorvik: Ready");

  // Without updates there is no update check; the update item shows what the owner sets.
  const auto quiet = make(false);
  const auto quietTitles = titles(quiet->menu());
  EXPECT_EQ(std::count(quietTitles.begin(), quietTitles.end(), "Check for Updates\u2026"), 0);
  // Passing `nullopt` both hides the item and empties its title.
  quiet->setUpdateItem("Update available: 2.0\u2026");
  EXPECT_FALSE(quiet->menu()[0].hidden);
  quiet->setUpdateItem(std::nullopt);
  EXPECT_TRUE(quiet->menu()[0].hidden);
  EXPECT_EQ(quiet->menu()[0].title, "");
}

// Pairs a status with whether it should give way to the resting status once four seconds pass.
struct RevertCase {
  AppStatus status;
  bool reverts;
};

class StatusRevertTest : public StatusItemTest, public ::testing::WithParamInterface<RevertCase> {};

// The resting status is a failure, so a revert is visible as a change; 3999 ms keeps the rendered
// status and the extra 1 ms lands exactly on 4000 ms.
TEST_P(StatusRevertTest, TransientStatusesGiveWayToTheRestingStatusAfterFourSeconds) {
  const auto item = make();
  resting = AppStatus::failed(FailureReason::hotkeyUnavailable());
  item->render(GetParam().status);
  EXPECT_EQ(item->current(), GetParam().status);
  EXPECT_EQ(item->menu()[1].title, GetParam().status.title());
  advance(3999ms);
  EXPECT_EQ(item->current(), GetParam().status);
  advance(1ms);
  EXPECT_EQ(item->current(), GetParam().reverts ? resting : GetParam().status);
}

// Only edited, either kind of inserted and the no-speech failure are transient; working states and
// the other failures stay until replaced.
INSTANTIATE_TEST_SUITE_P(
    EveryKindOfStatus, StatusRevertTest,
    ::testing::Values(RevertCase{AppStatus::idle(), false}, RevertCase{AppStatus::loadingModel(), false},
                      RevertCase{AppStatus::listening(), false}, RevertCase{AppStatus::listeningHandsFree(), false},
                      RevertCase{AppStatus::transcribing(), false}, RevertCase{AppStatus::rewriting(), false},
                      RevertCase{AppStatus::edited(), true},
                      RevertCase{AppStatus::inserted(InsertionMethod::accessibility), true},
                      RevertCase{AppStatus::inserted(InsertionMethod::paste), true},
                      RevertCase{AppStatus::failed(FailureReason::noSpeech()), true},
                      RevertCase{AppStatus::failed(FailureReason::hotkeyUnavailable()), false},
                      RevertCase{AppStatus::failed(FailureReason::microphonePermission()), false},
                      RevertCase{AppStatus::failed(FailureReason::accessibilityPermission()), false},
                      RevertCase{AppStatus::failed(FailureReason::modelMissing()), false},
                      RevertCase{AppStatus::failed(FailureReason::modelFileChanged()), false}));

// Inserted at 0 s, edited at 3 s restarts the timer for 7 s, so at 6 s edited still shows and at 7
// s idle does; listening at 2 s cancels the edited revert and, not being transient, starts none.
TEST_F(StatusItemTest, AStatusRenderedWithinTheFourSecondsCancelsTheRevertAndStartsItAgainOnlyWhenTransient) {
  const auto item = make();
  item->render(AppStatus::inserted(InsertionMethod::paste));
  advance(3s);
  item->render(AppStatus::edited());
  advance(3s);
  EXPECT_EQ(item->current(), AppStatus::edited());  // 6 s after the first, 3 s after the second
  advance(1s);
  EXPECT_EQ(item->current(), AppStatus::idle());

  item->render(AppStatus::edited());
  advance(2s);
  item->render(AppStatus::listening());
  advance(10s);
  EXPECT_EQ(item->current(), AppStatus::listening());
}

TEST_F(StatusItemTest, TheRecentSubmenuListsTranscriptsCutAtFortyCharactersOrSaysNothingYet) {
  const auto item = make();
  // Rebuilds the submenu from `recentTranscripts`; an empty history yields a single disabled
  // placeholder with no action.
  item->menuNeedsUpdate();
  ASSERT_EQ(item->recentMenu().size(), 1u);
  EXPECT_EQ(item->recentMenu()[0].title, "Nothing yet");
  EXPECT_FALSE(item->recentMenu()[0].enabled);
  EXPECT_FALSE(item->recentMenu()[0].action);

  // The title keeps 39 characters plus an ellipsis, 40 in all ("the quick brown fox jumps over the
  // lazy…"), with the full text in the tooltip; the newline becomes a space, and each tag is the
  // entry's index.
  const std::string longOne = "the quick brown fox jumps over the lazy dog and keeps on running";
  history = {longOne, "short\none"};
  item->menuNeedsUpdate();
  EXPECT_EQ(titles(item->recentMenu()),
            (std::vector<std::string>{"the quick brown fox jumps over the lazy\u2026", "short one", "---",
                                      "Clear Recent Transcripts"}));
  EXPECT_EQ(item->recentMenu()[0].toolTip, longOne);
  EXPECT_EQ(item->recentMenu()[1].tag, 1);
}

// After "third" is inserted, index 0 of the history is "third", yet the first item copies
// "second": the copy follows the text the item showed, not its position.
TEST_F(StatusItemTest, ARecentItemCopiesTheTranscriptItShowedEvenWhenANewerOneArrivedWhileTheMenuWasOpen) {
  const auto item = make();
  history = {"second", "first"};
  item->menuNeedsUpdate();
  // A dictation ends while the submenu is open: the list moves down by one.
  history.insert(history.begin(), "third");
  item->perform(item->recentMenu()[0]);
  EXPECT_EQ(copied(), "second");
  item->perform(item->recentMenu()[1]);
  EXPECT_EQ(copied(), "first");

  // Cleared from the history since: nothing is copied.
  history.clear();
  // With the pasteboard emptied, indexes 0 and 7 past an empty history and −1 must all leave it
  // with no items.
  pasteboard.clearContents();
  item->copyRecent(0);
  item->copyRecent(7);
  item->copyRecent(-1);
  EXPECT_EQ(pasteboard.items()->size(), 0u);
}

// The two foreign HTML items give way to one plain-text item marked for this host only.
TEST_F(StatusItemTest, CopyingReplacesThePasteboardForThisMachineOnlyAndClearingDisablesCopy) {
  const auto item = make();
  platform::PasteboardItem other;
  other.setData("text/html", "<b>theirs</b>");
  pasteboard.writeItems({other, other});
  history = {"hello there"};
  item->render(AppStatus::inserted(InsertionMethod::accessibility));
  ASSERT_TRUE(find(*item, "Copy Last Transcript").enabled);
  item->perform(find(*item, "Copy Last Transcript"));
  EXPECT_EQ(copied(), "hello there");
  EXPECT_EQ(pasteboard.contentsOptions(), platform::PasteboardContentsOptions::currentHostOnly);

  item->menuNeedsUpdate();
  // The last entry is the clear command; it runs `onClearRecent`, and the copy item then disables
  // because `lastTranscript` has nothing.
  item->perform(item->recentMenu().back());  // "Clear Recent Transcripts"
  EXPECT_TRUE(history.empty());
  EXPECT_FALSE(find(*item, "Copy Last Transcript").enabled);
}

// A copy runs when the owner gives it its turn on the pasteboard, with the transcript the user
// chose; one that could not take the clipboard says so in the clipboard's log.
TEST_F(StatusItemTest, ACopyWaitsForItsTurnAndOneTheClipboardRefusedIsLogged) {
  // Swaps in a sink that collects clipboard log lines and restores the previous sink on
  // destruction, so later tests log as before.
  struct CapturedLog {
    CapturedLog() {
      previous = platform::ClipboardLog::setSink([this](const std::string& line) { lines.push_back(line); });
    }
    ~CapturedLog() { platform::ClipboardLog::setSink(previous); }
    std::vector<std::string> lines;
    platform::ClipboardLog::Sink previous;
  } log;
  const auto item = make();
  std::vector<std::function<void()>> turns;
  // Deferring the copy shows it carries the transcript chosen at click time: "first" is copied
  // although the history has gained "second" by the time the turn runs.
  item->pasteboardTurn = [&](std::function<void()> copy) { turns.push_back(std::move(copy)); };
  history = {"first"};
  item->render(AppStatus::idle());
  item->perform(find(*item, "Copy Last Transcript"));
  history = {"second", "first"};
  EXPECT_EQ(copied(), std::nullopt);
  ASSERT_EQ(turns.size(), 1u);
  turns[0]();
  EXPECT_EQ(copied(), "first");
  EXPECT_TRUE(log.lines.empty());

  // A refused write makes the next deferred copy fail, and the failure arrives as exactly one log
  // line.
  pasteboard.setWritesRefused(true);
  item->perform(find(*item, "Copy Last Transcript"));
  ASSERT_EQ(turns.size(), 2u);
  turns[1]();
  EXPECT_EQ(log.lines, std::vector<std::string>{"Could not copy the transcript: the clipboard could not be taken"});
}

// Settings and Permissions reach their callbacks; Check for Updates does nothing until its
// callback is set; the update item, once given a title, runs `onShowUpdate`; Quit terminates the
// application once.
TEST_F(StatusItemTest, CommandsReachTheOwnerAndQuitReachesTheApplication) {
  const auto item = make();
  std::vector<std::string> called;
  item->onSettings = [&] { called.push_back("settings"); };
  item->onPermissions = [&] { called.push_back("permissions"); };
  item->perform(find(*item, "Settings\u2026"));
  item->perform(find(*item, "Permissions\u2026"));
  // Without callbacks the update commands do nothing.
  item->perform(find(*item, "Check for Updates\u2026"));
  item->onCheckForUpdates = [&] { called.push_back("check"); };
  item->onShowUpdate = [&] { called.push_back("show update"); };
  item->perform(find(*item, "Check for Updates\u2026"));
  item->setUpdateItem("Update available\u2026");
  item->perform(item->menu()[0]);
  EXPECT_EQ(called, (std::vector<std::string>{"settings", "permissions", "check", "show update"}));

  item->perform(find(*item, "Quit Dorvik"));
  EXPECT_EQ(application.terminations, 1);
}

// The revert timer must not hold the controller: after the last shared pointer goes, the weak
// pointer expires, and advancing past four seconds must find nothing to render.
TEST_F(StatusItemTest, TheRevertTimerDoesNotKeepTheItemAlive) {
  auto item = make();
  item->render(AppStatus::edited());
  const std::weak_ptr<StatusItemController> weak = item;
  item.reset();
  EXPECT_TRUE(weak.expired());
  advance(5s);  // the timer finds nothing to render
}

}  // namespace
