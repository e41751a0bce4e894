#pragma once

#include <chrono>
#include <string>

#include "Platform/Concurrency/RunLoop.hpp"
#include "Platform/LivePanel/LivePanelView.hpp"

namespace dorvik {

// The floating panel near the bottom of the screen that shows the words recognised so far
// while the user speaks: the committed words, then the dimmer tentative rest. The final text
// stays a moment and then goes. Main thread.
class LiveTextPanel {
 public:
  static constexpr double width = 620, height = 72;   // points
  static constexpr double bottomMargin = 80;          // points above the visible frame's bottom
  static constexpr std::chrono::milliseconds hideDelay{800};

  // Hidden, with an empty label.
  LiveTextPanel(platform::LivePanelView& view, platform::RunLoop& mainLoop);
  ~LiveTextPanel();
  LiveTextPanel(const LiveTextPanel&) = delete;
  LiveTextPanel& operator=(const LiveTextPanel&) = delete;

  // Shows the two texts (either may be empty); a pending hide is dropped.
  void show(const std::string& committed, const std::string& tentative);
  // Shows `text` alone, then hides after hideDelay unless shown again before.
  void showFinal(const std::string& text);
  void hide();

 private:
  platform::LivePanelView& view_;
  platform::RunLoop& mainLoop_;
  platform::Timer hideTimer_;
};

}  // namespace dorvik
