#include "DorvikModels/ModelDownloader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "DorvikModels/ModelDownloadError.hpp"
#include "DorvikModels/ModelInstaller.hpp"
#include "DorvikModels/StorePaths.hpp"
#include "Platform/Concurrency/CancellationError.hpp"
#include "Platform/Concurrency/NamedLock.hpp"
#include "Platform/Files/FileError.hpp"
#include "Platform/Files/FileSystem.hpp"
#include "Platform/Http/HttpSession.hpp"
#include "Platform/Http/URLError.hpp"
#include "Platform/Http/Url.hpp"

namespace dorvik {

namespace {

constexpr double requestTimeoutSeconds = 60;  // the longest wait for more data on one request
constexpr int maximumRedirections = 16;

bool isRedirection(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The session of one entry: every redirection is reported here so that its target is judged
// before it is contacted, only the allowed schemes are spoken, and no proxy is ever used.
platform::HttpSession sessionFor(bool allowHttp) {
  platform::HttpSessionConfiguration configuration;
  configuration.redirects = platform::RedirectPolicy::report;
  configuration.protocols = allowHttp ? std::vector<std::string>{"http", "https"} : std::vector<std::string>{"https"};
  return platform::HttpSession(std::move(configuration));
}

// The body of one response on its way into its staging file. Only a response with status 200
// is kept; the file is created when it arrives (so an empty body makes an empty file), and any
// other body is refused unread.
class Receiver final : public platform::HttpTaskDelegate {
 public:
  Receiver(const ModelFile& file, std::filesystem::path destination, std::function<void(std::int64_t)> progress)
      : file_(file), destination_(std::move(destination)), progress_(std::move(progress)) {}
  Receiver(const Receiver&) = delete;
  ~Receiver() override {
    if (descriptor_ >= 0) ::close(descriptor_);
  }

  bool didReceiveResponse(const platform::HttpResponse& response) override {
    if (response.statusCode != 200) {
      refusedBody_ = true;  // a redirection or error body is never kept
      return false;
    }
    descriptor_ = ::open(destination_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (descriptor_ < 0) return fail(fileFailure("create"));
    return true;
  }

  bool didReceiveData(const char* data, std::size_t length) override {
    if (written_ + static_cast<std::int64_t>(length) > file_.bytes) {
      // Aborted before the count is reported: progress never passes the catalogue size.
      return fail(ModelDownloadError::sizeMismatch(file_.path));
    }
    while (length > 0) {
      const ssize_t count = ::write(descriptor_, data, length);
      if (count < 0) {
        if (errno == EINTR) continue;
        return fail(fileFailure("write"));
      }
      data += count;
      length -= static_cast<std::size_t>(count);
      written_ += count;
    }
    if (progress_) progress_(written_);
    return true;
  }

  // A failure found while receiving, reported before anything the transfer itself says.
  const std::exception_ptr& failure() const { return failure_; }
  // The receiver ended the transfer because the response was not the file.
  bool refusedBody() const { return refusedBody_; }

  // Closes the finished file.
  void finish() {
    if (::close(std::exchange(descriptor_, -1)) != 0) throw fileFailure("write");
  }

 private:
  // A staging file that cannot be made or written (a full disk, a file-size limit) fails the
  // download like the network would.
  ModelDownloadError fileFailure(std::string operation) const {
    return ModelDownloadError::transport(
        platform::FileError::fromErrno(std::move(operation), destination_).localizedDescription());
  }

  template <class Failure>
  bool fail(Failure failure) {
    failure_ = std::make_exception_ptr(std::move(failure));
    return false;
  }

  const ModelFile& file_;
  std::filesystem::path destination_;
  std::function<void(std::int64_t)> progress_;
  int descriptor_ = -1;
  std::int64_t written_ = 0;
  bool refusedBody_ = false;
  std::exception_ptr failure_;
};

// Fetches one file into `destination`, following allowed redirections.
void fetch(const platform::HttpSession& session, const ModelDownloader& downloader, std::string address,
           const ModelFile& file, const std::filesystem::path& destination,
           const std::function<void(std::int64_t)>& progress, const platform::CancellationToken& token) {
  for (int redirections = 0;; ++redirections) {
    Receiver receiver(file, destination, progress);
    platform::HttpRequest request;
    request.url = address;
    request.timeoutInterval = requestTimeoutSeconds;
    const auto completion = session.stream(request, receiver, token);
    if (receiver.failure()) std::rethrow_exception(receiver.failure());
    if (token.isCancelled()) throw platform::CancellationError();
    if (completion.error && !receiver.refusedBody()) {
      try {
        std::rethrow_exception(completion.error);
      } catch (const platform::Error& failure) {
        throw ModelDownloadError::transport(failure.localizedDescription());
      }
    }
    const int status = completion.response ? completion.response->statusCode : 0;
    if (status == 200) {
      receiver.finish();
      return;
    }
    const auto location = completion.response ? completion.response->value("Location") : std::nullopt;
    const auto base = platform::Url::parse(address);
    const auto target = base && isRedirection(status) && location ? base->resolve(*location) : std::nullopt;
    if (target && downloader.isAllowed(target->text)) {
      if (redirections == maximumRedirections) throw ModelDownloadError::transport("too many redirections");
      address = target->text;
      continue;
    }
    // A refused redirection ends here with its own status code.
    throw ModelDownloadError::httpStatus(status, file.path);
  }
}

}  // namespace

ModelDownloader::ModelDownloader(bool allowingInsecureLocalhost) : allowInsecureLocalhost_(allowingInsecureLocalhost) {}

bool ModelDownloader::isAllowed(std::string_view address) const {
  // The scheme is compared exactly as written, before any parser lower-cases it.
  const auto colon = address.find(':');
  if (colon == std::string_view::npos) return false;
  const auto scheme = address.substr(0, colon);
  if (scheme != "https" && !(allowInsecureLocalhost_ && scheme == "http")) return false;
  const auto url = platform::Url::parse(address);
  if (!url) return false;
  return scheme == "https" || url->host == "127.0.0.1" || url->host == "localhost";
}

void ModelDownloader::install(const CatalogModel& entry, const ModelStore& store, const Progress& progress,
                              const platform::CancellationToken& token) const {
  const auto staging = store.incomingFolder(entry);
  StorePaths::requireSafeFolder(entry, staging);
  for (const auto& file : entry.files) {
    // A path that climbs out of its folder is no address to fetch from, nor a place to write to.
    if (!StorePaths::isSafeRelativePath(file.path)) throw ModelDownloadError::insecureURL(entry.url(file));
  }

  // Two installs of one entry in this process would share its staging folder: the second
  // waits, and finds the entry installed by the first, also when it reaches the store by
  // another way (a link to its folder).
  const platform::NamedLock serialised(platform::FileSystem::canonicalLocation(staging).string(), token);
  if (serialised.waited() && store.isInstalled(entry)) return;

  // A link in place of the staging root goes before anything is deleted below it: deleting
  // through it would delete a folder outside the store.
  std::error_code ignored;
  if (std::filesystem::is_symlink(store.incomingRoot(), ignored))
    std::filesystem::remove(store.incomingRoot(), ignored);
  std::filesystem::remove_all(staging, ignored);

  const auto session = sessionFor(allowInsecureLocalhost_);
  try {
    std::int64_t done = 0;
    for (const auto& file : entry.files) {
      token.throwIfCancelled();
      const auto address = entry.url(file);
      if (!isAllowed(address)) throw ModelDownloadError::insecureURL(address);
      const auto destination = staging / file.path;
      platform::FileSystem::createDirectories(destination.parent_path());
      fetch(
          session, *this, address, file, destination,
          [&](std::int64_t written) {
            if (progress) progress(done + written);
          },
          token);
      done += file.bytes;
    }
    ModelInstaller::install(entry, staging, store);
  } catch (...) {
    std::filesystem::remove_all(staging, ignored);
    throw;
  }
}

}  // namespace dorvik
