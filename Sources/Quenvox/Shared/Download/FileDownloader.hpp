#pragma once

// Makes one listed repository file present in the model cache: skips a file already there,
// creates empty files without the network, and otherwise downloads into a partial file in the
// cache folder's staging folder (ModelCache::partialFile; resuming an earlier partial file by a
// range request guarded by the stored validator in "<partial>.etag"), retrying
// transient failures, rejecting HTML pages, empty bodies and wrongly sized results, and
// finally moving the finished file into place. The staging folder lies where no listed file
// can be, so the downloader's own files never meet the repository's. Two downloads of the
// same destination in one process run one after the other.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Concurrency/CancellationToken.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Http/HttpRequest.hpp"
#include "Platform/Http/HttpResponse.hpp"
#include "Platform/Http/HttpSessionConfiguration.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/Shared/Download/DownloadConfig.hpp"
#include "Quenvox/Shared/Download/RemoteFile.hpp"

namespace quenvox::FileDownloader {

enum class Outcome { alreadyPresent, createdEmpty, downloaded };

// Bytes held so far and the expected total (-1 when the server gave none); called after every
// chunk written, on the transfer's thread.
using OnBytes = std::function<void(std::int64_t bytes, std::int64_t total)>;

const AppLogger& logger();

// Throws DownloadError::invalidResponse, before anything is fetched, for a listing whose files
// cannot all be placed: a path that would lead outside the folder it is placed in, one that
// uses a name the cache keeps for its own files (ModelCache::revisionMarkerName and
// ModelCache::stagingFolderName, at any depth), or one that is a folder of another listed path
// ("a" beside "a/b", in either order). A path listed twice is one file.
void requireUsableListing(const std::vector<std::string>& paths);

// Makes `file` (listed in repository `from`, owner/name before overrides) present at
// `destination`, a path below the cache folder `folder`, fetched at `revision` by way of the
// folder's staging folder. With
// `recoveringBlockedPaths` plain files blocking the destination's folder are removed. Waits
// while another call of this process works on the same destination. Throws DownloadError,
// ModelRegistry::Error, platform::FileError, URLError or a cancellation (also when `token` is
// cancelled during that wait).
Outcome ensure(const RemoteFile& file, const std::string& from, const std::filesystem::path& destination,
               const std::filesystem::path& folder, const std::string& revision, bool recoveringBlockedPaths,
               const DownloadConfig& config,
               const std::optional<platform::HttpSessionConfiguration>& configuration = std::nullopt,
               const OnBytes& onBytes = nullptr, const platform::CancellationToken& token = {});

// Downloads into the partial file (a fresh temporary one when none is given) with retries and
// resume; returns it complete and validated. A partial file that is no regular file (a
// symbolic link: never followed) is removed and the download starts afresh; a validator side
// file that is none (no regular file, over 64 KiB) means starting afresh too. A partial file
// or side file that cannot be read for another reason fails the download with
// DownloadError::downloadFailed and is kept.
std::filesystem::path download(const platform::HttpRequest& request, const std::string& path,
                               std::int64_t expectedSize, const std::optional<std::filesystem::path>& partialFile,
                               const OnBytes& onProgress, int maxAttempts, double minBackoff,
                               const DownloadConfig& config,
                               const std::optional<platform::HttpSessionConfiguration>& configuration = std::nullopt,
                               const platform::CancellationToken& token = {});

// Throws DownloadError::invalidArtifact for an HTML content type, an empty file, a body that
// begins like HTML, or a size other than `expectedSize` (when above 0). Nothing at `file`, a
// folder or anything else but a regular file (a symbolic link too, never followed) counts as
// an empty file. A file that cannot be opened or read for another reason (out of descriptors,
// no permission, an input/output error) is DownloadError::downloadFailed: no verdict on it.
void validateDownloadedArtifact(const std::filesystem::path& file, const platform::HttpResponse* response,
                                const std::string& path, std::int64_t expectedSize);

// A small file fetched into memory with the same checks (no size check; a body above
// HFClient::maxInMemoryBodyBytes is DownloadError::invalidResponse), retried with pauses on
// `clock`.
std::string fetchData(const std::string& url, const std::string& description, int maxAttempts, double minBackoff,
                      const std::optional<platform::HttpSessionConfiguration>& configuration = std::nullopt,
                      const platform::CancellationToken& token = {},
                      const platform::Clock& clock = *platform::SystemClock::shared());

// One transfer into `to`: appends after a 206 that continues at `resumeOffset`, rewrites from
// byte 0 after any other success; returns the final response (status mapping is the caller's).
// The file never grows past `expectedSize` (when above 0) or the config's ceiling for unlisted
// sizes; that, and a 206 whose range or body does not continue the file to its end, is
// DownloadError::invalidArtifact.
platform::HttpResponse streamDownload(const platform::HttpRequest& request, const std::filesystem::path& to,
                                      std::int64_t resumeOffset, const std::string& path, std::int64_t expectedSize,
                                      const DownloadConfig& config,
                                      const std::optional<platform::HttpSessionConfiguration>& configuration,
                                      const OnBytes& onProgress,
                                      const std::function<void(const platform::HttpResponse&)>& onResponse,
                                      const platform::CancellationToken& token = {});

}  // namespace quenvox::FileDownloader
