#pragma once

// One attempt of a file download: the body of one HTTP transfer written straight into the
// partial file as it arrives (appended after a 206 that continues the file at the resume
// offset, rewritten from byte 0 after any other success), with progress per chunk and a stall
// watchdog that cancels the transfer when fewer than `minStallBytes` new bytes arrive within
// one `stallWindow`. The file never grows past its listed size (or, unlisted, the config's
// ceiling), and a 206 is kept only when its range continues the file to its end (known from
// its total or the listed size) and its body fills that range exactly. Private to the file
// downloader.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/Concurrency/Timer.hpp"
#include "Platform/Http/HttpTask.hpp"
#include "Quenvox/Shared/Download/DownloadConfig.hpp"

namespace quenvox {

class StreamingDownloadDelegate : public platform::HttpTaskDelegate,
                                  public std::enable_shared_from_this<StreamingDownloadDelegate> {
 public:
  // Bytes held so far and the expected total (-1 when unknown).
  using OnProgress = std::function<void(std::int64_t bytes, std::int64_t total)>;
  using OnResponse = std::function<void(const platform::HttpResponse&)>;

  // `expectedSize` above 0 is the file's listed size; the stall limits and the ceiling for
  // files without one come from `config`.
  StreamingDownloadDelegate(std::filesystem::path destination, std::int64_t resumeOffset, std::string path,
                            std::int64_t expectedSize, const DownloadConfig& config, OnProgress onProgress,
                            OnResponse onResponse);
  ~StreamingDownloadDelegate() override;

  // Binds the task and arms the watchdog; false when the caller cancelled before (the task is
  // cancelled then).
  bool attach(std::shared_ptr<platform::HttpTask> task);
  // The waiting caller was cancelled: cancels the task, or marks the transfer so that attach
  // refuses it. Any thread.
  void cancelFromCaller();
  // One watchdog tick.
  void checkStall();

  bool didReceiveResponse(const platform::HttpResponse& response) override;
  bool didReceiveData(const char* bytes, std::size_t length) override;

  // The transfer ended: the final response, or the failure that ended it (a stall first, then
  // a write failure or a body that cannot be the file, then the transfer's own error).
  platform::HttpResponse complete(const platform::HttpTask::Completion& completion);

 private:
  struct State {
    std::shared_ptr<platform::HttpTask> task;
    int handle = -1;
    std::int64_t bytesWritten = 0;
    std::int64_t expectedTotal = -1;
    std::int64_t rangeEnd = -1;  // after a 206: the size the file has once its range arrived
    std::exception_ptr writeError;
    bool finished = false;
    platform::Timer watchdog;
    std::int64_t bytesAtWindowStart = 0;
    bool stalled = false;
    bool cancelled = false;
  };

  void failWrite(std::exception_ptr error);  // with the lock held
  // The 206 cannot continue the file: why, or nothing when it can (sets `rangeEnd`).
  std::optional<std::string> refusedRange(const platform::HttpResponse& response);  // with the lock held
  void failSize(std::int64_t atLeast);  // with the lock held

  const std::filesystem::path destination_;
  const std::int64_t resumeOffset_;
  const std::string path_;
  const std::int64_t minStallBytes_;
  const double stallWindow_;
  const std::int64_t expectedSize_;
  const std::int64_t byteLimit_;  // the listed size, else the ceiling for unlisted sizes
  const OnProgress onProgress_;
  const OnResponse onResponse_;
  std::mutex lock_;
  State state_;
};

}  // namespace quenvox
