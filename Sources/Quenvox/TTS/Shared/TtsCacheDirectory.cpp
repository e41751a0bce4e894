/*
 * Resolves the synthesis cache folder under the home folder named by the environment. It creates
 * that folder, and the Models folder below it, when they are absent.
 */
#include "Quenvox/TTS/Shared/TtsCacheDirectory.hpp"

#include <system_error>

#include "Platform/Files/FileError.hpp"
#include "Platform/Files/FileSystem.hpp"
#include "Platform/Files/StandardFolders.hpp"

namespace quenvox::TtsCacheDirectory {

std::filesystem::path ensure(const platform::Environment& environment) {
  const auto home = environment("HOME");
  // An unset or empty HOME fails with a no-such-file error rather than yielding a relative
  // ".cache/quenvox" path.
  if (!home || home->empty()) {
    throw platform::FileError("find the home folder", {}, std::make_error_code(std::errc::no_such_file_or_directory));
  }
  const std::filesystem::path folder = std::filesystem::path(*home) / ".cache" / "quenvox";
  if (!platform::FileSystem::exists(folder)) platform::FileSystem::createDirectories(folder);
  return folder;
}

std::filesystem::path ensure() { return ensure(platform::StandardFolders::processEnvironment); }

// Calls ensure() first, so the parent folder exists before Models is created.
std::filesystem::path ensureModels() {
  const std::filesystem::path folder = ensure() / "Models";
  if (!platform::FileSystem::exists(folder)) platform::FileSystem::createDirectories(folder);
  return folder;
}

}  // namespace quenvox::TtsCacheDirectory
