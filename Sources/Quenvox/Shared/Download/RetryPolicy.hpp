#pragma once

// The package's one rule for transient network failures: run an operation up to a number of
// attempts with exponential backoff, honour a server's Retry-After hint within a cap, warn once
// per retry, and classify failures as worth another try or as a cancellation.

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "Platform/Concurrency/CancellationToken.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Core/Error.hpp"
#include "Quenvox/Shared/AppLogger.hpp"

namespace quenvox::RetryPolicy {

// A failure together with the pause the server asked for. Thrown from inside an operation;
// never leaves withRetry.
class RetryAfterHint : public platform::Error {
 public:
  RetryAfterHint(std::exception_ptr underlying, double retryAfter)
      : underlying_(std::move(underlying)), retryAfter_(retryAfter) {}
  const std::exception_ptr& underlying() const { return underlying_; }
  double retryAfter() const { return retryAfter_; }
  std::string localizedDescription() const override;

 private:
  std::exception_ptr underlying_;
  double retryAfter_;
};

// Runs `operation(attempt)` for attempt 1, 2, ... up to `maxAttempts` until one returns. A
// retryable failure before the last attempt is followed by a warning and a pause on `clock` of
// minBackoff × 2^(attempt−1) seconds, or the server's hint (capped at 30 s) when longer.
// Throws the last failure (never the hint), or platform::CancellationError when the token is
// cancelled during a pause.
void withRetryVoid(const std::string& label, int maxAttempts, double minBackoff, const AppLogger& logger,
                   const std::function<void(int attempt)>& operation, const platform::CancellationToken& token = {},
                   const platform::Clock& clock = *platform::SystemClock::shared());

template <class Result>
Result withRetry(const std::string& label, int maxAttempts, double minBackoff, const AppLogger& logger,
                 const std::function<Result(int attempt)>& operation, const platform::CancellationToken& token = {},
                 const platform::Clock& clock = *platform::SystemClock::shared()) {
  std::optional<Result> result;
  withRetryVoid(label, maxAttempts, minBackoff, logger, [&](int attempt) { result.emplace(operation(attempt)); },
                token, clock);
  return std::move(*result);
}

// Transient URL-loading failures, rate limits, stalls, invalid artefacts and HTTP 5xx.
bool isRetryable(const std::exception_ptr& error);
// The runtime's cancellation, or a cancelled request or user cancellation anywhere in the
// chain of underlying failures.
bool isCancellation(const std::exception_ptr& error);

}  // namespace quenvox::RetryPolicy
