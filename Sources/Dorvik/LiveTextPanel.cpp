#include "Dorvik/LiveTextPanel.hpp"

#include <vector>

namespace dorvik {

using platform::PanelTextRun;
using platform::PanelTextStyle;

LiveTextPanel::LiveTextPanel(platform::LivePanelView& view, platform::RunLoop& mainLoop)
    : view_(view), mainLoop_(mainLoop) {
  view_.setText({});
  view_.orderOut();
}

LiveTextPanel::~LiveTextPanel() {
  // The timer refers to this panel and must not fire once it is gone.
  hideTimer_.invalidate();
}

void LiveTextPanel::show(const std::string& committed, const std::string& tentative) {
  hideTimer_.invalidate();
  std::vector<PanelTextRun> runs;
  if (!committed.empty()) runs.push_back({committed, PanelTextStyle::committed});
  if (!tentative.empty()) runs.push_back({(committed.empty() ? "" : " ") + tentative, PanelTextStyle::tentative});
  view_.setText(runs);
  // Without a main screen the panel stays where it last was.
  if (const auto screen = view_.mainScreenVisibleFrame()) {
    view_.setFrame({screen->x + (screen->width - width) / 2, screen->y + bottomMargin, width, height});
  }
  view_.orderFront();
}

void LiveTextPanel::showFinal(const std::string& text) {
  show(text, "");
  hideTimer_ = mainLoop_.scheduleOnce(hideDelay, [this] { hide(); });
}

void LiveTextPanel::hide() {
  hideTimer_.invalidate();
  hideTimer_ = {};
  view_.orderOut();
}

}  // namespace dorvik
