// The repository download of the hub and its listing rule.

#include <algorithm>
#include <stdexcept>

#include "Quenvox/ModelNames.hpp"
#include "Quenvox/ModelRegistry.hpp"
#include "Quenvox/Shared/Download/DownloadError.hpp"
#include "Quenvox/Shared/Download/FileDownloader.hpp"
#include "Quenvox/Shared/Download/HFClient.hpp"
#include "Quenvox/Shared/Download/ModelCache.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"
#include "Quenvox/Shared/Download/ModelHubSupport.hpp"
#include "Quenvox/Shared/Download/ProgressReporter.hpp"

namespace quenvox::ModelHub {

namespace fs = std::filesystem;

namespace {

// True for a bundle's own path and for anything inside a ".mlmodelc" or ".mlpackage" folder,
// wherever that folder sits in the path.
bool isBundleContent(const std::string& path) {
  return path.ends_with(".mlmodelc") || path.ends_with(".mlpackage") || path.find(".mlmodelc/") != std::string::npos ||
         path.find(".mlpackage/") != std::string::npos;
}

// Returns the whole path when it has no slash, and an empty string when the path ends in "/".
std::string lastComponent(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

const AppLogger& logger() {
  static const AppLogger shared("DownloadUtils");
  return shared;
}

HFTreeLister::IncludePredicate repoIncludeRule(const std::optional<std::string>& subPath,
                                               const std::vector<std::string>& patterns) {
  // The predicate captures copies of subPath and patterns, so it stays usable after the caller's
  // values are gone. Each pattern is a required name with a trailing "/", prefixed with the
  // subPath when there is one.
  return [subPath, patterns](const std::string& path, bool isFolder) {
    const auto anyPattern = [&](const auto& test) { return std::any_of(patterns.begin(), patterns.end(), test); };
    const std::string asFolder = path + "/";
    // The folder lies on the way to, or inside, what a required name forms.
    const auto leadsToPattern = [&](const std::string& p) { return path.starts_with(p) || p.starts_with(asFolder); };
    // Without a subPath, a folder is walked when it leads to or lies within a pattern. A file is
    // taken when it lies within a pattern, when it is a required plain name (path plus "/" equals
    // the pattern), or when it ends in ".json" or ".txt", wherever it lies.
    if (!subPath) {
      if (patterns.empty()) return true;
      if (isFolder) return anyPattern(leadsToPattern);
      return anyPattern([&](const std::string& p) { return path.starts_with(p) || p == asFolder; }) ||
             path.ends_with(".json") || path.ends_with(".txt");
    }
    const std::string& sub = *subPath;
    const bool bundle = isBundleContent(path);
    if (isFolder) {
      // With required names, the subPath alone does not open a bundle folder. Example: with
      // pattern "v1/enc.mlmodelc/", the folder "v1/dec.mlmodelc" is skipped, while
      // "v1/enc.mlmodelc/weights" is walked.
      if (bundle && !patterns.empty()) {
        return anyPattern([&](const std::string& p) { return asFolder.starts_with(p) || p.starts_with(asFolder); });
      }
      return path == sub || path.starts_with(sub + "/") || anyPattern(leadsToPattern);
    }
    // Files outside the subPath are never taken by this rule. download fetches missing root files
    // with a second listing instead.
    if (!path.starts_with(sub + "/")) return false;
    const bool takenByPattern =
        patterns.empty() || anyPattern([&](const std::string& p) { return path.starts_with(p); });
    // A file inside a bundle needs a pattern to be taken. A plain file below the subPath is also
    // taken for a ".json", ".model" or ".bin" ending.
    if (bundle) return takenByPattern;
    return takenByPattern || path.ends_with(".json") || path.ends_with(".model") || path.ends_with(".bin");
  };
}

void download(Repo repo, const fs::path& directory, const std::optional<std::string>& variant,
              const std::set<std::string>& additionalModelNames, const DownloadConfig& config,
              const DownloadProgressHandler& progressHandler, const SessionConfiguration& configuration,
              const platform::CancellationToken& token) {
  const std::string folder(folderName(repo));
  if (HFClient::offlineMode()) throw DownloadError::networkDisabled("download(" + folder + ")");

  std::set<std::string> required = ModelNames::getRequiredModelNames(repo, variant);
  required.insert(additionalModelNames.begin(), additionalModelNames.end());
  // The required names are checked before any listing or change on disk, so a refused name leaves
  // the cache untouched.
  requireNamesInsideRepository(required);

  logger().info("Downloading " + folder + " from HuggingFace...");
  const auto session = sessionFor(configuration);
  const fs::path repoFolder = directory / folder;
  const std::string remote = remotePath(repo);
  // The mapped revision text is the one used for the listings, the marker and every file fetch.
  const std::string revisionText = ModelRegistry::mapRevision(remote, revision(repo));
  const auto sub = subPath(repo) ? std::optional<std::string>(*subPath(repo)) : std::nullopt;

  std::vector<std::string> patterns;
  // Example: "enc.mlmodelc" with subPath "v1" becomes "v1/enc.mlmodelc/". The trailing slash stops
  // "enc/" from matching a path such as "encoder.bin".
  for (const auto& name : required) patterns.push_back(sub ? *sub + "/" + name + "/" : name + "/");

  if (progressHandler) progressHandler(DownloadProgress{0.0, DownloadPhase::listing()});
  const auto transport = HFTreeLister::fetch(session, token);
  auto files = HFTreeLister::listTree(remote, revisionText, sub.value_or(""), repoIncludeRule(sub, patterns), transport);

  if (sub) {
    // Plain files the variant folder did not provide may lie at the repository root.
    std::set<std::string> listedNames;
    for (const auto& file : files) listedNames.insert(lastComponent(file.path));
    std::set<std::string> wanted;
    for (const auto& name : required) {
      // Bundles are never looked for at the root. A plain name is looked for there only when no
      // listed path under the subPath ends in the same last component.
      if (!name.ends_with(".mlmodelc") && !name.ends_with(".mlpackage") && !listedNames.contains(lastComponent(name))) {
        wanted.insert(name);
      }
    }
    if (!wanted.empty()) {
      // This root listing takes any file, in any folder of the repository, whose last component is
      // itself a wanted name.
      const auto rootFiles = HFTreeLister::listTree(
          remote, revisionText, "",
          [&wanted](const std::string& path, bool isFolder) { return !isFolder && wanted.contains(lastComponent(path)); },
          transport);
      files.insert(files.end(), rootFiles.begin(), rootFiles.end());
    }
  }

  std::vector<std::string> localPaths;
  for (const auto& file : files) {
    std::string local = file.path;
    // Root files found by the second listing keep their repository path, because only paths
    // carrying the subPath prefix are shortened.
    if (sub && local.starts_with(*sub + "/")) local = local.substr(sub->size() + 1);
    localPaths.push_back(std::move(local));
  }
  // The whole listing is checked before the folder is prepared, so a refused listing deletes
  // nothing.
  FileDownloader::requireUsableListing(localPaths);
  std::vector<fs::path> destinations;
  for (const auto& local : localPaths) destinations.push_back(repoFolder / local);

  // This step may wipe the folder when its marker names another revision, so it runs only after
  // the listing has been accepted.
  ModelCache::prepareForDownload(repoFolder, revisionText);
  removeLegacyPartials(destinations);
  const int total = static_cast<int>(files.size());
  logger().info("Found " + std::to_string(total) + " files to download");
  std::int64_t totalBytes = 0;
  // Unknown sizes (-1) add nothing to the byte total.
  for (const auto& file : files) totalBytes += std::max<std::int64_t>(file.size, 0);

  std::int64_t completedBytes = 0;
  const ProgressReporter reporter{progressHandler, 0.5};
  for (int index = 0; index < total; ++index) {
    const auto& file = files[static_cast<std::size_t>(index)];
    const int position = index + 1;
    // The callback starts from the bytes of the files before this one, so in-file progress builds
    // on what is already finished.
    const auto live = reporter.liveBytesCallback(completedBytes, totalBytes, index, total);
    const auto outcome = FileDownloader::ensure(file, remote, destinations[static_cast<std::size_t>(index)],
                                                repoFolder, revisionText, true, config, configuration, live, token);
    // A file's listed size is counted whatever the outcome, so files that are already in place
    // still move the byte count forward.
    completedBytes += std::max<std::int64_t>(file.size, 0);
    // Only files that were actually downloaded log a line or report progress. Any other outcome
    // passes without either.
    if (outcome != FileDownloader::Outcome::downloaded) continue;
    if (position % 10 == 0 || position == total) {
      logger().info("Downloaded " + std::to_string(position) + "/" + std::to_string(total) + " files");
    }
    if (progressHandler) {
      // Example: 300 of 1200 bytes gives 0.125. With no known sizes, file 3 of 4 gives 0.375. The
      // clamp keeps a total built on wrong listed sizes from passing 0.5.
      const double fraction = totalBytes >= 1 ? static_cast<double>(completedBytes) / static_cast<double>(totalBytes)
                                              : static_cast<double>(position) / static_cast<double>(total);
      progressHandler(DownloadProgress{0.5 * std::min(fraction, 1.0), DownloadPhase::downloading(position, total)});
    }
  }

  // Only existence is checked at the end, and only the first missing name, in sorted order, is
  // reported.
  const auto missing = ModelCache::missingModels(repoFolder, required);
  if (!missing.empty()) throw DownloadError::modelNotFound(missing.front());
  logger().info("Downloaded all required models for " + folder);
}

fs::path downloadFamily(Repo repo, const fs::path& directory, const std::set<std::string>& requiredFiles,
                        const std::optional<std::string>& variant, bool force, const AppLogger& familyLogger,
                        const std::string& family, const std::string& detail,
                        const DownloadProgressHandler& progressHandler) {
  const fs::path folder = directory / std::string(folderName(repo));
  if (force) {
    std::error_code ignored;
    // A forced run removes the folder with errors ignored. download then recreates the folder
    // through prepareForDownload.
    fs::remove_all(folder, ignored);
  } else if (ModelCache::incompleteFiles(folder, requiredFiles).empty()) {
    familyLogger.info(family + " models already present at: " + folder.string());
    return folder;
  }
  familyLogger.info("Downloading " + family + " models" + detail + " from HuggingFace...");
  // The download runs with the default config, no session configuration and no cancellation token.
  download(repo, directory, variant, {}, DownloadConfig::defaultConfig, progressHandler);
  familyLogger.info("Successfully downloaded " + family + " models");
  return folder;
}

}  // namespace quenvox::ModelHub
