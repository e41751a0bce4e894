#include "Quenvox/Shared/Download/FileDownloader.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <stop_token>
#include <system_error>

#include "Platform/Concurrency/CancellationError.hpp"
#include "Platform/Concurrency/NamedLock.hpp"
#include "Platform/Core/DomainError.hpp"
#include "Platform/Files/AtomicFile.hpp"
#include "Platform/Files/FileContents.hpp"
#include "Platform/Files/FileError.hpp"
#include "Platform/Files/FileSystem.hpp"
#include "Platform/Files/RegularFile.hpp"
#include "Platform/Files/SafePath.hpp"
#include "Platform/Http/HttpSession.hpp"
#include "Platform/Http/Url.hpp"
#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/ModelRegistry.hpp"
#include "Quenvox/Shared/Download/DownloadError.hpp"
#include "Quenvox/Shared/Download/HFClient.hpp"
#include "Quenvox/Shared/Download/ModelCache.hpp"
#include "Quenvox/Shared/Download/RetryPolicy.hpp"
#include "Quenvox/Shared/Download/StreamingDownloadDelegate.hpp"

namespace quenvox::FileDownloader {

namespace fs = std::filesystem;

namespace {

constexpr double fetchTimeout = 1800;

// A validator is one ETag or Last-Modified value, a few dozen bytes: a side file far larger
// is none, and is not read.
constexpr std::uintmax_t maxValidatorBytes = 64 * 1024;

// The bytes of the regular file at `file` itself, never of what a link there leads to: 0 when
// nothing lies there, nothing when something else does (a link, a folder, a FIFO). Throws
// DownloadError::downloadFailed for `path` when that cannot be told (no permission to look, an
// I/O error): the file may be whole.
std::optional<std::int64_t> regularFileSize(const fs::path& file, const std::string& path) {
  struct stat status {};
  if (::lstat(file.c_str(), &status) != 0) {
    const auto failure = platform::FileError::fromErrno("examine", file);
    if (failure.meansNoFile()) return 0;
    throw DownloadError::downloadFailed(path, std::make_exception_ptr(failure));
  }
  if (!S_ISREG(status.st_mode)) return std::nullopt;
  return static_cast<std::int64_t>(status.st_size);
}

fs::path sideFile(const fs::path& partial) { return fs::path(partial.string() + ".etag"); }

void clearPartialDownload(const fs::path& partial) {
  std::error_code ignored;
  fs::remove(partial, ignored);
  fs::remove(sideFile(partial), ignored);
}

[[noreturn]] void throwUnreadable(const std::string& path) {
  throw DownloadError::downloadFailed(path, std::current_exception());
}

// The stored validator, trimmed; nothing when there is no side file, or one no validator can
// be (no regular file, far too large). Throws DownloadError::downloadFailed when it cannot be
// read for another reason.
std::optional<std::string> readValidator(const fs::path& side, const std::string& path) {
  try {
    const auto text = platform::FileContents::readOrThrow(side, maxValidatorBytes);
    return std::string(platform::UnicodeText::trimmedWhitespace(text));
  } catch (const platform::FileError& failure) {
    if (failure.meansNoFile() || failure.code() == std::errc::file_too_large) return std::nullopt;
    throwUnreadable(path);
  }
}

// The file at `file` opened for reading when it is a regular file itself; a link there is
// refused as no regular file, and so is a file swapped in between the look and the open.
platform::RegularFile openUnlinked(const fs::path& file) {
  struct stat named {};
  if (::lstat(file.c_str(), &named) != 0) throw platform::FileError::fromErrno("read", file);
  const auto linked = [&] { return platform::FileError("read", file, platform::FileErrorReason::notARegularFile); };
  if (S_ISLNK(named.st_mode)) throw linked();
  auto opened = platform::RegularFile::open(file);
  struct stat held {};
  if (::fstat(opened.descriptor(), &held) != 0) throw platform::FileError::fromErrno("read", file);
  if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) throw linked();
  return opened;
}

// The strong entity tag, else the modification date; a weak tag cannot guard a byte range.
std::optional<std::string> resumeValidator(const platform::HttpResponse& response) {
  if (const auto tag = response.value("ETag"); tag && !tag->starts_with("W/")) return tag;
  return response.value("Last-Modified");
}

std::string lowercased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Refuses an error page or an empty body delivered in place of the file: an HTML content
// type, no bytes, or a body that begins with HTML markup.
void requireArtifact(const platform::HttpResponse* response, bool empty, std::string_view head,
                     const std::string& path) {
  if (const auto type = response ? response->value("Content-Type") : std::nullopt) {
    const std::string lowered = lowercased(*type);
    if (lowered.find("text/html") != std::string::npos) {
      throw DownloadError::invalidArtifact(path, "server returned Content-Type: " + lowered);
    }
  }
  if (empty) throw DownloadError::invalidArtifact(path, "empty file");
  if (HFClient::looksLikeHTML(head)) throw DownloadError::invalidArtifact(path, "response body begins with HTML markup");
}

std::exception_ptr httpStatusError(int status) {
  return std::make_exception_ptr(platform::DomainError(std::string(platform::ErrorDomain::http), status));
}

// 429 and 503 as a rate limit, carrying the server's requested pause when it gave one.
[[noreturn]] void throwRateLimited(const platform::HttpResponse& response, const std::string& doing) {
  auto failure = DownloadError::rateLimited(response.statusCode, "Rate limited while " + doing + " (HTTP " +
                                                                     std::to_string(response.statusCode) + ")");
  if (const auto seconds = HFClient::retryAfter(response)) {
    throw RetryPolicy::RetryAfterHint(std::make_exception_ptr(failure), *seconds);
  }
  throw failure;
}

fs::path temporaryPartial() {
  static std::mutex lock;
  static std::mt19937_64 generator{std::random_device{}()};
  const std::lock_guard guard(lock);
  char name[48];
  std::snprintf(name, sizeof name, "%016llx%016llx.partial", static_cast<unsigned long long>(generator()),
                static_cast<unsigned long long>(generator()));
  return fs::temp_directory_path() / name;
}

platform::HttpSession sessionFor(const std::optional<platform::HttpSessionConfiguration>& configuration) {
  return platform::HttpSession(configuration ? *configuration : HFClient::session()->configuration());
}

}  // namespace

