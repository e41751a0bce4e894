#pragma once

// The settings window's surroundings in tests: the simulated desktop's store, clock and
// queue, a model library whose downloads a test scripts, the login item, the updater, and
// recordings of what the form asked of the application.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Dorvik/KeyDownMonitor.hpp"
#include "Dorvik/LaunchAtLoginModel.hpp"
#include "Dorvik/ModelLibrary.hpp"
#include "Dorvik/SettingsView.hpp"
#include "Dorvik/Updater.hpp"
#include "DorvikTests/Desktop/DictationDesktop.hpp"
#include "DorvikTests/Desktop/ShellFakes.hpp"
#include "Platform/FileViewer/InMemoryFileViewer.hpp"
#include "Platform/LoginItems/InMemoryLoginItems.hpp"
#include "Platform/SystemSettings/InMemorySystemSettings.hpp"

namespace settingstest {

// One download as a test scripts it: the byte counts reported, then how it ends.
struct ScriptedDownload {
  std::vector<std::int64_t> reports;
  // Runs last; throw to fail. By default it writes the entry's files into the store.
  std::function<void(const dorvik::CatalogModel&, const dorvik::ModelStore&)> end;
};

class SettingsBench {
 public:
  SettingsBench();
  ~SettingsBench();

  // The next download runs this script (else: no reports, files written).
  void script(ScriptedDownload download) { scripts_.push_back(std::move(download)); }
  // Runs waiting downloads and what they post to the main loop.
  void settle() { desktop.settle(); }

  dorvik::SettingsView::Services services(dorvik::KeyDownMonitor& keys);

  dictationtest::DictationDesktop desktop;
  dorvik::PreferencesStore& store;
  platform::Bundle bundle;  // the desktop's, without updates
  shelltest::Log log;
  shelltest::RecordingApplication application{log};
  platform::InMemoryLoginItems* loginItems = nullptr;  // owned by the login item
  dorvik::LaunchAtLoginModel loginItem;
  dorvik::Updater updater;
  platform::InMemorySystemSettings systemSettings;
  platform::InMemoryFileViewer fileViewer;
  std::shared_ptr<dorvik::ModelLibrary> library;
  std::uint64_t physicalMemory = 32ull << 30;
  bool platformRecognizer = true;
  int storeChanges = 0;  // calls of the store's onChange
  int libraryChanges = 0;

 private:
  std::vector<ScriptedDownload> scripts_;
};

}  // namespace settingstest
