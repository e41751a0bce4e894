#include "Quenvox/Shared/Download/StreamingDownloadDelegate.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "Platform/Concurrency/CancellationError.hpp"
#include "Platform/Concurrency/RunLoop.hpp"
#include "Platform/Files/FileError.hpp"
#include "Platform/Http/URLError.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/Shared/Download/DownloadError.hpp"

namespace quenvox {

namespace {

const AppLogger& logger() {
  static const AppLogger shared("DownloadUtils");
  return shared;
}

// One serial loop on its own thread carries the stall timers of every transfer.
class WatchdogQueue {
 public:
  static platform::RunLoop& loop() {
    static WatchdogQueue queue;
    return queue.loop_;
  }

 private:
  WatchdogQueue() : thread_([this] { loop_.run(); }) {}
  ~WatchdogQueue() {
    loop_.stop();
    thread_.join();
  }
  platform::RunLoop loop_;
  std::thread thread_;
};

// The first and last numbers of "bytes <first>-<last>/<total>"; nothing when malformed.
std::optional<std::int64_t> rangeStart(const std::string& contentRange) {
  std::string_view text = contentRange;
  if (!text.starts_with("bytes ")) return std::nullopt;
  text.remove_prefix(6);
  const auto dash = text.find('-');
  if (dash == 0 || dash == std::string_view::npos) return std::nullopt;
  std::int64_t start = 0;
  for (const char c : text.substr(0, dash)) {
    if (c < '0' || c > '9' || start > (INT64_MAX - 9) / 10) return std::nullopt;
    start = start * 10 + (c - '0');
  }
  return start;
}

std::optional<std::int64_t> parseTotal(const std::string& contentRange) {
  std::string_view text = contentRange;
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  const auto slash = text.rfind('/');
  const auto last = slash == std::string_view::npos ? text : text.substr(slash + 1);
  if (last.empty()) return std::nullopt;
  std::int64_t total = 0;
  for (const char c : last) {
    if (c < '0' || c > '9' || total > (INT64_MAX - 9) / 10) return std::nullopt;
    total = total * 10 + (c - '0');
  }
  return total;
}

}  // namespace

StreamingDownloadDelegate::StreamingDownloadDelegate(std::filesystem::path destination, std::int64_t resumeOffset,
                                                     std::string path, std::int64_t minStallBytes, double stallWindow,
                                                     OnProgress onProgress, OnResponse onResponse)
    : destination_(std::move(destination)),
      resumeOffset_(resumeOffset),
      path_(std::move(path)),
      minStallBytes_(minStallBytes),
      stallWindow_(stallWindow),
      onProgress_(std::move(onProgress)),
      onResponse_(std::move(onResponse)) {}

StreamingDownloadDelegate::~StreamingDownloadDelegate() {
  state_.watchdog.invalidate();
  if (state_.handle >= 0) ::close(state_.handle);
}

bool StreamingDownloadDelegate::attach(std::shared_ptr<platform::HttpTask> task) {
  {
    const std::lock_guard guard(lock_);
    if (state_.cancelled) {
      state_.finished = true;
      task->cancel();
      return false;
    }
    state_.task = task;
  }
  if (minStallBytes_ < 1 || !(stallWindow_ > 0) || !std::isfinite(stallWindow_)) return true;
  // A window of centuries never ends within a process's life; capped, it stays countable in
  // the clock's nanoseconds.
  const auto interval =
      std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(std::min(stallWindow_, 1e9)));
  if (interval <= platform::Duration::zero()) return true;
  auto timer = WatchdogQueue::loop().scheduleRepeating(
      interval, weak_from_this(), [](StreamingDownloadDelegate& delegate) { delegate.checkStall(); });
  const std::lock_guard guard(lock_);
  if (state_.finished) {
    timer.invalidate();
  } else {
    state_.watchdog = timer;
  }
  return true;
}

void StreamingDownloadDelegate::cancelFromCaller() {
  std::shared_ptr<platform::HttpTask> task;
  {
    const std::lock_guard guard(lock_);
    state_.cancelled = true;
    task = state_.task;
  }
  if (task) task->cancel();
}

