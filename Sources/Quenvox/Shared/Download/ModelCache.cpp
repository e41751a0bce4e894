/*
 * Checks and prepares the repository folders of the model cache. A bundle counts as complete only
 * when it passes the layout check and no ".partial" file lies in it or in its mirror under the
 * staging folder, the same mirror that partialFile builds. The revision marker is read through one
 * helper. That helper tells an absent or oversized marker (no marker) apart from a failed read
 * (thrown). prepareForDownload uses this to wipe a folder only when a marker shows that it holds
 * another revision. The checking and diagnostic functions turn their failures into results or log
 * lines.
 */
#include "Quenvox/Shared/Download/ModelCache.hpp"

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "Platform/Core/DomainError.hpp"
#include "Platform/Files/AtomicFile.hpp"
#include "Platform/Files/FileContents.hpp"
#include "Platform/Files/FileError.hpp"
#include "Platform/Files/FileSystem.hpp"
#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/Shared/AppLogger.hpp"

namespace quenvox::ModelCache {

namespace fs = std::filesystem;

namespace {

const AppLogger& logger() {
  static const AppLogger shared("DownloadUtils");
  return shared;
}

// Whether a ".partial" file lies anywhere below `location`.
bool holdsPartialFiles(const fs::path& location) {
  // If the folder is absent or cannot be opened, it counts as holding no partial file, so this
  // search alone never marks a bundle unready.
  std::error_code error;
  fs::recursive_directory_iterator walk(location, error);
  if (error) return false;
  // An error part-way through the walk ends the search with false instead of throwing, so partial
  // files past that point go unseen.
  for (const fs::recursive_directory_iterator end; walk != end; walk.increment(error)) {
    if (error) break;
    if (walk->path().extension() == ".partial") return true;
  }
  return false;
}

// The place in the staging folder of `inside`, a folder below the repository folder.
fs::path stagedFolder(const fs::path& folder, const fs::path& inside) {
  // Each component gets ".d" appended. For example, "a/b.mlmodelc" maps to
  // "<folder>/.quenvox-staging/a.d/b.mlmodelc.d", which is the folder where partialFile puts the
  // ".partial" files of that bundle.
  fs::path staged = folder / stagingFolderName;
  for (const auto& component : inside) staged /= component.string() + ".d";
  return staged;
}

bool bundleIsReady(const fs::path& folder, const std::string& name) {
  // Any exception from the layout check, of any type, makes the bundle not ready. The two
  // partial-file searches run only after the layout check passes.
  try {
    validateCompiledModelLayout(folder / name, name);
  } catch (...) {
    return false;
  }
  return !holdsPartialFiles(folder / name) && !holdsPartialFiles(stagedFolder(folder, name));
}

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// The marker as readRevisionMarker gives it, but a failure that says nothing about the marker
// (out of descriptors, no permission, an input/output error) is thrown as the FileError it is.
std::optional<std::optional<std::string>> readRevisionMarkerOrThrow(const fs::path& folder) {
  std::string bytes;
  try {
    // A missing marker, or one over revisionMarkerMaxBytes (reported as file_too_large), means no
    // marker. Every other FileError goes up to the caller.
    bytes = platform::FileContents::readOrThrow(folder / revisionMarkerName, revisionMarkerMaxBytes);
  } catch (const platform::FileError& failure) {
    if (failure.meansNoFile() || failure.code() == std::errc::file_too_large) return std::nullopt;
    throw;
  }
  // If sanitizing would change the bytes, the result is a set outer optional with an empty inner
  // one. prepareForDownload treats that as a marker of another revision and wipes the folder.
  if (platform::UnicodeText::sanitized(bytes) != bytes) return std::optional<std::string>();
  // Trimming removes the line feed that prepareForDownload writes, so "v1\n" reads back as "v1".
  return std::optional<std::string>(std::string(platform::UnicodeText::trimmedWhitespace(bytes)));
}

}  // namespace

fs::path partialFile(const fs::path& folder, const fs::path& file) {
  // lexically_relative works on the text alone and does not resolve links. Example: folder "/c/r"
  // and file "/c/r/a/b.json" give "a/b.json", and the result is
  // "/c/r/.quenvox-staging/a.d/b.json.partial".
  const fs::path inside = file.lexically_relative(folder);
  // Each of these results means the file is not strictly below the folder: an empty result (the
  // roots differ), "." (the folder itself), or a leading "..".
  if (inside.empty() || inside == "." || *inside.begin() == "..") {
    throw std::invalid_argument("\"" + file.string() + "\" does not lie in \"" + folder.string() + "\"");
  }
  return stagedFolder(folder, inside.parent_path()) / (inside.filename().string() + ".partial");
}

std::vector<std::string> incompleteFiles(const fs::path& folder, const std::set<std::string>& requiredFiles) {
  std::vector<std::string> notReady;
  for (const auto& name : requiredFiles) {
    const fs::path location = folder / name;
    // Only names ending in ".mlmodelc" get the full bundle check. Any other name, ".mlpackage"
    // included, is ready as soon as something exists at its path.
    const bool ready =
        name.ends_with(".mlmodelc") ? bundleIsReady(folder, name) : platform::FileSystem::exists(location);
    if (!ready) notReady.push_back(name);
  }
  return sorted(std::move(notReady));
}

std::vector<std::string> missingModels(const fs::path& folder, const std::set<std::string>& models) {
  std::vector<std::string> missing;
  for (const auto& name : models) {
    if (!platform::FileSystem::exists(folder / name)) missing.push_back(name);
  }
  return sorted(std::move(missing));
}

void validateCompiledModelLayout(const fs::path& bundle, const std::string& name) {
  using platform::DomainError;
  const std::string domain(platform::ErrorDomain::fileSystem);
  std::error_code error;
  const auto status = fs::status(bundle, error);
  // fs::status follows symbolic links. If the status errors but something still exists at the
  // path, the code falls through to the not-a-directory case.
  if (status.type() == fs::file_type::not_found || (error && !platform::FileSystem::exists(bundle))) {
    throw DomainError(domain, platform::FileSystemErrorCode::noSuchFile, "Model file not found: " + name, nullptr,
                      bundle);
  }
  if (status.type() != fs::file_type::directory) {
    throw DomainError(domain, platform::FileSystemErrorCode::corruptFile, "Model path is not a directory: " + name,
                      nullptr, bundle);
  }
  // Only the presence of coremldata.bin is checked, not its content or its type.
  const fs::path data = bundle / "coremldata.bin";
  if (!platform::FileSystem::exists(data)) {
    logger().error("Missing coremldata.bin in " + name);
    throw DomainError(domain, platform::FileSystemErrorCode::corruptFile,
                      "Missing coremldata.bin in model: " + name, nullptr, data);
  }
}

std::optional<std::optional<std::string>> readRevisionMarker(const fs::path& folder) {
  try {
    return readRevisionMarkerOrThrow(folder);
  } catch (const platform::FileError&) {
    return std::nullopt;
  }
}

void prepareForDownload(const fs::path& folder, const std::string& revision) {
  std::optional<std::optional<std::string>> marker;
  try {
    marker = readRevisionMarkerOrThrow(folder);
  } catch (const platform::FileError&) {
    // A marker that could not be read for now is no reason to wipe a folder of models; for
    // "main" a folder without a readable marker is kept anyway.
    if (revision != "main") throw;
  }
  // If "main" caught a read failure, the marker stays empty. Examples: marker "v2" with revision
  // "v2" keeps the folder. Marker "v1" with "v2", or a non-UTF-8 marker, wipes it. No marker keeps
  // the folder only when the revision is "main".
  const bool keep = marker ? (marker->has_value() && **marker == revision) : revision == "main";
  if (keep) {
    // A kept folder is still created, so a missing folder wanted for "main" ends up existing and
    // empty.
    platform::FileSystem::createDirectories(folder);
    return;
  }
  platform::FileSystem::removeAll(folder);
  platform::FileSystem::createDirectories(folder);
  // No marker is written for "main". This matches the keep rule, under which a folder without a
  // marker already counts as "main".
  if (revision != "main") platform::AtomicFile::write(folder / revisionMarkerName, revision + "\n");
}

void createDirectoryRobustly(const fs::path& folder) {
  std::error_code error;
  // An existing directory, reached through symbolic links if need be, returns at once.
  if (fs::is_directory(folder, error)) return;
  const fs::path absolute = fs::absolute(folder, error);
  if (error) throw platform::FileError("create the folder", folder, error);
  // The walk starts at "/" and adds one component of the absolute path at a time, checking each
  // prefix in turn.
  fs::path current = "/";
  for (const auto& component : absolute.relative_path()) {
    if (component.empty()) continue;
    current /= component;
    const auto status = fs::symlink_status(current, error);
    // At the first missing prefix, nothing further along the path can block it, so
    // createDirectories builds the rest in one call and the walk ends.
    if (status.type() == fs::file_type::not_found) {
      platform::FileSystem::createDirectories(absolute);
      return;
    }
    if (fs::is_directory(current, error)) continue;
    // A prefix that exists but is not a directory is removed and replaced by an empty folder. A
    // failure of either step is thrown with the path of that prefix.
    logger().warning("Removing file blocking directory creation: " + current.string());
    if (!fs::remove(current, error) || error) throw platform::FileError("remove", current, error);
    if (!fs::create_directory(current, error) || error) throw platform::FileError("create the folder", current, error);
  }
}

void purgeCorruptedCache(const fs::path& folder) {
  std::error_code error;
  if (!platform::FileSystem::exists(folder)) return;
  fs::remove_all(folder, error);
  if (!error) {
    logger().info("Successfully deleted corrupted cache at " + folder.string());
    return;
  }
  // A folder that vanishes between the exists check and the removal counts as removed, and nothing
  // is logged for it.
  if (error == std::errc::no_such_file_or_directory) return;
  // Any other removal failure is only logged, so the caller goes on and downloads over whatever is
  // left in the folder.
  logger().warning("Failed to delete cache: " + platform::FileError("remove", folder, error).localizedDescription());
  logger().info("Will attempt to overwrite during re-download");
}

std::vector<std::string> undersizedFiles(const std::vector<RemoteFile>& remote, const fs::path& folder,
                                         const std::optional<std::string>& subPath) {
  std::vector<std::string> lines;
  for (const auto& file : remote) {
    // Files listed with no usable size (-1) or with zero bytes are never reported.
    if (file.size <= 0) continue;
    std::string local = file.path;
    // Paths under the subPath are stored without that prefix, so "sub/a.bin" is looked up as
    // "a.bin". Files listed at the root keep their full path.
    if (subPath && local.starts_with(*subPath + "/")) local = local.substr(subPath->size() + 1);
    std::error_code error;
    const auto size = fs::file_size(folder / local, error);
    // A file that cannot be sized, a missing one included, counts as 0 bytes. Example: a file
    // listed at 1000 bytes but holding 600 locally gives the line "a.bin (600/1000 bytes)".
    const std::int64_t localSize = error ? 0 : static_cast<std::int64_t>(size);
    if (localSize < file.size) {
      lines.push_back(local + " (" + std::to_string(localSize) + "/" + std::to_string(file.size) + " bytes)");
    }
  }
  return sorted(std::move(lines));
}

}  // namespace quenvox::ModelCache
