/*
 * Runs an operation with exponential backoff and sorts failures: isRetryable picks the download
 * and network errors worth another attempt, and isCancellation walks a chain of underlying errors
 * looking for a cancellation. withRetryVoid unwraps a RetryAfterHint and uses the server's delay,
 * capped at 30 seconds, when it exceeds the backoff. Pauses go through the given clock and token,
 * so a cancelled wait ends the loop with a CancellationError.
 */
#include "Quenvox/Shared/Download/RetryPolicy.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <set>

#include "Platform/Concurrency/CancellationError.hpp"
#include "Platform/Core/DomainError.hpp"
#include "Platform/Http/URLError.hpp"
#include "Quenvox/Shared/Download/DownloadError.hpp"

namespace quenvox::RetryPolicy {

namespace {

constexpr double hintCap = 30;

bool pause(const platform::Clock& clock, double seconds, const platform::CancellationToken& token) {
  // No pause for a negative or NaN one (a caller's backoff), at most what nanoseconds count.
  const auto nanoseconds = static_cast<std::int64_t>(seconds > 0 ? std::min(seconds * 1e9, 9.2e18) : 0.0);
  return clock.sleepFor(std::chrono::nanoseconds(nanoseconds), token);
}

std::string formatted(double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", seconds);
  return text;
}

}  // namespace

std::string RetryAfterHint::localizedDescription() const { return describeError(underlying_); }

void withRetryVoid(const std::string& label, int maxAttempts, double minBackoff, const AppLogger& logger,
                   const std::function<void(int attempt)>& operation, const platform::CancellationToken& token,
                   const platform::Clock& clock) {
  for (int attempt = 1;; ++attempt) {
    std::exception_ptr failure;
    std::optional<double> hint;
    try {
      operation(attempt);
      return;
    } catch (const RetryAfterHint& wrapped) {
      failure = wrapped.underlying();
      hint = wrapped.retryAfter();
    } catch (...) {
      failure = std::current_exception();
    }
    // maxAttempts of 1 or less throws on the first failure; callers see the unwrapped error, never
    // the hint.
    if (attempt >= maxAttempts || !isRetryable(failure)) std::rethrow_exception(failure);

    // minBackoff 2 gives 2, 4 and 8 seconds after attempts 1 to 3.
    const double backoff = minBackoff * std::pow(2.0, attempt - 1);
    const double hinted = hint ? std::min(*hint, hintCap) : 0.0;
    // The larger delay wins: a hint of 100 is capped to 30 and beats a backoff of 8; on a tie the
    // server note is not logged, since it needs backoff < hinted.
    const double delay = backoff <= hinted ? hinted : backoff;
    logger.warning("Download attempt " + std::to_string(attempt) + " for " + label + " failed: " +
                   describeError(failure) + ". Retrying in " + formatted(delay) + "s" +
                   (backoff < hinted ? " (server Retry-After)" : "") + ".");
    // A sleep the clock reports as not completed ends the loop with a CancellationError instead of
    // retrying.
    if (!pause(clock, delay, token)) throw platform::CancellationError();
  }
}

bool isRetryable(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const DownloadError& failure) {
    switch (failure.kind()) {
      case DownloadError::Kind::rateLimited:
      case DownloadError::Kind::stalled:
      // Rate limits, stalls and invalid artifacts are retryable outright; a download failure only
      // when its cause is an HTTP 5xx.
      case DownloadError::Kind::invalidArtifact: return true;
      case DownloadError::Kind::downloadFailed:
        try {
          // A download failure with no underlying error falls through to false.
          if (failure.underlying()) std::rethrow_exception(failure.underlying());
        } catch (const platform::DomainError& underlying) {
          return underlying.domain() == platform::ErrorDomain::http && underlying.code() >= 500 &&
                 underlying.code() <= 599;
        } catch (...) {
        }
        return false;
      default: return false;
    }
  } catch (const platform::DomainError& failure) {
    // Only URL-loading errors qualify; of those, timeouts, connection and host faults and
    // unavailable resources are retried.
    if (failure.domain() != platform::ErrorDomain::urlLoading) return false;
    using Code = platform::URLError::Code;
    switch (static_cast<Code>(failure.code())) {
      case Code::timedOut:
      case Code::cannotConnectToHost:
      case Code::cannotFindHost:
      case Code::networkConnectionLost:
      case Code::notConnectedToInternet:
      case Code::dnsLookupFailed:
      case Code::secureConnectionFailed:
      case Code::resourceUnavailable: return true;
      default: return false;
    }
  } catch (...) {
  }
  return false;
}

bool isCancellation(const std::exception_ptr& error) {
  // Addresses of the DomainErrors already seen, so a chain that loops back ends as not cancelled
  // instead of spinning.
  std::set<const void*> visited;
  std::exception_ptr current = error;
  while (current) {
    try {
      std::rethrow_exception(current);
    } catch (const platform::CancellationError&) {
      return true;
    } catch (const platform::DomainError& failure) {
      if (failure.domain() == platform::ErrorDomain::urlLoading &&
          failure.code() == static_cast<long>(platform::URLError::Code::cancelled)) {
        return true;
      }
      if (failure.domain() == platform::ErrorDomain::fileSystem &&
          failure.code() == platform::FileSystemErrorCode::userCancelled) {
        return true;
      }
      // A DomainError that is no cancellation is followed to its cause; an error of any other type
      // ends the walk as not cancelled.
      if (!visited.insert(&failure).second) return false;
      current = failure.underlying();
      continue;
    } catch (...) {
      return false;
    }
  }
  return false;
}

}  // namespace quenvox::RetryPolicy
