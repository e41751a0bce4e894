#pragma once

#include "Platform/LivePanel/LivePanelView.hpp"

namespace platform {

// A panel that only remembers what it shows: for tests, and the stand-in without a display
// (which has no screen unless one is given).
class InMemoryLivePanelView final : public LivePanelView {
 public:
  void setText(const std::vector<PanelTextRun>& runs) override { runs_ = runs; }
  std::optional<PanelRect> mainScreenVisibleFrame() const override { return screen_; }
  void setFrame(const PanelRect& frame) override { frame_ = frame; }
  void orderFront() override {
    visible_ = true;
    ++timesOrderedFront_;
  }
  void orderOut() override { visible_ = false; }

  // The display's side.
  void setMainScreenVisibleFrame(std::optional<PanelRect> frame) { screen_ = frame; }

  const std::vector<PanelTextRun>& runs() const { return runs_; }
  // The runs' texts joined, as the label reads.
  std::string text() const;
  std::optional<PanelRect> frame() const { return frame_; }
  bool isVisible() const { return visible_; }
  int timesOrderedFront() const { return timesOrderedFront_; }

 private:
  std::vector<PanelTextRun> runs_;
  std::optional<PanelRect> screen_;
  std::optional<PanelRect> frame_;
  bool visible_ = false;
  int timesOrderedFront_ = 0;
};

}  // namespace platform
