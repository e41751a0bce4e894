#include "Quenvox/Shared/Download/StreamingDownloadDelegate.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "Platform/Concurrency/CancellationError.hpp"
#include "Platform/Concurrency/RunLoop.hpp"
#include "Platform/Files/FileError.hpp"
#include "Platform/Http/URLError.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/Shared/Download/ContentRange.hpp"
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

}  // namespace

StreamingDownloadDelegate::StreamingDownloadDelegate(std::filesystem::path destination, std::int64_t resumeOffset,
                                                     std::string path, std::int64_t expectedSize,
                                                     const DownloadConfig& config, OnProgress onProgress,
                                                     OnResponse onResponse)
    : destination_(std::move(destination)),
      resumeOffset_(resumeOffset),
      path_(std::move(path)),
      minStallBytes_(config.minStallBytes),
      stallWindow_(config.stallWindow),
      expectedSize_(expectedSize),
      byteLimit_(expectedSize > 0 ? expectedSize : std::max<std::int64_t>(config.maxUnsizedFileBytes, 0)),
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

std::optional<std::string> StreamingDownloadDelegate::refusedRange(const platform::HttpResponse& response) {
  const auto header = response.value("Content-Range");
  const auto range = header ? ContentRange::parse(*header) : std::nullopt;
  // The request asked for the rest of the file from the resume offset (or, unasked, a 206
  // must hold the whole file): the range starts there and runs to the end of the file. Where
  // the file ends only a total can tell, or else the listed size.
  const std::optional<std::int64_t> size = range && range->total ? range->total
                                           : expectedSize_ > 0  ? std::optional(expectedSize_)
                                                                : std::nullopt;
  if (range && !size) {
    return "server answered " + *header + " for the file from byte " + std::to_string(resumeOffset_) +
           " without the file's size, so the range cannot be known to reach its end";
  }
  if (!range || range->first != resumeOffset_ || range->last + 1 != *size) {
    return "server answered " + header.value_or("without a range") + " for the file from byte " +
           std::to_string(resumeOffset_);
  }
  if (response.expectedContentLength >= 0 && response.expectedContentLength != range->length()) {
    return "server announced " + std::to_string(response.expectedContentLength) + " bytes for " + *header;
  }
  state_.rangeEnd = range->last + 1;
  return std::nullopt;
}

void StreamingDownloadDelegate::failSize(std::int64_t atLeast) {
  failWrite(std::make_exception_ptr(DownloadError::invalidArtifact(
      path_, expectedSize_ > 0 ? "size mismatch (expected " + std::to_string(expectedSize_) + " bytes, got at least " +
                                     std::to_string(atLeast) + ")"
                               : "no listed size and larger than the limit of " + std::to_string(byteLimit_) +
                                     " bytes")));
}

bool StreamingDownloadDelegate::didReceiveResponse(const platform::HttpResponse& response) {
  if (onResponse_) onResponse_(response);
  if (response.statusCode < 200 || response.statusCode > 299) return true;

  const bool partial = response.statusCode == 206;
  const std::lock_guard guard(lock_);
  const auto refused = partial ? refusedRange(response) : std::nullopt;
  const bool continues = partial && !refused && resumeOffset_ > 0;
  // Any other body starts a new file. An old one is removed rather than truncated: on ext4 a
  // truncation to nothing makes the close() after the rewrite wait for the writeback of the
  // whole file (a tenth of a second and more for a large model).
  if (!continues && ::unlink(destination_.c_str()) != 0 && errno != ENOENT) {
    failWrite(std::make_exception_ptr(platform::FileError::fromErrno("replace", destination_)));
    return false;
  }
  // Bytes from anywhere but the end of the partial file, or a range short of the file's end,
  // would be kept as the file: the attempt fails for a fresh start.
  if (refused) {
    failWrite(std::make_exception_ptr(DownloadError::invalidArtifact(path_, *refused)));
    return false;
  }
  const std::int64_t offset = continues ? resumeOffset_ : 0;
  std::int64_t total = -1;
  if (const auto header = response.value("Content-Range")) total = ContentRange::announcedTotal(*header).value_or(-1);
  if (total < 0 && response.expectedContentLength >= 0) total = offset + response.expectedContentLength;
  // Never through a link put in the partial file's place: appending refuses one, and a new
  // file is made where nothing lies.
  const int handle = continues ? ::open(destination_.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC)
                               : ::open(destination_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (handle < 0) {
    failWrite(std::make_exception_ptr(platform::FileError::fromErrno("open", destination_)));
    return false;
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
    const auto arriving = static_cast<std::int64_t>(std::min<std::size_t>(length, INT64_MAX));
    if (state_.rangeEnd >= 0 && arriving > state_.rangeEnd - state_.bytesWritten) {
      failWrite(std::make_exception_ptr(DownloadError::invalidArtifact(
          path_, "body longer than its range, which ends at byte " + std::to_string(state_.rangeEnd))));
      return false;
    }
    // The file takes what fits below its limit (its first bytes tell an error page), no more.
    const std::int64_t fits = std::min(arriving, byteLimit_ - state_.bytesWritten);
    const std::int64_t tooMany = state_.bytesWritten + arriving;
    for (auto left = static_cast<std::size_t>(std::max<std::int64_t>(fits, 0)); left > 0;) {
      const ssize_t count = ::write(state_.handle, bytes, left);
      if (count < 0) {
        if (errno == EINTR) continue;
        failWrite(std::make_exception_ptr(platform::FileError::fromErrno("write", destination_)));
        return false;
      }
      bytes += count;
      left -= static_cast<std::size_t>(count);
      state_.bytesWritten += count;
    }
    if (fits < arriving) {
      failSize(tooMany);
      return false;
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
    // A body that ended early without the transfer noticing (no announced length) leaves
    // the range unfilled.
    if (!completion.error && state_.rangeEnd >= 0 && state_.bytesWritten != state_.rangeEnd) {
      failWrite(std::make_exception_ptr(DownloadError::invalidArtifact(
          path_, "body shorter than its range, which ends at byte " + std::to_string(state_.rangeEnd))));
    }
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
