// Loading with recovery, the load-failure size diagnosis and loading a repository's compiled
// bundles.

#include <chrono>
#include <cstdio>

#include "Platform/Files/FileError.hpp"
#include "Platform/Files/FileSystem.hpp"
#include "Quenvox/ModelNames.hpp"
#include "Quenvox/ModelRegistry.hpp"
#include "Quenvox/Shared/Download/DownloadError.hpp"
#include "Quenvox/Shared/Download/HFClient.hpp"
#include "Quenvox/Shared/Download/MLModelConfigurationUtils.hpp"
#include "Quenvox/Shared/Download/ModelCache.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"
#include "Quenvox/Shared/Download/ModelHubSupport.hpp"
#include "Quenvox/Shared/Download/RetryPolicy.hpp"
#include "Quenvox/Shared/SystemInfo.hpp"
#include "Quenvox/Shared/SystemInfoReporter.hpp"

namespace quenvox::ModelHub {

namespace fs = std::filesystem;

namespace {

// The same registry mapping downloadFolder applies, so cache markers are compared with the
// revision actually downloaded.
std::string effectiveRevision(Repo repo) { return ModelRegistry::mapRevision(remotePath(repo), revision(repo)); }

// ["a", "b"]
std::string listText(const std::vector<std::string>& names) {
  std::string text = "[";
  // Names are quoted but not escaped.
  for (std::size_t i = 0; i < names.size(); ++i) text += (i ? ", \"" : "\"") + names[i] + "\"";
  return text + "]";
}

// The names the cache lacks. A folder whose revision marker does not name the wanted revision
// (or that has none while a pinned one is wanted) lacks them all. `judgeBundles` applies the
// readiness rule of compiled bundles; otherwise only existence counts.
std::vector<std::string> missingFromCache(const fs::path& repoFolder, const std::string& wanted,
                                          const std::set<std::string>& names, bool judgeBundles) {
  const auto marker = ModelCache::readRevisionMarker(repoFolder);
  // No marker with wanted "main" counts as current and is judged file by file; a marker naming
  // another revision, or naming none, makes every name missing.
  const bool stale = marker ? (!marker->has_value() || **marker != wanted) : wanted != "main";
  if (stale) return std::vector<std::string>(names.begin(), names.end());
  return judgeBundles ? ModelCache::incompleteFiles(repoFolder, names) : ModelCache::missingModels(repoFolder, names);
}

// Set difference; here it yields the requested names beyond the repo's standard ones.
std::set<std::string> without(const std::set<std::string>& names, const std::set<std::string>& removed) {
  std::set<std::string> result;
  for (const auto& name : names) {
    if (!removed.contains(name)) result.insert(name);
  }
  return result;
}

// Whether the failure is a file of the cache that could not be reached for the system's sake
// (out of descriptors, no permission, an I/O error), also inside a failed download: it says
// nothing about what the cache holds.
bool isEnvironmentalFileFailure(const std::exception_ptr& failure) {
  try {
    // Rethrowing is how the exception's type is tested; the DownloadError branch recurses into its
    // underlying cause.
    std::rethrow_exception(failure);
  } catch (const platform::FileError& error) {
    return error.isEnvironmental();
  } catch (const DownloadError& error) {
    // Only downloadFailed wrappers are looked into; other download errors are not environmental.
    return error.kind() == DownloadError::Kind::downloadFailed && error.underlying() &&
           isEnvironmentalFileFailure(error.underlying());
  } catch (...) {
    return false;
  }
}

// Decides whether a first load failure is worth a purge: rethrows it (after its log line) in
// offline mode, for a cancellation (or a caller that cancelled meanwhile), for a transient
// network failure and for a file the system would not let be read or written.
void rethrowUnlessRecoverable(const std::exception_ptr& failure, const platform::CancellationToken& token) {
  // Described once, for whichever log line below is written.
  const std::string description = describeError(failure);
  // The checks run in this order, so an offline failure is logged as offline even if it was also a
  // cancellation; returning normally means the caller may purge and retry.
  if (offlineMode()) {
    logger().warning("Offline mode: load failed and re-download blocked. " + description);
    std::rethrow_exception(failure);
  }
  if (RetryPolicy::isCancellation(failure) || token.isCancelled()) {
    logger().info("Load cancelled; preserving model cache. " + description);
    std::rethrow_exception(failure);
  }
  if (RetryPolicy::isRetryable(failure)) {
    logger().warning("Load failed with transient network error; preserving model cache for resume. " + description);
    std::rethrow_exception(failure);
  }
  if (isEnvironmentalFileFailure(failure)) {
    logger().warning("Load failed on a file the system would not give access to; preserving model cache. " +
                     description);
    std::rethrow_exception(failure);
  }
}

// Runs `pass`; after a recoverable failure purges the folder, runs `refill` (whose failure is
// thrown as it is) and `pass` once more; after a second failure of `pass` (not a cancellation)
// writes the size diagnosis.
void withRecovery(Repo repo, const fs::path& directory, const std::set<std::string>& diagnosed,
                  const std::function<void()>& pass, const std::function<void()>& refill,
                  const platform::CancellationToken& token) {
  // A failure that is not recoverable leaves from inside the handler through
  // rethrowUnlessRecoverable, without any purge.
  try {
    pass();
    return;
  } catch (...) {
    const auto failure = std::current_exception();
    rethrowUnlessRecoverable(failure, token);
    logger().warning("First load failed: " + describeError(failure));
  }
  logger().info("Deleting cache and re-downloading\u2026");
  // The whole repo folder is purged, not only the file that failed.
  ModelCache::purgeCorruptedCache(directory / std::string(folderName(repo)));
  // loadModels passes no refill, because its pass downloads by itself.
  if (refill) refill();
  try {
    pass();
  } catch (...) {
    const auto failure = std::current_exception();
    // Skipped for a cancellation; any other second failure gets the size diagnosis, then is
    // rethrown unchanged.
    if (!RetryPolicy::isCancellation(failure)) logLoadFailureSizeDiagnosis(repo, directory, diagnosed);
    throw;
  }
}

}  // namespace

// Ensures requiredFiles are cached and ready at the mapped revision, downloading what lacks, then
// runs `load` under withRecovery with the same ensure step as its refill.
void loadWithRecoveryVoid(Repo repo, const fs::path& directory, const std::set<std::string>& requiredFiles,
                          const std::optional<std::string>& variant, const DownloadConfig& config,
                          const DownloadProgressHandler& progressHandler, const std::function<void()>& load,
                          const platform::CancellationToken& token) {
  requireNamesInsideRepository(requiredFiles);
  SystemInfoReporter::shared().logIfNeeded(logger());
  const fs::path repoFolder = directory / std::string(folderName(repo));
  const std::string wanted = effectiveRevision(repo);
  // Names beyond the variant's standard set, handed to download as extras.
  const auto additional = without(requiredFiles, ModelNames::getRequiredModelNames(repo, variant));

  const auto ensure = [&] {
    // Bundle readiness is judged here, not mere existence.
    const auto missing = missingFromCache(repoFolder, wanted, requiredFiles, true);
    if (missing.empty()) {
      logger().info("Found " + std::string(folderName(repo)) + " locally, no download needed");
      return;
    }
    if (offlineMode()) {
      logger().error("Offline mode: required models missing or incomplete at " + repoFolder.string() + ": " +
                     listText(missing));
      throw DownloadError::modelMissing(std::string(folderName(repo)), missing);
    }
    logger().info("Models missing or incomplete in cache at " + repoFolder.string() + ": " + listText(missing));
    download(repo, directory, variant, additional, config, progressHandler, std::nullopt, token);
  };

  // Run once before withRecovery, so a failure here (offline with missing files, or a download
  // error) is thrown as it is, with no purge.
  ensure();
  withRecovery(repo, directory, requiredFiles, load, ensure, token);
}

// Lists the hub's copies of the required files under the repo's sub path and compares their sizes
// with the local ones, logging one error either way; offline mode or a failed listing returns
// without raising.
void logLoadFailureSizeDiagnosis(Repo repo, const fs::path& directory, const std::set<std::string>& requiredFiles) {
  if (offlineMode()) return;
  const fs::path repoFolder = directory / std::string(folderName(repo));
  const auto sub = subPath(repo) ? std::optional<std::string>(*subPath(repo)) : std::nullopt;
  std::vector<std::string> targets;
  // Names become hub paths: with sub "coreml", "Encoder.mlmodelc" becomes
  // "coreml/Encoder.mlmodelc".
  for (const auto& name : requiredFiles) targets.push_back(sub ? *sub + "/" + name : name);

  std::vector<RemoteFile> files;
  try {
    files = HFTreeLister::listTree(
        remotePath(repo), effectiveRevision(repo), sub.value_or(""),
        [&targets](const std::string& path, bool isFolder) {
          for (const auto& target : targets) {
            if (target == path || path.starts_with(target + "/")) return true;
            if (isFolder && target.starts_with(path + "/")) return true;
          }
          return false;
        },
        HFTreeLister::fetch(HFClient::session()));
  } catch (...) {
    logger().warning("Load-failure size diagnosis unavailable: " + describeError(std::current_exception()));
    return;
  }
  const auto lines = ModelCache::undersizedFiles(files, repoFolder, sub);
  const std::string folder(folderName(repo));
  if (!lines.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) joined += (i ? ", " : "") + lines[i];
    logger().error("Load still failing and " + std::to_string(lines.size()) + " " + folder +
                   " file(s) are smaller than their published HuggingFace size \u2014 the cache is truncated; clear "
                   "it (ModelHub.clearCache) and re-download: " +
                   joined);
    return;
  }
  // files.size() counts every listed file inside the targets, which can exceed the number of
  // required names.
  logger().error("Load still failing but all " + std::to_string(files.size()) + " required " + folder +
                 " files match their published HuggingFace sizes \u2014 the download is intact and re-downloading "
                 "cannot fix this. The model likely cannot run on this hardware/OS (see issue #828); try a "
                 "different precision or variant.");
}

