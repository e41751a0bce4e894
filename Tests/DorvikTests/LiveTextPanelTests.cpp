/*
 * Tests LiveTextPanel against an in-memory panel view and a run loop driven by a manual clock, so
 * timers fire only when a test calls clock->advance with that loop. Each test builds its own panel
 * over the fixture's shared view, calls show, showFinal or hide, and then reads back the view's
 * runs, text, frame and visibility. The fixture gives the view a main-screen visible frame before
 * any panel exists, and the placement test depends on that. The final-text tests step the clock
 * around the hide delay a millisecond at a time, which pins the delay's exact length.
 */
#include "Dorvik/LiveTextPanel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Platform/LivePanel/InMemoryLivePanelView.hpp"
#include "Support/ManualClock.hpp"

using dorvik::LiveTextPanel;
using platform::InMemoryLivePanelView;
using platform::PanelRect;
using platform::PanelTextRun;
using platform::PanelTextStyle;
using namespace std::chrono_literals;

namespace {

class LiveTextPanelTest : public ::testing::Test {
 protected:
  // The frame is set before any panel exists, so the first show already has a screen to centre on.
  // The expected frame follows from it: x = (1440 − 620) / 2 = 410, and y = 40 + 80 = 120.
  LiveTextPanelTest() { view.setMainScreenVisibleFrame(PanelRect{0, 40, 1440, 860}); }

  // The clock is shared between the loop and the tests, so a timer on the loop fires only inside
  // clock->advance(…, loop).
  std::shared_ptr<testsupport::ManualClock> clock = std::make_shared<testsupport::ManualClock>();
  platform::RunLoop loop{clock};
  InMemoryLivePanelView view;
};

// One parameter row: the committed and tentative strings passed to show, and the runs the view
// must hold afterwards.
struct ShowCase {
  std::string committed, tentative;
  std::vector<PanelTextRun> runs;
};

// gtest uses this to print a failing parameter as the two quoted strings, not as raw bytes.
void PrintTo(const ShowCase& c, std::ostream* os) { *os << '"' << c.committed << "\" + \"" << c.tentative << '"'; }

class LiveTextPanelRuns : public LiveTextPanelTest, public ::testing::WithParamInterface<ShowCase> {};

TEST_P(LiveTextPanelRuns, CommittedWordsComeFirstAndTheTentativeRestDimmerAfterOneSpace) {
  LiveTextPanel panel(view, loop);
  panel.show(GetParam().committed, GetParam().tentative);
  // The runs must match in full, which includes each run's style and the single space that joins
  // the two parts.
  EXPECT_EQ(view.runs(), GetParam().runs);
  // The panel must become visible even in the case where both strings are empty and no run is
  // drawn.
  EXPECT_TRUE(view.isVisible());
}

// The leading space goes on the tentative run only when committed text comes before it, as in
// "hello there" + "wor" → " wor". An empty part gives no run, and two empty parts give no runs at
// all.
INSTANTIATE_TEST_SUITE_P(
    Texts, LiveTextPanelRuns,
    ::testing::Values(ShowCase{"hello there", "wor", {{"hello there", PanelTextStyle::committed}, {" wor", PanelTextStyle::tentative}}},
                      ShowCase{"", "maybe so", {{"maybe so", PanelTextStyle::tentative}}},
                      ShowCase{"all agreed", "", {{"all agreed", PanelTextStyle::committed}}},
                      ShowCase{"", "", {}}));

TEST_F(LiveTextPanelTest, StartsHiddenAndSitsCentredEightyPointsAboveTheBottomOfTheScreen) {
  LiveTextPanel panel(view, loop);
  EXPECT_FALSE(view.isVisible());
  EXPECT_TRUE(view.runs().empty());

  panel.show("one", "two");
  EXPECT_EQ(view.frame(), (PanelRect{410, 120, 620, 72}));

  // Without a main screen the text changes and the panel comes forward where it was.
  view.setMainScreenVisibleFrame(std::nullopt);
  // The hide takes effect immediately; no clock advance comes between it and the check below.
  panel.hide();
  EXPECT_FALSE(view.isVisible());
  panel.show("three", "");
  EXPECT_EQ(view.text(), "three");
  // The frame is still the one from the first show, even though the main screen is gone.
  EXPECT_EQ(view.frame(), (PanelRect{410, 120, 620, 72}));
  EXPECT_TRUE(view.isVisible());
}

TEST_F(LiveTextPanelTest, TheFinalTextHidesAfterEightHundredMilliseconds) {
  LiveTextPanel panel(view, loop);
  panel.showFinal("Done, thanks.");
  EXPECT_EQ(view.runs(), (std::vector<PanelTextRun>{{"Done, thanks.", PanelTextStyle::committed}}));
  // At 799 ms the panel is still up and at 800 ms it is down, so the delay is exactly 800 ms.
  clock->advance(799ms, loop);
  EXPECT_TRUE(view.isVisible());
  clock->advance(1ms, loop);
  EXPECT_FALSE(view.isVisible());
}

TEST_F(LiveTextPanelTest, ShowingAgainBeforeThePendingHideKeepsThePanelUp) {
  LiveTextPanel panel(view, loop);
  panel.showFinal("first");
  clock->advance(500ms, loop);
  // This show comes 500 ms into the 800 ms delay. Because the panel is still up 2 s later, the
  // show must have cancelled the pending hide.
  panel.show("second", "");
  clock->advance(2s, loop);
  EXPECT_TRUE(view.isVisible());
  EXPECT_EQ(view.text(), "second");

  // A later final text starts its own delay, replacing none left over.
  panel.showFinal("third");
  // "third" is shown at t = 0 and "fourth" at t = 400 ms. At t = 900 ms, past third's 800 ms, the
  // panel is still up; it goes down at t = 1200 ms, which is fourth's 800 ms.
  clock->advance(400ms, loop);
  panel.showFinal("fourth");
  clock->advance(500ms, loop);
  EXPECT_TRUE(view.isVisible());
  clock->advance(300ms, loop);
  EXPECT_FALSE(view.isVisible());
}

TEST_F(LiveTextPanelTest, HideActsAtOnceAndAPanelThatIsGoneIsNotHiddenByItsTimer) {
  {
    LiveTextPanel panel(view, loop);
    panel.showFinal("bye");
    // hide clears the panel at once, with no advance of the clock.
    panel.hide();
    EXPECT_FALSE(view.isVisible());
    panel.showFinal("again");
  }
  // The panel is destroyed while its 800 ms timer is still pending. Advancing 1 s afterwards must
  // leave the view that another owner put forward untouched.
  view.orderFront();  // another owner shows the view meanwhile
  clock->advance(1s, loop);
  EXPECT_TRUE(view.isVisible());
}

}  // namespace
