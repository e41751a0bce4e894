#include "Dorvik/SettingsEdit.hpp"

#include "Platform/Core/Error.hpp"

namespace dorvik {

void SettingsEdit::operator()(const std::function<void(Preferences&)>& change) const {
  try {
    store_->savePreferences(change);
  } catch (const platform::Error& error) {
    // The change is in effect; only storing it failed, and it is tried again with the next one.
    report_("Couldn't save the settings: " + error.localizedDescription());
    return;
  }
  report_(std::nullopt);
}

}  // namespace dorvik
