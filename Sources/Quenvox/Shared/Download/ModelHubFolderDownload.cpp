// The folder download with its window of parallel files, the authenticated fetch, the offline
// switch, and what the hub's operations share.

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <thread>

#include "Platform/Files/SafePath.hpp"
#include "Platform/Http/Url.hpp"
#include "Quenvox/ModelRegistry.hpp"
#include "Quenvox/Shared/Download/ConcurrentProgress.hpp"
#include "Quenvox/Shared/Download/DownloadError.hpp"
#include "Quenvox/Shared/Download/FileDownloader.hpp"
#include "Quenvox/Shared/Download/HFClient.hpp"
#include "Quenvox/Shared/Download/ModelCache.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"
#include "Quenvox/Shared/Download/ModelHubSupport.hpp"

namespace quenvox::ModelHub {

namespace fs = std::filesystem;

// A caller's configuration gets a new session of its own; without one, the shared HFClient session
// is returned.
std::shared_ptr<platform::HttpSession> sessionFor(const SessionConfiguration& configuration) {
  if (configuration) return std::make_shared<platform::HttpSession>(*configuration);
  return HFClient::session();
}

// Stops at the first unsafe name; an empty set passes.
void requireNamesInsideRepository(const std::set<std::string>& names) {
  for (const auto& name : names) {
    if (!platform::SafePath::isSafeRelativePath(name)) {
      throw std::invalid_argument("model file name leads outside the repository folder: \"" + name + "\"");
    }
  }
}

void removeLegacyPartials(const std::vector<fs::path>& destinations) {
  // Listed destinations are gathered first, so a leftover name that is itself a listed file (a
  // repo publishing "x.partial" beside "x") is kept.
  const std::set<fs::path> listed(destinations.begin(), destinations.end());
  for (const auto& destination : destinations) {
    for (const char* suffix : {".partial", ".partial.etag"}) {
      const fs::path leftover = destination.string() + suffix;
      std::error_code ignored;
      // symlink_status does not follow links, so only a real regular file is removed, never a link
      // or folder with that name; a failed status check leaves the file alone.
      if (!listed.contains(leftover) && fs::is_regular_file(fs::symlink_status(leftover, ignored))) {
        fs::remove(leftover, ignored);
      }
    }
  }
}

// Lists `given` at the mapped revision, prepares the local folder, then fetches the files with up
// to config.maxConcurrentFiles workers taking indices from a shared counter; the first failure
// cancels the rest and is rethrown after all workers have stopped.
void downloadFolder(Repo repo, const std::string& given, const fs::path& directory,
                    const DownloadConfig& config, const DownloadProgressHandler& progressHandler,
                    const std::function<bool(const std::string&)>& shouldSkip,
                    const SessionConfiguration& configuration, const platform::CancellationToken& token) {
  const std::string folder(folderName(repo));
  // Refused before any network or filesystem work.
  if (HFClient::offlineMode()) throw DownloadError::networkDisabled("download(" + folder + "/" + given + ")");
  // "voices/" names the folder "voices".
  const std::string subdirectory = given.substr(0, given.find_last_not_of('/') + 1);
  // An empty `given` means the whole repository and skips the check; for "///", find_last_not_of
  // gives npos, npos + 1 wraps to 0, and the empty subdirectory still goes through the check.
  if (!given.empty() && !platform::SafePath::isSafeRelativePath(subdirectory)) {
    throw std::invalid_argument("folder leads outside the repository: \"" + given + "\"");
  }
  const auto session = sessionFor(configuration);
  if (progressHandler) progressHandler(DownloadProgress{0.0, DownloadPhase::listing()});
  const std::string remote = remotePath(repo);
  const std::string revisionText = ModelRegistry::mapRevision(remote, revision(repo));

  platform::CancellationSource children;
  // The caller's cancellation is forwarded into `children`, which a failing worker can also
  // cancel; the callback is deregistered when `forward` goes out of scope.
  const std::stop_callback forward(token.stopToken(), [&children] { children.cancel(); });
  const auto files = HFTreeLister::listTree(
      remote, revisionText, subdirectory,
      [&shouldSkip](const std::string& path, bool) { return !shouldSkip || !shouldSkip(path); },
      HFTreeLister::fetch(session, children.token()));
  std::vector<std::string> paths;
  for (const auto& file : files) paths.push_back(file.path);
  FileDownloader::requireUsableListing(paths);
  std::vector<fs::path> destinations;
  for (const auto& path : paths) destinations.push_back(directory / path);

  const fs::path localFolder = directory / subdirectory;
  // The local folder is prepared for this revision before old partials are cleared and before any
  // file is fetched.
  ModelCache::prepareForDownload(localFolder, revisionText);
  removeLegacyPartials(destinations);
  const int total = static_cast<int>(files.size());
  logger().info("Found " + std::to_string(total) + " files in " + subdirectory);
  std::int64_t totalBytes = 0;
  // Files of unknown size (-1) count as 0, so the byte total covers only sized files.
  for (const auto& file : files) totalBytes += std::max<std::int64_t>(file.size, 0);
  if (progressHandler) {
    // An empty listing reports 1.0 at once, since no file will ever complete.
    progressHandler(DownloadProgress{total == 0 ? 1.0 : 0.0, DownloadPhase::downloading(0, total)});
  }
  ConcurrentProgress progress(ProgressReporter{progressHandler, 1.0}, totalBytes, total);

  std::mutex lock;
  int next = 0;
  std::exception_ptr firstFailure;
  // Each worker takes the next index under the lock, so every file is fetched by one worker only;
  // it stops when indices run out or a failure has been recorded.
  const auto worker = [&] {
    while (true) {
      int index = 0;
      {
        const std::lock_guard guard(lock);
        if (firstFailure || next >= total) return;
        index = next++;
      }
      const auto& file = files[static_cast<std::size_t>(index)];
      try {
        // Files without a positive size get no live byte callback and show up in progress only
        // through fileCompleted.
        const auto live = file.size > 0 ? progress.liveBytesCallback(index) : FileDownloader::OnBytes();
        const auto outcome = FileDownloader::ensure(file, remote, destinations[static_cast<std::size_t>(index)],
                                                    directory, revisionText, false, config, configuration, live,
                                                    children.token());
        const int completed = progress.fileCompleted(index, file.size);
        // `completed` counts every file, present or fetched, but only fetched ones log: every
        // fifth completion and the last, e.g. 5, 10 and 12 of 12.
        if (outcome != FileDownloader::Outcome::alreadyPresent && (completed % 5 == 0 || completed == total)) {
          logger().info("Downloaded " + std::to_string(completed) + "/" + std::to_string(total) + " " + subdirectory +
                        " files");
        }
      } catch (...) {
        const std::lock_guard guard(lock);
        // Only the first failure is kept, and it cancels `children` so the others stop; later
        // failures, often the cancellations it caused, are dropped.
        if (!firstFailure) {
          firstFailure = std::current_exception();
          children.cancel();
        }
        return;
      }
    }
  };

  // maxConcurrentFiles 8 with 3 files gives 3 workers; 0 or less gives 1; an empty listing still
  // gives 1, whose worker returns at once.
  const int window = std::min(std::max(config.maxConcurrentFiles, 1), std::max(total, 1));
  {
    // The calling thread is one worker; the jthreads join when this block ends, so firstFailure is
    // read only after every worker has stopped.
    std::vector<std::jthread> workers;
    for (int i = 1; i < window; ++i) workers.emplace_back(worker);
    worker();
  }
  if (firstFailure) std::rethrow_exception(firstFailure);
  logger().info("Downloaded " + subdirectory + " from " + folder);
}

std::pair<std::string, platform::HttpResponse> fetchWithAuth(const std::string& url,
                                                             const platform::CancellationToken& token) {
  const auto parsed = platform::Url::parse(url);
  // Offline mode refuses before a request is built; the message uses the parsed URL's text when
  // the URL parses.
  if (HFClient::offlineMode()) {
    throw DownloadError::networkDisabled("fetchWithAuth(" + (parsed ? parsed->text : url) + ")");
  }
  platform::HttpRequest request;
  request.url = url;
  // Seconds, as the request's timeout interval.
  request.timeoutInterval = 1800;
  HFClient::authorize(request);
  return HFClient::boundedData(*HFClient::session(), request, token, "the answer of " + url);
}

bool offlineMode() { return HFClient::offlineMode(); }

void setOfflineMode(bool offline) { HFClient::setOfflineMode(offline); }

const std::shared_ptr<platform::HttpSession>& session() { return HFClient::session(); }

}  // namespace quenvox::ModelHub
