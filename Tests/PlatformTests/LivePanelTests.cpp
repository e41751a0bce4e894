/*
 * Runs the live panel contract against InMemoryLivePanelView, with a harness that reports the
 * shown text runs, visibility and frame straight from the panel. It then checks what the in-memory
 * panel does when no display frame has been set.
 */
#include <gtest/gtest.h>

#include "Platform/LivePanel/InMemoryLivePanelView.hpp"
#include "PlatformTests/Contracts/LivePanelContract.hpp"

using platform::InMemoryLivePanelView;
using platform::PanelRect;
using platform::PanelTextRun;

namespace {

struct InMemoryLivePanelHarness final : contracts::LivePanelHarness {
  // A fresh panel has no screen, so the harness gives it a visible frame before any contract test
  // places it.
  InMemoryLivePanelHarness() { panel.setMainScreenVisibleFrame(PanelRect{0, 40, 1440, 860}); }
  platform::LivePanelView& view() override { return panel; }
  std::vector<PanelTextRun> shownRuns() override { return panel.runs(); }
  bool isShown() override { return panel.isVisible(); }
  std::optional<PanelRect> frame() override { return panel.frame(); }
  InMemoryLivePanelView panel;
};

}  // namespace

INSTANTIATE_CONTRACT(LivePanelContract, InMemory, contracts::LivePanelHarness,
                     [] { return std::make_unique<InMemoryLivePanelHarness>(); });

namespace {

TEST(InMemoryLivePanelView, WithoutADisplayThereIsNoScreenAndTheLabelReadsAsItsRunsJoined) {
  InMemoryLivePanelView panel;
  EXPECT_EQ(panel.mainScreenVisibleFrame(), std::nullopt);
  panel.setText({{"one two", platform::PanelTextStyle::committed}, {" thr", platform::PanelTextStyle::tentative}});
  // The runs are joined with nothing between them: "one two" and " thr" read as "one two thr".
  EXPECT_EQ(panel.text(), "one two thr");
  panel.orderFront();
  panel.orderFront();
  // Each orderFront call is counted, repeats included.
  EXPECT_EQ(panel.timesOrderedFront(), 2);
}

}  // namespace
