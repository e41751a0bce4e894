/*
 * Replaces cached stage bundles that lack the flexible-shape metadata, one repository folder at a
 * time. repairIfNeeded takes the folder lock and finishes or undoes any earlier repair left by its
 * backups. It then moves each legacy bundle to a backup and downloads the repository again. If the
 * new bundles pass the check, the backups are deleted; any failure instead runs rollback, which
 * restores the backups. lockFolder keeps one recursive mutex per canonical folder for the whole
 * process.
 */
#include "Quenvox/TTS/ZoruviVov/Assets/ZoruviVovModelCacheMigrationCoordinator.hpp"

#include <map>
#include <memory>

#include "Platform/Core/Error.hpp"
#include "Platform/Files/FileSystem.hpp"
#include "Quenvox/ModelNamesSynthesis.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"
#include "Quenvox/TTS/ZoruviVov/Assets/ZoruviVovModelCompatibility.hpp"
#include "Quenvox/TTS/ZoruviVov/ZoruviVovError.hpp"

namespace quenvox {

namespace {

// The backup sits beside the bundle, named as the bundle plus backupSuffix, so a later run finds
// it by name alone.
std::filesystem::path backupOf(const std::filesystem::path& folder, const std::string& name) {
  return folder / (name + ZoruviVovModelCacheMigrationCoordinator::backupSuffix);
}

// Joins names with commas for logs and errors: {"a", "b"} gives "a, b", and an empty list gives
// "".
std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

std::string describe(const std::exception& error) {
  if (const auto* described = dynamic_cast<const platform::Error*>(&error)) return described->localizedDescription();
  return error.what();
}

const std::set<std::string>& stageBundles() {
  static const std::set<std::string> names(ModelNames::ZoruviVov::requiredCoreMLModels.begin(),
                                           ModelNames::ZoruviVov::requiredCoreMLModels.end());
  return names;
}

}  // namespace

ZoruviVovModelCacheMigrationCoordinator::ZoruviVovModelCacheMigrationCoordinator()
    : logger_("ZoruviVovModelCacheMigration") {}

ZoruviVovModelCacheMigrationCoordinator& ZoruviVovModelCacheMigrationCoordinator::shared() {
  static ZoruviVovModelCacheMigrationCoordinator coordinator;
  return coordinator;
}

std::unique_lock<std::recursive_mutex> ZoruviVovModelCacheMigrationCoordinator::lockFolder(
    const std::filesystem::path& repoDirectory) {
  // tableLock guards only the map and is released before the folder mutex is taken, so a long
  // repair does not stall other folders.
  static std::mutex tableLock;
  static std::map<std::filesystem::path, std::unique_ptr<std::recursive_mutex>> locks;
  std::recursive_mutex* folderLock = nullptr;
  {
    std::lock_guard guard(tableLock);
    // The key is the canonical location, so different spellings of one folder share a lock.
    auto& slot = locks[platform::FileSystem::canonicalLocation(repoDirectory)];
    if (!slot) slot = std::make_unique<std::recursive_mutex>();
    folderLock = slot.get();  // entries are never removed, so the lock outlives this scope
  }
  // The mutex is recursive because ensureRepository holds this lock while calling repairIfNeeded,
  // which locks the same folder again on the same thread.
  return std::unique_lock(*folderLock);
}

void ZoruviVovModelCacheMigrationCoordinator::repairIfNeeded(Repo repo, const std::filesystem::path& modelsDirectory,
                                                             const std::filesystem::path& repoDirectory,
                                                             const DownloadProgressHandler& progressHandler) {
  const auto guard = lockFolder(repoDirectory);
  // Recovery runs first, so a bundle restored from a repair that was cut short is then judged like
  // any other.
  recoverInterruptedMigration(repoDirectory, stageBundles());
  const auto legacy = ZoruviVovModelCompatibility::existingBundlesRequiringMigration(repoDirectory, stageBundles());
  if (legacy.empty()) return;
  logger_.warning("Replacing legacy Kokoro ANE bundles without OS 27 flexible-shape metadata: " + joined(legacy));

  std::vector<std::string> moved;
  for (const auto& name : legacy) {
    try {
      platform::FileSystem::moveItem(repoDirectory / name, backupOf(repoDirectory, name));
    } catch (...) {
      rollback(moved, repoDirectory);
      throw;
    }
    moved.push_back(name);
  }

  try {
    // The whole repository is downloaded again, with no subset, refilling the places the moved
    // bundles left.
    ModelHub::download(repo, modelsDirectory, std::nullopt, {}, DownloadConfig::defaultConfig, progressHandler);
  } catch (...) {
    rollback(moved, repoDirectory);
    throw;
  }

  std::vector<std::string> lacking;
  for (const auto& name : moved) {
    const auto bundle = repoDirectory / name;
    // A replacement that is missing or still legacy fails the repair; rollback then deletes the
    // new bundles and restores each backup.
    if (!platform::FileSystem::exists(bundle) || ZoruviVovModelCompatibility::requiresMigration(bundle)) {
      lacking.push_back(name);
    }
  }
  if (!lacking.empty()) {
    rollback(moved, repoDirectory);
    throw ZoruviVovError::downloadFailed("Replacement bundles still lack FlexibleShapeInformation: " + joined(lacking));
  }

  for (const auto& name : moved) {
    const auto backup = backupOf(repoDirectory, name);
    try {
      // A failed removal is only logged; on the next run, recovery deletes any backup whose bundle
      // is current.
      platform::FileSystem::removeAll(backup);
    } catch (const std::exception& error) {
      logger_.warning("Could not remove Kokoro ANE migration backup at " + backup.string() + ": " + describe(error));
    }
  }
  logger_.info("Kokoro ANE flexible-shape cache migration completed");
}

void ZoruviVovModelCacheMigrationCoordinator::recoverInterruptedMigration(const std::filesystem::path& folder,
                                                                          const std::set<std::string>& modelNames) {
  // A present, current bundle means the repair finished and the backup is stale. Otherwise the
  // backup is moved back over whatever is there, and errors in that step propagate.
  for (const auto& name : modelNames) {
    const auto backup = backupOf(folder, name);
    if (!platform::FileSystem::exists(backup)) continue;
    const auto bundle = folder / name;
    if (platform::FileSystem::exists(bundle) && !ZoruviVovModelCompatibility::requiresMigration(bundle)) {
      try {
        platform::FileSystem::removeAll(backup);
      } catch (const std::exception& error) {
        logger_.warning("Could not remove stale Kokoro ANE migration backup at " + backup.string() + ": " +
                        describe(error));
      }
      continue;
    }
    platform::FileSystem::removeAll(bundle);
    platform::FileSystem::moveItem(backup, bundle);
    logger_.info("Recovered interrupted Kokoro ANE cache migration for " + name);
  }
}

void ZoruviVovModelCacheMigrationCoordinator::rollback(const std::vector<std::string>& names,
                                                       const std::filesystem::path& folder) const {
  // Works in reverse move order. If a bundle cannot be removed, its backup stays in place for a
  // later recovery.
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    try {
      platform::FileSystem::removeAll(folder / *name);
    } catch (const std::exception& error) {
      logger_.error("Failed to roll back Kokoro ANE cache migration for " + *name + ": " + describe(error));
      continue;
    }
    try {
      if (platform::FileSystem::exists(backupOf(folder, *name))) {
        platform::FileSystem::moveItem(backupOf(folder, *name), folder / *name);
      }
    } catch (const std::exception& error) {
      logger_.error("Failed to roll back Kokoro ANE cache migration for " + *name + ": " + describe(error));
    }
  }
}

}  // namespace quenvox
