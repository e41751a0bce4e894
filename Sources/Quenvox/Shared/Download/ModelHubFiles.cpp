// Single-file fetch and cache removal.

#include <system_error>

#include "Platform/Files/StandardFolders.hpp"
#include "Quenvox/Shared/Download/FileDownloader.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"
#include "Quenvox/Shared/Download/MLModelConfigurationUtils.hpp"

namespace quenvox::ModelHub {

namespace fs = std::filesystem;

// Passes std::nullopt for the one FileDownloader::fetchData parameter this wrapper does not
// expose; attempts, backoff, cancellation and clock go through as given.
std::string fetchFile(const std::string& url, const std::string& description, int maxAttempts, double minBackoff,
                      const platform::CancellationToken& token, const platform::Clock& clock) {
  return FileDownloader::fetchData(url, description, maxAttempts, minBackoff, std::nullopt, token, clock);
}

void clearCache(Repo repo, const fs::path& directory) {
  std::error_code ignored;
  // Errors land in `ignored`, so an absent folder or a failed removal passes silently; only this
  // repo's folder under `directory` is touched.
  fs::remove_all(directory / std::string(folderName(repo)), ignored);
}

void clearAllCaches() {
  std::error_code ignored;
  try {
    // If defaultModelsDirectory throws, the catch below lets the home cache still be cleared.
    fs::remove_all(MLModelConfigurationUtils::defaultModelsDirectory(), ignored);
  } catch (...) {
    // No application support folder: nothing of it to remove.
  }
  // An unset or empty HOME skips this step instead of removing a relative ".cache/quenvox".
  if (const auto home = platform::StandardFolders::processEnvironment("HOME"); home && !home->empty()) {
    fs::remove_all(fs::path(*home) / ".cache" / "quenvox", ignored);
  }
  // Logged even when nothing was removed, since removal errors are ignored.
  logger().info("All model caches cleared");
}

}  // namespace quenvox::ModelHub
