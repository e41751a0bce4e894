#pragma once

// Repairs a Kokoro repository folder whose stage bundles predate the flexible-shape metadata:
// the legacy bundles are moved aside (the bundle name + ".pre-flexible-shape-migration"), the
// repository is downloaded again, the new bundles are checked, and the moved copies deleted.
// A failure puts the old bundles back (last moved first). A backup folder is the only record
// of a repair under way, so one cut short is finished or undone by the next run.
//
// Repairs and downloads of one folder are serialised within the process through lockFolder
// (English, Spanish and French share one folder); other folders proceed in parallel.

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Quenvox/Repo.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/Shared/Download/DownloadProgress.hpp"

namespace quenvox {

class ZoruviVovModelCacheMigrationCoordinator {
 public:
  static constexpr const char* backupSuffix = ".pre-flexible-shape-migration";

  static ZoruviVovModelCacheMigrationCoordinator& shared();

  // Throws the file-system error of the recovery or of the first failed move, the download's
  // error, or ZoruviVovError::downloadFailed when the new bundles are still legacy.
  void repairIfNeeded(Repo repo, const std::filesystem::path& modelsDirectory,
                      const std::filesystem::path& repoDirectory, const DownloadProgressHandler& progressHandler);

  // Holds off every other repair or download of the same folder (by its canonical location)
  // while the lock lives; the thread holding it may lock it again.
  static std::unique_lock<std::recursive_mutex> lockFolder(const std::filesystem::path& repoDirectory);

 private:
  ZoruviVovModelCacheMigrationCoordinator();
  void recoverInterruptedMigration(const std::filesystem::path& folder, const std::set<std::string>& modelNames);
  void rollback(const std::vector<std::string>& names, const std::filesystem::path& folder) const;

  AppLogger logger_;
};

}  // namespace quenvox