const AppLogger& logger() {
  static const AppLogger shared("DownloadUtils");
  return shared;
}

void requireUsableListing(const std::vector<std::string>& paths) {
  const std::set<std::string_view> listed(paths.begin(), paths.end());
  for (const std::string& path : paths) {
    if (!platform::SafePath::isSafeRelativePath(path)) {
      throw DownloadError::invalidResponse("listed path \"" + path + "\" leads outside its folder");
    }
    for (std::size_t start = 0;;) {
      const auto slash = path.find('/', start);
      const std::string_view component = std::string_view(path).substr(start, slash - start);
      if (component == ModelCache::stagingFolderName || component == ModelCache::revisionMarkerName) {
        throw DownloadError::invalidResponse("listed path \"" + path + "\" uses a name the cache reserves");
      }
      if (slash == std::string::npos) break;
      // One file in place of a folder another file lies in: one of the two would go missing.
      if (const std::string_view folder = std::string_view(path).substr(0, slash); listed.contains(folder)) {
        throw DownloadError::invalidResponse("listed file \"" + std::string(folder) + "\" is also the folder of \"" +
                                             path + "\"");
      }
      start = slash + 1;
    }
  }
}

Outcome ensure(const RemoteFile& file, const std::string& from, const fs::path& destination,
               const fs::path& folder, const std::string& revision, bool recoveringBlockedPaths,
               const DownloadConfig& config, const std::optional<platform::HttpSessionConfiguration>& configuration,
               const OnBytes& onBytes, const platform::CancellationToken& token) {
  // Two downloads of one file in this process would share the partial file, and one could
  // delete the other's result: the second waits, also when it names the file by another way
  // (a link to the cache folder).
  const platform::NamedLock serialised(platform::FileSystem::canonicalLocation(destination).string(), token);
  if (platform::FileSystem::exists(destination)) return Outcome::alreadyPresent;

  const auto createFolder = [recoveringBlockedPaths](const fs::path& location) {
    if (recoveringBlockedPaths) {
      ModelCache::createDirectoryRobustly(location);
    } else {
      platform::FileSystem::createDirectories(location);
    }
  };
  createFolder(destination.parent_path());
  if (file.size == 0) {
    std::ofstream empty(destination, std::ios::binary);
    if (!empty) throw platform::FileError("create", destination, std::make_error_code(std::errc::io_error));
    return Outcome::createdEmpty;
  }

  platform::HttpRequest request;
  request.url = ModelRegistry::checkedAddress(ModelRegistry::baseURL() + "/" + ModelRegistry::mapRepoPath(from) +
                                              "/resolve/" + revision + "/" + platform::percentEncodedPath(file.path));
  request.timeoutInterval = config.timeout;
  HFClient::authorize(request);

  const fs::path partial = ModelCache::partialFile(folder, destination);
  createFolder(partial.parent_path());
  const fs::path finished =
      download(request, file.path, file.size, partial, onBytes, 4, 1.0, config, configuration, token);
  std::error_code ignored;
  if (platform::FileSystem::exists(destination)) fs::remove_all(destination, ignored);
  std::error_code error;
  fs::rename(finished, destination, error);
  if (error) throw platform::FileError("move the download to", destination, error);
  return Outcome::downloaded;
}

