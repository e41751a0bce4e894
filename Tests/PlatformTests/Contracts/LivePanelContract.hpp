#pragma once

#include <optional>
#include <vector>

#include "Platform/LivePanel/LivePanelView.hpp"
#include "PlatformTests/Contracts/Contract.hpp"

namespace contracts {

struct LivePanelHarness {
  virtual ~LivePanelHarness() = default;
  // A panel on a desktop with a main screen.
  virtual platform::LivePanelView& view() = 0;
  // What the panel shows, read back from the window itself.
  virtual std::vector<platform::PanelTextRun> shownRuns() = 0;
  virtual bool isShown() = 0;
  virtual std::optional<platform::PanelRect> frame() = 0;
};

using LivePanelContract = ContractTest<LivePanelHarness>;

}  // namespace contracts
