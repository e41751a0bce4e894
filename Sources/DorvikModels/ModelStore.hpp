#pragma once

#include <filesystem>
#include <span>
#include <vector>

#include "DorvikCore/CatalogModel.hpp"

namespace dorvik {

// The application's own model folder: root / entry folder / file path for installed models,
// root / ".incoming" / entry folder while one downloads. No marker or manifest is written: an
// entry is installed when its files have their catalogue sizes, intact when they have their
// digests.
struct ModelStore {
  std::filesystem::path root;

  // The store of the application whose data folder is `applicationFolder` (the user's data
  // folder / "Dorvik"): its "Models" folder.
  static ModelStore standard(const std::filesystem::path& applicationFolder);

  // root / entry folder.
  std::filesystem::path folder(const CatalogModel& entry) const;
  // root / ".incoming": staging of every download, and nothing else.
  std::filesystem::path incomingRoot() const;
  // root / ".incoming" / entry folder.
  std::filesystem::path incomingFolder(const CatalogModel& entry) const;

  // Whether every file of the entry lies in its folder with its catalogue size (true for an
  // entry without files). Only sizes are read; links in the store are not followed.
  bool isInstalled(const CatalogModel& entry) const;
  // The entries that are installed, in the given order.
  std::vector<CatalogModel> installed(std::span<const CatalogModel> entries) const;

  // Deletes the entry's folder with everything in it; nothing happens when there is none.
  // Throws platform::FileError when deleting fails or the folder name would leave the store.
  void remove(const CatalogModel& entry) const;
  // Deletes all staging left by interrupted downloads; failures are ignored.
  void removeIncomingFolders() const;

  bool operator==(const ModelStore&) const = default;
};

}  // namespace dorvik