fs::path download(const platform::HttpRequest& request, const std::string& path, std::int64_t expectedSize,
                  const std::optional<fs::path>& partialFile, const OnBytes& onProgress, int maxAttempts,
                  double minBackoff, const DownloadConfig& config,
                  const std::optional<platform::HttpSessionConfiguration>& configuration,
                  const platform::CancellationToken& token) {
  const fs::path partial = partialFile ? *partialFile : temporaryPartial();
  const fs::path side = sideFile(partial);

  const auto writeValidator = [&side](const platform::HttpResponse& response) {
    if (response.statusCode == 206 || response.statusCode < 200 || response.statusCode > 299) return;
    std::error_code ignored;
    if (const auto validator = resumeValidator(response)) {
      try {
        platform::AtomicFile::write(side, *validator);
      } catch (...) {
      }
    } else {
      fs::remove(side, ignored);
    }
  };

  return RetryPolicy::withRetry<fs::path>(
      path, maxAttempts, minBackoff, logger(),
      [&](int attempt) -> fs::path {
        if (HFClient::offlineMode()) throw DownloadError::networkDisabled("download(" + path + ")");
        platform::HttpRequest attemptRequest = request;
        // A partial file that is no regular file cannot be resumed; a link above all, whose
        // target must neither be appended to nor be taken for the download. It goes (a link
        // itself, never its target), and the download starts afresh.
        const auto size = regularFileSize(partial, path);
        if (!size) clearPartialDownload(partial);
        const std::int64_t held = size.value_or(0);
        const auto validator = readValidator(side, path);
        std::int64_t offset = 0;
        if (!validator) {
          if (held > 0) clearPartialDownload(partial);
        } else if (held > 0 && validator->empty()) {
          clearPartialDownload(partial);
        } else if (held > 0 && (expectedSize < 1 || held < expectedSize)) {
          attemptRequest.setValue("bytes=" + std::to_string(held) + "-", "Range");
          attemptRequest.setValue(*validator, "If-Range");
          logger().info("Resuming " + path + " from byte " + std::to_string(held) + " (attempt " +
                        std::to_string(attempt) + ")");
          offset = held;
        } else if (held > 0) {
          // As long as expected already: a finished transfer whose move did not happen.
          try {
            validateDownloadedArtifact(partial, nullptr, path, expectedSize);
            std::error_code ignored;
            fs::remove(side, ignored);
            return partial;
          } catch (const DownloadError& refused) {
            if (refused.kind() != DownloadError::Kind::invalidArtifact) throw;
            clearPartialDownload(partial);
          }
        }

        std::optional<platform::HttpResponse> received;
        const auto response = [&] {
          try {
            return streamDownload(attemptRequest, partial, offset, path, expectedSize, config, configuration,
                                  onProgress,
                                  [&](const platform::HttpResponse& answer) {
                                    received = answer;
                                    writeValidator(answer);
                                  },
                                  token);
          } catch (const DownloadError& failure) {
            if (failure.kind() != DownloadError::Kind::invalidArtifact) throw;
            // A body the file cannot be made of (a range elsewhere, too many bytes): start
            // over. An error page in its place says more than its size.
            std::optional<DownloadError> page;
            if (regularFileSize(partial, path).value_or(0) > 0) {
              try {
                validateDownloadedArtifact(partial, received ? &*received : nullptr, path, 0);
              } catch (const DownloadError& refused) {
                if (refused.kind() == DownloadError::Kind::invalidArtifact) page = refused;
              }
            }
            clearPartialDownload(partial);
            if (page) throw *page;
            throw;
          }
        }();
        const int status = response.statusCode;
        if (status == 429 || status == 503) throwRateLimited(response, "downloading " + path);
        if (status == 416) {
          clearPartialDownload(partial);
          throw DownloadError::invalidArtifact(path, "server rejected resume range (416)");
        }
        if (status < 200 || status > 299) throw DownloadError::downloadFailed(path, httpStatusError(status));
        try {
          validateDownloadedArtifact(partial, &response, path, expectedSize);
        } catch (const DownloadError& refused) {
          // What cannot be the file starts over; a file that could not be looked at stays.
          if (refused.kind() == DownloadError::Kind::invalidArtifact) clearPartialDownload(partial);
          throw;
        }
        std::error_code ignored;
        fs::remove(side, ignored);
        return partial;
      },
      token, *config.clock);
}

