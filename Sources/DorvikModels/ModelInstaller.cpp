#include "DorvikModels/ModelInstaller.hpp"

#include <optional>
#include <system_error>

#include "DorvikModels/FileHasher.hpp"
#include "DorvikModels/ModelDownloadError.hpp"
#include "DorvikModels/SafeFolder.hpp"
#include "DorvikModels/StorePaths.hpp"
#include "Platform/Files/FileError.hpp"
#include "Platform/Files/FileSystem.hpp"

namespace dorvik::ModelInstaller {

namespace {

void checkFiles(const CatalogModel& entry, const std::filesystem::path& staging) {
  auto folder = SafeFolder::open(staging);
  for (const auto& file : entry.files) {
    const auto status = folder ? folder->regularFile(file.path) : std::nullopt;
    if (!status || status->st_size != file.bytes) throw ModelDownloadError::sizeMismatch(file.path);
    if (FileHasher::sha256(staging / file.path) != file.sha256) {
      throw ModelDownloadError::checksumMismatch(file.path);
    }
  }
}

}  // namespace

void rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code error;
  std::filesystem::rename(from, to, error);
  if (error) throw platform::FileError("move", from, error);
}

void install(const CatalogModel& entry, const std::filesystem::path& staging, const ModelStore& store,
             const Move& move) {
  const auto destination = store.folder(entry);
  StorePaths::requireSafeFolder(entry, destination);
  checkFiles(entry, staging);

  platform::FileSystem::createDirectories(store.root);
  // The installed copy waits under the staging root until the new one is in place: a crash in
  // between leaves it where the next start-up clears staging, never beside the models.
  std::optional<std::filesystem::path> aside;
  if (platform::FileSystem::exists(destination)) {
    aside = store.incomingRoot() / ".replaced" / entry.folder;
    platform::FileSystem::createDirectories(aside->parent_path());
    platform::FileSystem::removeAll(*aside);
    move(destination, *aside);
  }
  try {
    move(staging, destination);
  } catch (...) {
    if (aside) {
      try {
        move(*aside, destination);
      } catch (...) {
        // The old copy stays aside; the first failure is the one to report.
      }
    }
    throw;
  }
  if (aside) {
    std::error_code ignored;  // the new copy is in place; a leftover is cleared at start-up
    std::filesystem::remove_all(*aside, ignored);
  }
}

}  // namespace dorvik::ModelInstaller
