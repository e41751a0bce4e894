#pragma once

// Explicit cancellation of long or waiting work: a source that cancels, and tokens the work
// checks. Built on std::stop_token, so a token also serves std::jthread and std::stop_callback
// (run a function when cancellation is requested).

#include <stop_token>
#include <utility>

namespace platform {

class CancellationToken {
 public:
  // A token that is never cancelled.
  CancellationToken() = default;
  explicit CancellationToken(std::stop_token token) : token_(std::move(token)) {}

  bool isCancelled() const { return token_.stop_requested(); }
  // Throws CancellationError once cancellation was requested.
  void throwIfCancelled() const;

  const std::stop_token& stopToken() const { return token_; }

 private:
  std::stop_token token_;
};

class CancellationSource {
 public:
  CancellationToken token() const { return CancellationToken(source_.get_token()); }
  // Requests cancellation of every token of this source; later calls do nothing. Any thread.
  void cancel() { source_.request_stop(); }
  bool isCancelled() const { return source_.stop_requested(); }

 private:
  std::stop_source source_;
};

}  // namespace platform