void StreamingDownloadDelegate::checkStall() {
  std::shared_ptr<platform::HttpTask> task;
  {
    const std::lock_guard guard(lock_);
    if (state_.finished || state_.stalled || !state_.task) return;
    const std::int64_t fresh = state_.bytesWritten - state_.bytesAtWindowStart;
    state_.bytesAtWindowStart = state_.bytesWritten;
    if (fresh >= minStallBytes_) return;
    state_.stalled = true;
    task = state_.task;
  }
  logger().warning("Download of " + path_ + " stalled (<" + std::to_string(minStallBytes_) + " bytes in " +
                   std::to_string(static_cast<std::int64_t>(std::min(stallWindow_, 9.2e18))) +
                   "s); cancelling for retry.");
  task->cancel();
}

void StreamingDownloadDelegate::failWrite(std::exception_ptr error) {
  if (!state_.writeError) state_.writeError = std::move(error);
}

bool StreamingDownloadDelegate::didReceiveResponse(const platform::HttpResponse& response) {
  if (onResponse_) onResponse_(response);
  if (response.statusCode < 200 || response.statusCode > 299) return true;

  const bool resumes = response.statusCode == 206;
  const auto contentRange = response.value("Content-Range");
  const std::lock_guard guard(lock_);
  // A continuation must start exactly where the partial file ends; bytes from anywhere else
  // would corrupt it, so the file goes and the attempt fails for a fresh start.
  const bool continues = resumes && contentRange && rangeStart(*contentRange) == resumeOffset_;
  // Any other body starts a new file. An old one is removed rather than truncated: on ext4 a
  // truncation to nothing makes the close() after the rewrite wait for the writeback of the
  // whole file (a tenth of a second and more for a large model).
  if (!continues && ::unlink(destination_.c_str()) != 0 && errno != ENOENT) {
    failWrite(std::make_exception_ptr(platform::FileError::fromErrno("replace", destination_)));
    return false;
  }
  if (resumes && !continues) {
    failWrite(std::make_exception_ptr(DownloadError::invalidArtifact(
        path_, "server resumed from " + contentRange.value_or("an unknown range") + " instead of byte " +
                   std::to_string(resumeOffset_))));
    return false;
  }
  const int handle = continues ? ::open(destination_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC)
                               : ::open(destination_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (handle < 0) {
    failWrite(std::make_exception_ptr(platform::FileError::fromErrno("open", destination_)));
    return false;
  }
  const std::int64_t offset = continues ? resumeOffset_ : 0;
  std::int64_t total = -1;
  if (const auto parsed = contentRange ? parseTotal(*contentRange) : std::nullopt) {
    total = *parsed;
  } else if (response.expectedContentLength >= 0) {
    total = offset + response.expectedContentLength;
  }
  state_.handle = handle;
  state_.bytesWritten = offset;
  state_.expectedTotal = total;
  return true;
}

bool StreamingDownloadDelegate::didReceiveData(const char* bytes, std::size_t length) {
  std::int64_t written = 0;
  std::int64_t total = -1;
  {
    const std::lock_guard guard(lock_);
    if (state_.handle < 0) return true;  // a body that is not kept
    if (state_.writeError) return false;
    while (length > 0) {
      const ssize_t count = ::write(state_.handle, bytes, length);
      if (count < 0) {
        if (errno == EINTR) continue;
        failWrite(std::make_exception_ptr(platform::FileError::fromErrno("write", destination_)));
        return false;
      }
      bytes += count;
      length -= static_cast<std::size_t>(count);
      state_.bytesWritten += count;
    }
    written = state_.bytesWritten;
    total = state_.expectedTotal;
  }
  if (onProgress_) onProgress_(written, total);
  return true;
}

platform::HttpResponse StreamingDownloadDelegate::complete(const platform::HttpTask::Completion& completion) {
  std::exception_ptr writeError;
  bool stalled = false;
  {
    const std::lock_guard guard(lock_);
    state_.watchdog.invalidate();
    state_.finished = true;
    state_.task.reset();
    if (state_.handle >= 0 && ::close(state_.handle) != 0) {
      failWrite(std::make_exception_ptr(platform::FileError::fromErrno("write", destination_)));
    }
    state_.handle = -1;
    writeError = state_.writeError;
    stalled = state_.stalled;
  }
  if (stalled) throw DownloadError::stalled(path_, stallWindow_);
  if (writeError) std::rethrow_exception(writeError);
  if (completion.error) std::rethrow_exception(completion.error);
  if (completion.response) return *completion.response;
  throw DownloadError::invalidResponse();
}

}  // namespace quenvox
