#include "DorvikModels/ModelDownloader.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "DorvikModels/ModelDownloadError.hpp"
#include "DorvikModels/ModelInstaller.hpp"
#include "DorvikModels/StorePaths.hpp"
#include "Platform/Concurrency/CancellationError.hpp"

namespace dorvik {

namespace {

constexpr long requestTimeoutSeconds = 60;  // the longest wait for more data on one request
constexpr int maximumRedirections = 16;
constexpr long receiveBufferBytes = 256 * 1024;

void initialiseCurl() {
  static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (initialised != CURLE_OK) throw ModelDownloadError::transport(curl_easy_strerror(initialised));
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

[[noreturn]] void throwFileError(const char* what, const std::filesystem::path& file, int error) {
  throw std::filesystem::filesystem_error(what, file, std::error_code(error, std::generic_category()));
}

bool isRedirection(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The body of one response on its way into its staging file. The file is created only when a
// response with status 200 sends data (or ends empty); other bodies are refused unread.
class Receiver {
 public:
  Receiver(CURL* easy, const ModelFile& file, std::filesystem::path destination,
           std::function<void(std::int64_t)> progress)
      : easy_(easy), file_(file), destination_(std::move(destination)), progress_(std::move(progress)) {}
  Receiver(const Receiver&) = delete;
  ~Receiver() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }

  static std::size_t onData(char* data, std::size_t size, std::size_t count, void* context) noexcept {
    return static_cast<Receiver*>(context)->receive(data, size * count);
  }

  // Keeps the "Location" header of the latest response.
  static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* context) noexcept {
    auto& receiver = *static_cast<Receiver*>(context);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
      receiver.location_.reset();  // a new response begins
    } else if (line.size() > 9 && strncasecmp(line.data(), "location:", 9) == 0) {
      line.remove_prefix(9);
      const auto first = line.find_first_not_of(" \t");
      const auto last = line.find_last_not_of(" \t\r\n");
      if (first != std::string_view::npos && last != std::string_view::npos && last >= first) {
        try {
          receiver.location_ = std::string(line.substr(first, last - first + 1));
        } catch (...) {
          return 0;
        }
      }
    }
    return size * count;
  }

  // A failure found while receiving, reported before anything the transfer itself says.
  const std::exception_ptr& failure() const { return failure_; }
  bool refusedBody() const { return refusedBody_; }

  // The "Location" header of the last response, as sent (it may be relative).
  const std::optional<std::string>& location() const { return location_; }

  // Closes the finished file, creating it when the body was empty.
  void finish() {
    if (descriptor_ < 0) openDestination();
    const int descriptor = std::exchange(descriptor_, -1);
    if (::close(descriptor) != 0) throwFileError("cannot write downloaded file", destination_, errno);
  }

 private:
  std::size_t receive(const char* data, std::size_t length) noexcept {
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) {
      refusedBody_ = true;
      return 0;  // ends the transfer: a redirection or error body is never kept
    }
    try {
      if (written_ + static_cast<std::int64_t>(length) > file_.bytes) {
        // Aborted before the count is reported: progress never passes the catalogue size.
        throw ModelDownloadError::sizeMismatch(file_.path);
      }
      if (descriptor_ < 0) openDestination();
      append(data, length);
      written_ += static_cast<std::int64_t>(length);
      if (progress_) progress_(written_);
      return length;
    } catch (...) {
      failure_ = std::current_exception();
      return 0;
    }
  }

  void openDestination() {
    descriptor_ = ::open(destination_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (descriptor_ < 0) throwFileError("cannot create downloaded file", destination_, errno);
  }

  void append(const char* data, std::size_t length) {
    while (length > 0) {
      const ssize_t count = ::write(descriptor_, data, length);
      if (count < 0) {
        if (errno == EINTR) continue;
        throwFileError("cannot write downloaded file", destination_, errno);
      }
      data += count;
      length -= static_cast<std::size_t>(count);
    }
  }

  CURL* easy_;
  const ModelFile& file_;
  std::filesystem::path destination_;
  std::function<void(std::int64_t)> progress_;
  int descriptor_ = -1;
  std::int64_t written_ = 0;
  bool refusedBody_ = false;
  std::optional<std::string> location_;
  std::exception_ptr failure_;
};

// One network session for one entry: a transfer handle reused for every request (so
// connections are kept), driven through a multi handle so that a stop request wakes the wait
// at once rather than at the next data or time-out.
class Session {
 public:
  explicit Session(bool allowHttp) : easy_(curl_easy_init()), multi_(curl_multi_init()) {
    if (!easy_ || !multi_) throw ModelDownloadError::transport("cannot start a network session");
    CURL* easy = easy_.get();
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, allowHttp ? "http,https" : "https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);              // every redirection is checked here
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "127.0.0.1,localhost");  // the local machine is reached directly
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, requestTimeoutSeconds);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, requestTimeoutSeconds);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, receiveBufferBytes);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText_);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, static_cast<curl_write_callback>(&Receiver::onData));
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, static_cast<curl_write_callback>(&Receiver::onHeader));
  }

  CURL* easy() const { return easy_.get(); }

  // Performs one request into `receiver`; the transfer's result, or nothing when `stop` was
  // triggered first.
  std::optional<CURLcode> perform(const std::string& address, Receiver& receiver, const std::stop_token& stop) {
    errorText_[0] = '\0';
    curl_easy_setopt(easy_.get(), CURLOPT_URL, address.c_str());
    curl_easy_setopt(easy_.get(), CURLOPT_WRITEDATA, &receiver);
    curl_easy_setopt(easy_.get(), CURLOPT_HEADERDATA, &receiver);
    if (const CURLMcode added = curl_multi_add_handle(multi_.get(), easy_.get()); added != CURLM_OK) {
      throw ModelDownloadError::transport(curl_multi_strerror(added));
    }
    // Removing the handle aborts a transfer still in flight and closes its connection.
    struct Attachment {
      CURLM* multi;
      CURL* easy;
      ~Attachment() { curl_multi_remove_handle(multi, easy); }
    } const attachment{multi_.get(), easy_.get()};
    const std::stop_callback wake(stop, [this] { curl_multi_wakeup(multi_.get()); });

    int running = 1;
    while (true) {
      if (stop.stop_requested()) return std::nullopt;
      if (const CURLMcode code = curl_multi_perform(multi_.get(), &running); code != CURLM_OK) {
        throw ModelDownloadError::transport(curl_multi_strerror(code));
      }
      if (running == 0) break;
      if (const CURLMcode code = curl_multi_poll(multi_.get(), nullptr, 0, 1000, nullptr); code != CURLM_OK) {
        throw ModelDownloadError::transport(curl_multi_strerror(code));
      }
    }
    CURLcode result = CURLE_OK;
    int queued = 0;
    while (const CURLMsg* message = curl_multi_info_read(multi_.get(), &queued)) {
      if (message->msg == CURLMSG_DONE) result = message->data.result;
    }
    return result;
  }

  std::string describe(CURLcode code) const { return errorText_[0] ? errorText_ : curl_easy_strerror(code); }

 private:
  std::unique_ptr<CURL, EasyDeleter> easy_;
  std::unique_ptr<CURLM, MultiDeleter> multi_;
  char errorText_[CURL_ERROR_SIZE] = {};
};

}  // namespace