// Ensures the standard and named models are cached, downloading when missing, then loads each
// named bundle with the compute units' configuration; the whole pass runs under withRecovery and
// the loaded models are returned by name.
LoadedModels loadModels(Repo repo, const std::vector<std::string>& modelNames, const fs::path& directory,
                        platform::MLComputeUnits computeUnits, const std::optional<std::string>& variant,
                        const DownloadConfig& config, const DownloadProgressHandler& progressHandler,
                        const platform::CancellationToken& token) {
  const std::set<std::string> named(modelNames.begin(), modelNames.end());
  requireNamesInsideRepository(named);
  SystemInfoReporter::shared().logIfNeeded(logger());
  const auto standard = ModelNames::getRequiredModelNames(repo, variant);
  const auto additional = without(named, standard);
  // The union of the variant's standard names and the named ones is what the cache must hold.
  std::set<std::string> required = standard;
  required.insert(named.begin(), named.end());
  const fs::path repoFolder = directory / std::string(folderName(repo));
  const std::string folder(folderName(repo));
  const auto report = [&](double fraction, DownloadPhase phase) {
    if (progressHandler) progressHandler(DownloadProgress{fraction, std::move(phase)});
  };

  LoadedModels result;
  // Every pass, including the retry after a purge, re-checks the cache and downloads as needed.
  const auto pass = [&] {
    SystemInfoReporter::shared().logIfNeeded(logger());
    platform::FileSystem::createDirectories(directory);
    // Existence only here, unlike loadWithRecoveryVoid, which judges bundle readiness.
    const auto missing = missingFromCache(repoFolder, effectiveRevision(repo), required, false);
    if (missing.empty()) {
      logger().info("Found " + folder + " locally, no download needed");
      // Nothing to fetch: progress jumps to the halfway mark, where compiling begins.
      report(0.5, DownloadPhase::downloading(0, 0));
    } else if (offlineMode()) {
      logger().error("Offline mode: required models missing at " + repoFolder.string() + ": " + listText(missing));
      throw DownloadError::modelMissing(folder, missing);
    } else {
      logger().info("Models not found in cache at " + repoFolder.string());
      download(repo, directory, variant, additional, config, progressHandler, std::nullopt, token);
    }

    const auto configuration = MLModelConfigurationUtils::defaultConfiguration(computeUnits);
    LoadedModels loaded;
    const std::size_t count = modelNames.size();
    for (std::size_t index = 0; index < count; ++index) {
      const std::string& name = modelNames[index];
      const fs::path bundle = repoFolder / name;
      ModelCache::validateCompiledModelLayout(bundle, name);
      // Compiling spans 0.5 to 1.0: with 4 models, the third (index 2) reports 0.75 before it
      // loads.
      report(0.5 + 0.5 * static_cast<double>(index) / static_cast<double>(count), DownloadPhase::compiling(name));
      const auto started = std::chrono::steady_clock::now();
      auto model = platform::MLModel::load(bundle, configuration);
      // Seconds times 1000, logged with two decimals.
      const double milliseconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() * 1000.0;
      loaded[name] = std::move(model);
      char elapsed[64];
      std::snprintf(elapsed, sizeof elapsed, "%.2f", milliseconds);
      logger().info("Compiled model " + name + " in " + elapsed + " ms :: " + SystemInfo::summary());
    }
    report(1.0, DownloadPhase::compiling(""));
    // Assigned only after every model has loaded, so a failed first pass leaves `result` untouched
    // for the retry.
    result = std::move(loaded);
  };
  withRecovery(repo, directory, required, pass, nullptr, token);
  return result;
}

}  // namespace quenvox::ModelHub
