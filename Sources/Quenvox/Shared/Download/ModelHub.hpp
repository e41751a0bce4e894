#pragma once

// The package's entry to the model hub: repository and folder downloads into the model
// cache, the offline switch, loading with one purge-and-download recovery, loading a
// repository's compiled bundles, single-file fetches and cache removal.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Concurrency/CancellationToken.hpp"
#include "Platform/Http/HttpResponse.hpp"
#include "Platform/Http/HttpSession.hpp"
#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Platform/NeuralRuntime/MLModelConfiguration.hpp"
#include "Quenvox/Repo.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/Shared/Download/DownloadConfig.hpp"
#include "Quenvox/Shared/Download/DownloadProgress.hpp"
#include "Quenvox/Shared/Download/HFTreeLister.hpp"

namespace quenvox::ModelHub {

using SessionConfiguration = std::optional<platform::HttpSessionConfiguration>;

// The hub's logger (category "DownloadUtils").
const AppLogger& logger();

// Makes `<directory>/<folderName>` hold every file the repository's family needs (the required
// names of the variant and `additionalModelNames`) at the repository's revision, fetching the
// missing ones one after another. Progress spans 0 to 0.5. Refused at once in offline mode.
// Listed paths that would land outside the repository folder are refused with
// DownloadError::invalidResponse; required names that would are refused with
// std::invalid_argument.
void download(Repo repo, const std::filesystem::path& directory, const std::optional<std::string>& variant = {},
              const std::set<std::string>& additionalModelNames = {},
              const DownloadConfig& config = DownloadConfig::defaultConfig,
              const DownloadProgressHandler& progressHandler = nullptr,
              const SessionConfiguration& configuration = std::nullopt, const platform::CancellationToken& token = {});

// A family's `download(force)` of the repository folder `<directory>/<folderName>`, which it
// returns: `force` deletes the folder first; otherwise a folder that already holds
// `requiredFiles` is kept ("<family> models already present at: <folder>"). Else it downloads
// as above, logging "Downloading <family> models<detail> from HuggingFace..." and then
// "Successfully downloaded <family> models" in the family's `familyLogger`.
std::filesystem::path downloadFamily(Repo repo, const std::filesystem::path& directory,
                                     const std::set<std::string>& requiredFiles,
                                     const std::optional<std::string>& variant, bool force,
                                     const AppLogger& familyLogger, const std::string& family,
                                     const std::string& detail, const DownloadProgressHandler& progressHandler);

// The predicate of the repository listing: bundles and folders that a required name forms are
// taken whole, folders leading to one are walked, and side files are taken by their endings.
HFTreeLister::IncludePredicate repoIncludeRule(const std::optional<std::string>& subPath,
                                               const std::vector<std::string>& patterns);

// Fetches every file below `subdirectory` of the repository (a trailing "/" changes nothing)
// into `<directory>/<repository path>`, at most `config.maxConcurrentFiles` at once (at least
// one). `shouldSkip` leaves paths out of the listing. The first failure cancels the others and
// is thrown. Listed paths that would land outside `directory` are refused with
// DownloadError::invalidResponse, a folder that would with std::invalid_argument.
void downloadFolder(Repo repo, const std::string& subdirectory, const std::filesystem::path& directory,
                    const DownloadConfig& config = DownloadConfig::defaultConfig,
                    const DownloadProgressHandler& progressHandler = nullptr,
                    const std::function<bool(const std::string&)>& shouldSkip = nullptr,
                    const SessionConfiguration& configuration = std::nullopt,
                    const platform::CancellationToken& token = {});

// One GET with the hub token (for the hub's own host), answered as it comes, error statuses
// included; a body above HFClient::maxInMemoryBodyBytes is DownloadError::invalidResponse.
std::pair<std::string, platform::HttpResponse> fetchWithAuth(const std::string& url,
                                                             const platform::CancellationToken& token = {});

bool offlineMode();
void setOfflineMode(bool offline);
const std::shared_ptr<platform::HttpSession>& session();

// Ensures `requiredFiles` in `<directory>/<folderName>` (downloading when missing, refusing
// with DownloadError::modelMissing in offline mode), runs `load`; when that fails in a way a
// damaged cache explains (not offline, not a cancellation, not a transient network failure),
// deletes the folder once, downloads again and loads again; a second failure is explained in
// the log by the hub's file sizes. The downloads of both passes stop when `token` is
// cancelled, and a cancellation is never followed by a purge.
void loadWithRecoveryVoid(Repo repo, const std::filesystem::path& directory, const std::set<std::string>& requiredFiles,
                          const std::optional<std::string>& variant, const DownloadConfig& config,
                          const DownloadProgressHandler& progressHandler, const std::function<void()>& load,
                          const platform::CancellationToken& token = {});

template <class Result>
Result loadWithRecovery(Repo repo, const std::filesystem::path& directory, const std::set<std::string>& requiredFiles,
                        const std::optional<std::string>& variant, const DownloadConfig& config,
                        const DownloadProgressHandler& progressHandler, const std::function<Result()>& load,
                        const platform::CancellationToken& token = {}) {
  std::optional<Result> result;
  loadWithRecoveryVoid(
      repo, directory, requiredFiles, variant, config, progressHandler, [&] { result.emplace(load()); }, token);
  return std::move(*result);
}

// Logs whether the local copies of `requiredFiles` are smaller than the hub lists them; nothing
// in offline mode. Never throws.
void logLoadFailureSizeDiagnosis(Repo repo, const std::filesystem::path& directory,
                                 const std::set<std::string>& requiredFiles);

// By file name, as the hub knows them; families look theirs up by role (RoleModels.hpp).
using LoadedModels = std::map<std::string, std::shared_ptr<platform::MLModel>>;

// Ensures the repository's files and the named bundles, then loads each bundle on the compute
// units, with progress from 0.5 to 1.0 and the same recovery (and cancellation).
LoadedModels loadModels(Repo repo, const std::vector<std::string>& modelNames, const std::filesystem::path& directory,
                        platform::MLComputeUnits computeUnits, const std::optional<std::string>& variant = {},
                        const DownloadConfig& config = DownloadConfig::defaultConfig,
                        const DownloadProgressHandler& progressHandler = nullptr,
                        const platform::CancellationToken& token = {});

// A small file from the hub, in memory, with the token, retries (pausing on `clock`) and
// artefact checks.
std::string fetchFile(const std::string& url, const std::string& description, int maxAttempts = 4,
                      double minBackoff = 1.0, const platform::CancellationToken& token = {},
                      const platform::Clock& clock = *platform::SystemClock::shared());

// Deletes one repository's cache folder; failures are ignored.
void clearCache(Repo repo, const std::filesystem::path& directory);
// Deletes the whole model cache and the package's ".cache/quenvox" folder in the home folder.
void clearAllCaches();

}  // namespace quenvox::ModelHub
