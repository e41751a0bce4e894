#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "Dorvik/PreferencesStore.hpp"

namespace dorvik {

// The one way a settings control writes: change a copy of the settings; when it differs it
// becomes the settings, is stored under "preferences" and the store's onChange runs (see
// PreferencesStore::savePreferences). A store that cannot be written is reported, not thrown:
// controls run inside the event loop.
class SettingsEdit {
 public:
  // `report` hears the failure of every write, and none after a write that worked.
  SettingsEdit(PreferencesStore& store, std::function<void(std::optional<std::string>)> report)
      : store_(&store), report_(std::move(report)) {}

  PreferencesStore& store() const { return *store_; }
  const Preferences& preferences() const { return store_->preferences(); }

  void operator()(const std::function<void(Preferences&)>& change) const;
  // Sets one field.
  template <class T>
  void set(T Preferences::*field, T value) const {
    (*this)([&](Preferences& preferences) { preferences.*field = std::move(value); });
  }

 private:
  PreferencesStore* store_;
  std::function<void(std::optional<std::string>)> report_;
};

}  // namespace dorvik
