#pragma once

// A client for HTTP requests with one configuration. Requests made through it are
// independent; each runs on the calling thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "Platform/Concurrency/CancellationToken.hpp"
#include "Platform/Http/HttpRequest.hpp"
#include "Platform/Http/HttpResponse.hpp"
#include "Platform/Http/HttpSessionConfiguration.hpp"
#include "Platform/Http/HttpTask.hpp"

namespace platform {

class HttpSession {
 public:
  explicit HttpSession(HttpSessionConfiguration configuration = {});

  const HttpSessionConfiguration& configuration() const { return configuration_; }

  // A streaming task for the request; the caller runs it.
  std::shared_ptr<HttpTask> makeTask(HttpRequest request, HttpTaskDelegate& delegate) const;
  // Runs the request through the delegate on the calling thread; cancelling the token cancels
  // the transfer.
  HttpTask::Completion stream(const HttpRequest& request, HttpTaskDelegate& delegate,
                              const CancellationToken& token = {}) const;

  // The whole body of the final response, in memory. Throws URLError (cancelled when `token`
  // is cancelled; dataLengthExceedsMaximum, ending the transfer, for a body longer than
  // `maxBodyBytes`).
  std::pair<std::string, HttpResponse> data(const HttpRequest& request, const CancellationToken& token = {},
                                            std::size_t maxBodyBytes = SIZE_MAX) const;

  // The whole body written to a new file in `folder` (hidden, uniquely named); the caller owns
  // the file. Throws URLError; no file is left behind then.
  std::pair<std::filesystem::path, HttpResponse> download(const HttpRequest& request,
                                                           const std::filesystem::path& folder,
                                                           const CancellationToken& token = {}) const;

 private:
  HttpSessionConfiguration configuration_;
};

}  // namespace platform