ModelDownloader::ModelDownloader(bool allowingInsecureLocalhost) : allowInsecureLocalhost_(allowingInsecureLocalhost) {}

bool ModelDownloader::isAllowed(std::string_view address) const {
  // The scheme is compared exactly as written, before any parser lower-cases it.
  const auto colon = address.find(':');
  if (colon == std::string_view::npos) return false;
  const auto scheme = address.substr(0, colon);
  if (scheme != "https" && !(allowInsecureLocalhost_ && scheme == "http")) return false;

  const std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(address).c_str(), 0) != CURLUE_OK) return false;
  if (scheme == "https") return true;
  char* host = nullptr;
  if (curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return false;
  const std::string hostText(host);
  curl_free(host);
  return hostText == "127.0.0.1" || hostText == "localhost";
}

namespace {

// A redirection's target, relative or not, as a full address resolved against `base`.
std::optional<std::string> resolve(const std::string& base, const std::string& reference) {
  const std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_URL, reference.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  char* resolved = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &resolved, 0) != CURLUE_OK) return std::nullopt;
  std::string text(resolved);
  curl_free(resolved);
  return text;
}

// Fetches one file into `destination`, following allowed redirections.
void fetch(Session& session, const ModelDownloader& downloader, std::string address, const ModelFile& file,
           const std::filesystem::path& destination, const std::function<void(std::int64_t)>& progress,
           const std::stop_token& stop) {
  for (int redirections = 0;; ++redirections) {
    Receiver receiver(session.easy(), file, destination, progress);
    const auto result = session.perform(address, receiver, stop);
    if (receiver.failure()) std::rethrow_exception(receiver.failure());
    if (!result) throw platform::CancellationError();
    if (*result != CURLE_OK && !receiver.refusedBody()) {
      throw ModelDownloadError::transport(session.describe(*result));
    }
    long status = 0;
    curl_easy_getinfo(session.easy(), CURLINFO_RESPONSE_CODE, &status);
    if (status == 200) {
      receiver.finish();
      return;
    }
    const auto target =
        isRedirection(status) && receiver.location() ? resolve(address, *receiver.location()) : std::nullopt;
    if (target && downloader.isAllowed(*target)) {
      if (redirections == maximumRedirections) throw ModelDownloadError::transport("too many redirections");
      address = *target;
      continue;
    }
    // A refused redirection ends here with its own status code.
    throw ModelDownloadError::httpStatus(static_cast<int>(status), file.path);
  }
}

}  // namespace

void ModelDownloader::install(const CatalogModel& entry, const ModelStore& store, const Progress& progress,
                              std::stop_token stop) const {
  const auto staging = store.incomingFolder(entry);
  StorePaths::requireSafeFolder(entry, staging);
  for (const auto& file : entry.files) {
    // A path that climbs out of its folder is no address to fetch from, nor a place to write to.
    if (!StorePaths::isSafeRelativePath(file.path)) throw ModelDownloadError::insecureURL(entry.url(file));
  }
  initialiseCurl();

  // A link in place of the staging root goes before anything is deleted below it: deleting
  // through it would delete a folder outside the store.
  std::error_code ignored;
  if (std::filesystem::is_symlink(store.incomingRoot(), ignored))
    std::filesystem::remove(store.incomingRoot(), ignored);
  std::filesystem::remove_all(staging, ignored);

  Session session(allowInsecureLocalhost_);
  try {
    std::int64_t done = 0;
    for (const auto& file : entry.files) {
      if (stop.stop_requested()) throw platform::CancellationError();
      const auto address = entry.url(file);
      if (!isAllowed(address)) throw ModelDownloadError::insecureURL(address);
      const auto destination = staging / file.path;
      std::filesystem::create_directories(destination.parent_path());
      fetch(
          session, *this, address, file, destination,
          [&](std::int64_t written) {
            if (progress) progress(done + written);
          },
          stop);
      done += file.bytes;
    }
    ModelInstaller::install(entry, staging, store);
  } catch (...) {
    std::filesystem::remove_all(staging, ignored);
    throw;
  }
}

}  // namespace dorvik
