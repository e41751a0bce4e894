#pragma once

// One HTTP request streamed through a delegate: the final response's headers first, then its
// body chunk by chunk, on the thread that runs the task. Redirections are followed or
// reported, as the session's configuration says.

#include <atomic>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>

#include "Platform/Http/HttpRequest.hpp"
#include "Platform/Http/HttpResponse.hpp"
#include "Platform/Http/HttpSessionConfiguration.hpp"

namespace platform {

class HttpTaskDelegate {
 public:
  virtual ~HttpTaskDelegate() = default;
  // The final response arrived; false cancels the task.
  virtual bool didReceiveResponse(const HttpResponse& response) = 0;
  // The next piece of the final response's body; false cancels the task.
  virtual bool didReceiveData(const char* bytes, std::size_t length) = 0;
};

class HttpTask {
 public:
  struct Completion {
    std::optional<HttpResponse> response;  // the final response, when one arrived
    std::exception_ptr error;              // a URLError when the transfer failed or was cancelled
  };

  HttpTask(HttpSessionConfiguration configuration, HttpRequest request, HttpTaskDelegate& delegate);
  ~HttpTask();
  HttpTask(const HttpTask&) = delete;
  HttpTask& operator=(const HttpTask&) = delete;

  // Performs the request on the calling thread until it ends. Once only.
  Completion run();
  // Ends the transfer as soon as possible with URLError(cancelled); before run() it makes run()
  // end at once. Any thread, any time, repeatable.
  void cancel();

 private:
  struct Transfer;
  HttpSessionConfiguration configuration_;
  HttpRequest request_;
  HttpTaskDelegate& delegate_;
  std::atomic<bool> cancelled_{false};
  std::unique_ptr<Transfer> transfer_;
};

}  // namespace platform
