/*
 * Builds the default model configuration and the package's cache paths under the application
 * support folder. Nothing here creates a folder on disk.
 */
#include "Quenvox/Shared/Download/MLModelConfigurationUtils.hpp"

#include "Platform/Files/FileError.hpp"
#include "Platform/Files/StandardFolders.hpp"

namespace quenvox::MLModelConfigurationUtils {

platform::MLModelConfiguration defaultConfiguration(platform::MLComputeUnits computeUnits) {
  return platform::MLModelConfiguration{computeUnits, true};
}

std::filesystem::path defaultModelsDirectory(const std::optional<Repo>& repo) {
  auto root = platform::StandardFolders::applicationSupport("Quenvox") / "Models";
  if (!repo) return root;
  return root / std::string(folderName(*repo));
}

std::filesystem::path packageFolderOrTemporary() {
  try {
    return platform::StandardFolders::applicationSupport("Quenvox");
  } catch (const platform::FileError&) {
    // This branch is reached only when looking up the application support folder throws a
    // FileError. The "Quenvox" folder is then placed in the system temporary folder.
    return std::filesystem::temp_directory_path() / "Quenvox";
  }
}

}  // namespace quenvox::MLModelConfigurationUtils