void validateDownloadedArtifact(const fs::path& file, const platform::HttpResponse* response, const std::string& path,
                                std::int64_t expectedSize) {
  // Nothing there, a folder or anything else but a regular file (a link too) counts as empty;
  // opened without waiting, as a FIFO left in the partial file's place would hold a plain open
  // for ever. A file that cannot be opened or read for another reason is no verdict on it.
  std::uintmax_t size = 0;
  std::string head;
  try {
    auto opened = openUnlinked(file);
    size = opened.size();
    head.resize(static_cast<std::size_t>(std::min<std::uintmax_t>(size, 512)));
    head.resize(opened.readSome(head.data(), head.size()));
  } catch (const platform::FileError& failure) {
    if (!failure.meansNoFile()) throwUnreadable(path);
    head.clear();
  }
  requireArtifact(response, size == 0, head, path);
  if (expectedSize > 0 && static_cast<std::int64_t>(size) != expectedSize) {
    throw DownloadError::invalidArtifact(path, "size mismatch (expected " + std::to_string(expectedSize) +
                                                   " bytes, got " + std::to_string(size) + ")");
  }
}

std::string fetchData(const std::string& url, const std::string& description, int maxAttempts, double minBackoff,
                      const std::optional<platform::HttpSessionConfiguration>& configuration,
                      const platform::CancellationToken& token, const platform::Clock& clock) {
  const std::string operation = "fetchFile(" + description + ")";
  if (HFClient::offlineMode()) throw DownloadError::networkDisabled(operation);
  platform::HttpRequest request;
  request.url = url;
  request.timeoutInterval = fetchTimeout;
  HFClient::authorize(request);
  const auto session = sessionFor(configuration);
  return RetryPolicy::withRetry<std::string>(
      description, maxAttempts, minBackoff, logger(),
      [&](int) {
        if (HFClient::offlineMode()) throw DownloadError::networkDisabled(operation);
        auto [body, response] = HFClient::boundedData(session, request, token, description);
        const int status = response.statusCode;
        if (status == 429 || status == 503) throwRateLimited(response, "fetching " + description);
        if (status < 200 || status > 299) throw DownloadError::downloadFailed(description, httpStatusError(status));
        requireArtifact(&response, body.empty(), body, description);
        return std::move(body);
      },
      token, clock);
}

platform::HttpResponse streamDownload(const platform::HttpRequest& request, const fs::path& to,
                                      std::int64_t resumeOffset, const std::string& path, std::int64_t expectedSize,
                                      const DownloadConfig& config,
                                      const std::optional<platform::HttpSessionConfiguration>& configuration,
                                      const OnBytes& onProgress,
                                      const std::function<void(const platform::HttpResponse&)>& onResponse,
                                      const platform::CancellationToken& token) {
  const auto delegate = std::make_shared<StreamingDownloadDelegate>(to, resumeOffset, path, expectedSize, config,
                                                                    onProgress, onResponse);
  const auto session = sessionFor(configuration);
  const auto task = session.makeTask(request, *delegate);
  const std::stop_callback onCancel(token.stopToken(), [&delegate] { delegate->cancelFromCaller(); });
  if (!delegate->attach(task)) throw platform::CancellationError();
  return delegate->complete(task->run());
}

}  // namespace quenvox::FileDownloader
