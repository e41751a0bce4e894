#pragma once

// The floating panel that shows live text: a wrapping label of styled runs that never takes
// the focus or mouse clicks, floats above other windows on every desktop and is left out of
// screen captures. Its look (material, corners, fonts) belongs to the implementation; what it
// shows and where is told here. Coordinates are points with the origin at the bottom left of
// the desktop and y growing upwards. Main thread.

#include <optional>
#include <string>
#include <vector>

namespace platform {

enum class PanelTextStyle {
  committed,  // words the hypotheses agree on: the label colour
  tentative,  // the rest of the latest hypothesis: the dimmer secondary label colour
};

struct PanelTextRun {
  std::string text;
  PanelTextStyle style = PanelTextStyle::committed;

  bool operator==(const PanelTextRun&) const = default;
};

struct PanelRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  bool operator==(const PanelRect&) const = default;
};

class LivePanelView {
 public:
  virtual ~LivePanelView() = default;

  // Replaces the label's text by the runs, in order.
  virtual void setText(const std::vector<PanelTextRun>& runs) = 0;
  // The main screen's frame without menu bars and docks; nothing when there is no screen.
  virtual std::optional<PanelRect> mainScreenVisibleFrame() const = 0;
  virtual void setFrame(const PanelRect& frame) = 0;
  // Shows the panel in front of other windows without activating the application.
  virtual void orderFront() = 0;
  virtual void orderOut() = 0;
};

}  // namespace platform
