#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "Platform/LivePanel/LivePanelView.hpp"

namespace platform {

// The live-text panel as a Qt window, for a process that runs a QApplication; main thread.
// It is frameless, stays above other windows, never takes the focus, lets the mouse through
// and is left to no window manager, so it shows on every workspace. Its look: a dark
// heads-up background with corners of 12 points and a shadow, a label inset 16 points on
// both sides and centred vertically, the system font at 17 points, committed text in the
// label colour and tentative text in the dimmer secondary label colour (both for a dark
// background), at most 3 lines with text that does not fit cut at its start behind an
// ellipsis.
//
// Without a compositing manager an X window cannot be translucent: the corners are then cut
// by a window shape and the shadow is left out. X11 has no way to keep a window out of
// screen captures, so the panel shows in them.
class QtLivePanelView final : public LivePanelView {
 public:
  static constexpr int maximumLines = 3;

  // Needs the QApplication to exist already.
  QtLivePanelView();
  ~QtLivePanelView() override;
  QtLivePanelView(const QtLivePanelView&) = delete;
  QtLivePanelView& operator=(const QtLivePanelView&) = delete;

  void setText(const std::vector<PanelTextRun>& runs) override;
  std::optional<PanelRect> mainScreenVisibleFrame() const override;
  void setFrame(const PanelRect& frame) override;
  void orderFront() override;
  void orderOut() override;

  // What the window shows now, read back from it.
  const std::vector<PanelTextRun>& shownRuns() const;
  // The text as drawn: the runs joined, cut at the start when they need more lines.
  std::string drawnText() const;
  bool isShown() const;
  // The panel's frame (its background, without the room for the shadow).
  std::optional<PanelRect> shownFrame() const;

 private:
  class Window;
  std::unique_ptr<Window> window_;
};

}  // namespace platform
