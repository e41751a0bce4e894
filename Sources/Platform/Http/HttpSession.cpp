/*
 * Runs requests on the calling thread through HttpTask, and ties a CancellationToken to the task's
 * cancel for the length of each run. data collects the body in memory through a delegate that
 * stops the transfer once the body would exceed its limit. download streams the body into a newly
 * created file and deletes the file on any failure. Both put the delegate's own failure ahead of
 * the task's error, because a transfer stopped by its delegate otherwise reports cancelled.
 */
#include "Platform/Http/HttpSession.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <random>
#include <stop_token>

#include "Platform/Http/URLError.hpp"

namespace platform {

namespace {

// Runs a task, cancelling it when the token is cancelled.
HttpTask::Completion runCancellable(HttpTask& task, const CancellationToken& token) {
  // The callback exists only while run executes. If the token is already cancelled, the callback
  // fires at once, and run returns cancelled before it configures or connects anything.
  const std::stop_callback onCancel(token.stopToken(), [&task] { task.cancel(); });
  return task.run();
}

std::pair<std::optional<HttpResponse>, std::exception_ptr> finished(const HttpTask::Completion& completion) {
  return {completion.response, completion.error};
}

class MemoryDelegate : public HttpTaskDelegate {
 public:
  explicit MemoryDelegate(std::size_t maxBytes) : maxBytes_(maxBytes) {}
  bool didReceiveResponse(const HttpResponse& response) override {
    // A body announced too long is refused before any of it arrives.
    tooLong = response.expectedContentLength >= 0 &&
              static_cast<std::uint64_t>(response.expectedContentLength) > maxBytes_;
    return !tooLong;
  }
  bool didReceiveData(const char* bytes, std::size_t length) override {
    // body.size() never exceeds maxBytes_, so the subtraction cannot wrap. With a limit of 10, 8
    // bytes held and 3 arriving, 3 > 2 stops the transfer; this check alone guards a body with no
    // announced length.
    tooLong = length > maxBytes_ - body.size();
    if (tooLong) return false;
    body.append(bytes, length);
    return true;
  }
  std::string body;
  bool tooLong = false;

 private:
  std::size_t maxBytes_;
};

class FileDelegate : public HttpTaskDelegate {
 public:
  explicit FileDelegate(std::filesystem::path path) : path_(std::move(path)) {
    // O_EXCL makes the open fail rather than reuse a file that already exists under this name;
    // opened then answers false.
    descriptor_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  }
  ~FileDelegate() override {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  bool opened() const { return descriptor_ >= 0; }
  bool didReceiveResponse(const HttpResponse&) override { return true; }
  bool didReceiveData(const char* bytes, std::size_t length) override {
    // write may take fewer bytes than offered, so the loop carries on from where it stopped. An
    // interrupted call is retried, and any other error marks the file failed and stops the
    // transfer.
    while (length > 0) {
      const ssize_t count = ::write(descriptor_, bytes, length);
      if (count < 0) {
        if (errno == EINTR) continue;
        failed_ = true;
        return false;
      }
      bytes += count;
      length -= static_cast<std::size_t>(count);
    }
    return true;
  }
  bool failed() const { return failed_; }
  // Leaves the descriptor at -1 so the destructor does not close it a second time.
  bool close() { return ::close(std::exchange(descriptor_, -1)) == 0; }

 private:
  std::filesystem::path path_;
  int descriptor_ = -1;
  bool failed_ = false;
};

// Sixteen random hexadecimal digits follow a leading dot. They come from one generator, seeded
// once and shared by every thread under the mutex.
std::string uniqueName() {
  static std::mutex lock;
  static std::mt19937_64 generator{std::random_device{}()};
  const std::lock_guard guard(lock);
  static constexpr char digits[] = "0123456789abcdef";
  std::string name = ".download-";
  for (int i = 0; i < 16; ++i) name += digits[generator() % 16];
  return name + ".tmp";
}

}  // namespace

HttpSession::HttpSession(HttpSessionConfiguration configuration) : configuration_(std::move(configuration)) {}

std::shared_ptr<HttpTask> HttpSession::makeTask(HttpRequest request, HttpTaskDelegate& delegate) const {
  // The configuration is copied into the task, but the delegate is held by reference and must
  // outlive every run of the task.
  return std::make_shared<HttpTask>(configuration_, std::move(request), delegate);
}

HttpTask::Completion HttpSession::stream(const HttpRequest& request, HttpTaskDelegate& delegate,
                                         const CancellationToken& token) const {
  HttpTask task(configuration_, request, delegate);
  return runCancellable(task, token);
}

std::pair<std::string, HttpResponse> HttpSession::data(const HttpRequest& request, const CancellationToken& token,
                                                       std::size_t maxBodyBytes) const {
  MemoryDelegate delegate(maxBodyBytes);
  const auto [response, error] = finished(stream(request, delegate, token));
  // This is checked before the error because a delegate that stops the transfer makes run report
  // cancelled, while the size limit is the real cause.
  if (delegate.tooLong) {
    throw URLError(URLError::Code::dataLengthExceedsMaximum, "more than " + std::to_string(maxBodyBytes) + " bytes");
  }
  if (error) std::rethrow_exception(error);
  // run returns no error only after it has checked that a response was delivered, so response
  // holds a value here.
  return {std::move(delegate.body), *response};
}

std::pair<std::filesystem::path, HttpResponse> HttpSession::download(const HttpRequest& request,
                                                                     const std::filesystem::path& folder,
                                                                     const CancellationToken& token) const {
  const auto path = folder / uniqueName();
  FileDelegate delegate(path);
  if (!delegate.opened()) throw URLError(URLError::Code::cannotCreateFile, path.string());
  const auto [response, error] = finished(stream(request, delegate, token));
  // When a write has already failed, close is skipped and the destructor closes the descriptor;
  // otherwise a failing close also counts as a write failure.
  const bool writeFailed = delegate.failed() || !delegate.close();
  if (error || writeFailed) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    // A write failure takes precedence over the transfer's error, which is cancelled once the
    // delegate has stopped the transfer.
    if (writeFailed) throw URLError(URLError::Code::cannotCreateFile, path.string());
    std::rethrow_exception(error);
  }
  return {path, *response};
}

}  // namespace platform
