/*
 * Turns the store's layout into paths and decides installation from file sizes alone. isInstalled
 * first checks the folder name, then opens the folder through SafeFolder, so a hidden or unsafe
 * name, or a link at the folder or along a file's path, counts as not installed. installed filters
 * entries with it and keeps their order. remove refuses an unsafe folder name before deleting,
 * while removeIncomingFolders clears all staging and swallows any error.
 */
#include "DorvikModels/ModelStore.hpp"

#include <system_error>

#include "DorvikModels/SafeFolder.hpp"
#include "DorvikModels/StorePaths.hpp"
#include "Platform/Files/FileSystem.hpp"

namespace dorvik {

ModelStore ModelStore::standard(const std::filesystem::path& applicationFolder) {
  return ModelStore{applicationFolder / "Models"};
}

std::filesystem::path ModelStore::folder(const CatalogModel& entry) const { return root / entry.folder; }

std::filesystem::path ModelStore::incomingRoot() const { return root / ".incoming"; }

std::filesystem::path ModelStore::incomingFolder(const CatalogModel& entry) const {
  return incomingRoot() / entry.folder;
}

bool ModelStore::isInstalled(const CatalogModel& entry) const {
  // An entry with no files has nothing to check, so it counts as installed even when its folder
  // does not exist.
  if (entry.files.empty()) return true;
  if (!StorePaths::isSafeFolderName(entry.folder)) return false;
  auto installedFolder = SafeFolder::open(folder(entry));
  if (!installedFolder) return false;
  for (const auto& file : entry.files) {
    const auto status = installedFolder->regularFile(file.path);
    // Sizes must match exactly: a 100-byte file against a catalogue size of 101 fails, so a
    // truncated download is not installed.
    if (!status || status->st_size != file.bytes) return false;
  }
  return true;
}

std::vector<CatalogModel> ModelStore::installed(std::span<const CatalogModel> entries) const {
  std::vector<CatalogModel> result;
  for (const auto& entry : entries) {
    if (isInstalled(entry)) result.push_back(entry);
  }
  return result;
}

void ModelStore::remove(const CatalogModel& entry) const {
  const auto location = folder(entry);
  StorePaths::requireSafeFolder(entry, location);
  platform::FileSystem::removeAll(location);
}

void ModelStore::removeIncomingFolders() const {
  std::error_code ignored;
  std::filesystem::remove_all(incomingRoot(), ignored);
}

}  // namespace dorvik
