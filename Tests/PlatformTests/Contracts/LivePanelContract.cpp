/*
 * Contract for the live panel. The view is given styled text runs and a frame while hidden, then
 * ordered front and out. The harness reads the runs, the visibility and the frame back from the
 * window itself, showing that nothing appears before orderFront and that the frame survives
 * orderOut.
 */
#include "PlatformTests/Contracts/LivePanelContract.hpp"

namespace contracts {

namespace {

using platform::PanelRect;
using platform::PanelTextRun;
using platform::PanelTextStyle;

TEST_P(LivePanelContract, ShowsStyledRunsAtItsFrameUntilOrderedOut) {
  auto& view = harness->view();
  const auto screen = view.mainScreenVisibleFrame();
  ASSERT_TRUE(screen);
  // A 620 by 72 frame centred across the visible frame and offset by 80 from its origin; with x 0
  // and width 1440 it starts at x 410.
  const PanelRect frame{screen->x + (screen->width - 620) / 2, screen->y + 80, 620, 72};
  const std::vector<PanelTextRun> runs{{"so far agreed", PanelTextStyle::committed},
                                       {" maybe\xE2\x80\xA6", PanelTextStyle::tentative}};
  view.setText(runs);
  view.setFrame(frame);
  // Setting text and frame alone must not show the panel.
  EXPECT_FALSE(harness->isShown());
  view.orderFront();
  EXPECT_TRUE(harness->isShown());
  EXPECT_EQ(harness->shownRuns(), runs);
  EXPECT_EQ(harness->frame(), frame);

  // Clearing the runs while shown must leave an empty run list, not the old text.
  view.setText({});
  EXPECT_EQ(harness->shownRuns(), std::vector<PanelTextRun>{});
  view.orderOut();
  EXPECT_FALSE(harness->isShown());
  view.orderFront();  // brought back where it was
  EXPECT_TRUE(harness->isShown());
  EXPECT_EQ(harness->frame(), frame);
}

}  // namespace

}  // namespace contracts
