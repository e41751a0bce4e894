#pragma once

#include <set>
#include <vector>

#include "Platform/SystemSettings/SystemSettings.hpp"

namespace platform {

// A desktop whose settings have the panes a test gives (all of them unless told otherwise);
// it remembers which were opened.
class InMemorySystemSettings final : public SystemSettings {
 public:
  bool open(SettingsPane pane) override {
    if (!known_.contains(pane)) return false;
    opened_.push_back(pane);
    return true;
  }

  void setKnown(std::set<SettingsPane> panes) { known_ = std::move(panes); }
  const std::vector<SettingsPane>& opened() const { return opened_; }

 private:
  std::set<SettingsPane> known_{SettingsPane::microphone, SettingsPane::accessibility, SettingsPane::loginItems};
  std::vector<SettingsPane> opened_;
};

}  // namespace platform
