/*
 * Builds the settings test bench on top of a dictation desktop. It reuses the desktop's
 * preferences store, bundle folder, locale and model store, and adds an in-memory login item, a
 * software updater and a model library whose installer plays scripted downloads. The bench counts
 * the store's and the library's change notifications and hands its parts to a settings view
 * through services().
 */
#include "DorvikTests/Desktop/SettingsBench.hpp"

#include <filesystem>
#include <fstream>

#include "Dorvik/SystemLoginItem.hpp"
#include "Platform/Updates/InMemorySoftwareUpdater.hpp"

namespace settingstest {

namespace {

std::unique_ptr<dorvik::LoginItemService> loginService(platform::InMemoryLoginItems*& items) {
  auto made = std::make_unique<platform::InMemoryLoginItems>();
  // The raw pointer is kept through the out-parameter before ownership moves into the
  // SystemLoginItem, so tests can inspect the login items while the service lives.
  items = made.get();
  return std::make_unique<dorvik::SystemLoginItem>(std::move(made));
}

// The entry's files with their catalogue sizes (sparse), as an installed model has them.
void writeFiles(const dorvik::CatalogModel& entry, const dorvik::ModelStore& store) {
  for (const auto& file : entry.files) {
    const auto path = store.folder(entry) / file.path;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path).close();
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(file.bytes));
  }
}

}  // namespace

SettingsBench::SettingsBench()
    : store(*desktop.store),
      bundle(desktop.folder.path() / "Bundle"),
      loginItem(loginService(loginItems)),
      updater(bundle,
              [](platform::UpdateUserDriverDelegate& delegate) {
                return std::make_unique<platform::InMemorySoftwareUpdater>(delegate);
              }) {
  store.onChange = [this] { ++storeChanges; };
  auto installer = [this](const dorvik::CatalogModel& entry, const dorvik::ModelStore& models,
                          const dorvik::ModelLibrary::Progress& progress, const platform::CancellationToken& token) {
    ScriptedDownload download;
    // Each install takes the oldest queued script; with none queued it reports no progress and
    // writes the files.
    if (!scripts_.empty()) {
      download = std::move(scripts_.front());
      scripts_.erase(scripts_.begin());
    }
    for (const auto bytes : download.reports) progress(bytes);
    // The token is checked only after the progress reports, so a cancelled download still reports
    // every scripted amount.
    token.throwIfCancelled();
    // A scripted end replaces the file writing; otherwise the entry's files appear at their
    // catalogue sizes.
    if (download.end) return download.end(entry, models);
    writeFiles(entry, models);
  };
  library = std::make_shared<dorvik::ModelLibrary>(desktop.services().models, desktop.loop, desktop.work, installer);
  library->onChange = [this] { ++libraryChanges; };
}

SettingsBench::~SettingsBench() = default;

dorvik::SettingsView::Services SettingsBench::services(dorvik::KeyDownMonitor& keys) {
  return {.store = store,
          .library = *library,
          .loginItem = loginItem,
          .updater = updater,
          .application = application,
          .systemSettings = systemSettings,
          .fileViewer = fileViewer,
          .keys = keys,
          .locale = desktop.locale,
          .bundle = bundle,
          .physicalMemory = physicalMemory,
          .platformRecognizer = platformRecognizer};
}

}  // namespace settingstest
