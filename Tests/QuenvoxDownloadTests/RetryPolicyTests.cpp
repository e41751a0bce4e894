/*
 * Tests RetryPolicy's retry loop and its two classification helpers, using a manual clock and a
 * captured log. The fixture records each pause the policy asks the clock for and each warning it
 * logs. Each loop test runs an operation that throws in a scripted way, then checks how many
 * attempts ran, how long each pause was and what was logged. The operation receives the attempt
 * number, starting at 1. isRetryable and isCancellation are checked directly on exception
 * pointers, with no loop.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "Platform/Concurrency/CancellationError.hpp"
#include "Platform/Core/DomainError.hpp"
#include "Platform/Http/URLError.hpp"
#include "Quenvox/Shared/Download/DownloadError.hpp"
#include "Quenvox/Shared/Download/RetryPolicy.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "Support/ManualClock.hpp"

namespace quenvox {
namespace {

using platform::URLError;

// Each test gets its own log capture, logger and clock, so pauses and warnings never carry over
// from one test to the next. The clock is built in its advancesTime sleeping mode.
class RetryPolicyTest : public ::testing::Test {
 protected:
  // The pauses asked for so far, in seconds.
  std::vector<double> pauses() const {
    std::vector<double> seconds;
    // Converts each recorded duration to seconds as a double, so tests can compare against literal
    // lists such as {1.0, 2.0, 4.0}.
    for (const auto pause : clock.pauses()) seconds.push_back(std::chrono::duration<double>(pause).count());
    return seconds;
  }

  std::vector<std::string> warnings() const {
    std::vector<std::string> lines;
    for (const auto& entry : log->systemLog()) {
      // Keeps warning-level entries only, because the retry messages are logged at that level and
      // entries at other levels must not change the counts.
      if (entry.level == AppLogger::Level::warning) lines.push_back(entry.message);
    }
    return lines;
  }

  testsupport::ScopedLogCapture log;
  AppLogger logger{"DownloadUtils"};
  testsupport::ManualClock clock{testsupport::ManualClock::Sleeping::advancesTime};
};

// Wraps an HTTP-domain error whose code is the status inside downloadFailed. The classification
// test relies on this: 500 and 503 are retryable, 404 is not.
std::exception_ptr httpFailure(int status) {
  return std::make_exception_ptr(DownloadError::downloadFailed(
      "f", std::make_exception_ptr(platform::DomainError(std::string(platform::ErrorDomain::http), status))));
}

TEST_F(RetryPolicyTest, BacksOffDoublingAndThrowsTheLastFailure) {
  int calls = 0;
  // With 4 attempts and a 1.0 s base, attempts 1 to 3 each fail and are followed by a doubling
  // pause: 1, 2, then 4 s. The 4th failure gets no pause and reaches the caller as the URLError
  // itself.
  EXPECT_THROW(RetryPolicy::withRetryVoid(
                   "model.bin", 4, 1.0, logger,
                   [&](int attempt) {
                     EXPECT_EQ(attempt, ++calls);
                     throw URLError(URLError::Code::timedOut);
                   },
                   {}, clock),
               URLError);
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(pauses(), (std::vector<double>{1.0, 2.0, 4.0}));
  const auto lines = warnings();
  ASSERT_EQ(lines.size(), 3u);
  // A warning holds the attempt number, the file name, the error's localized description and the
  // delay with one decimal place.
  EXPECT_EQ(lines[0], "Download attempt 1 for model.bin failed: " +
                          URLError(URLError::Code::timedOut).localizedDescription() + ". Retrying in 1.0s.");
}

TEST_F(RetryPolicyTest, ServerHintsWinWhenLongerAndAreCapped) {
  struct Case {
    double hint;
    int failingAttempts;
    double expectedLastPause;
    bool suffix;
  };
  // The clock and log are shared by all cases, so back() always reads the newest entry. Case
  // {10,1}: a 10 s hint beats the 1 s backoff. {120,1}: the hint is capped at 30 s. {0.5,2}: the
  // second failure's 2 s backoff beats a 0.5 s hint. {2.0,2}: a hint equal to the backoff does not
  // count as the server's, so there is no suffix.
  for (const auto& testCase : std::vector<Case>{{10, 1, 10.0, true}, {120, 1, 30.0, true}, {0.5, 2, 2.0, false},
                                                {2.0, 2, 2.0, false}}) {
    int attempts = 0;
    const auto result = RetryPolicy::withRetry<int>(
        "f", 4, 1.0, logger,
        [&](int attempt) {
          if (++attempts <= testCase.failingAttempts) {
            const auto failure = DownloadError::rateLimited(429, "x");
            // Only the last failing attempt carries the hint, so any earlier failure is a plain
            // rate limit that takes the normal backoff.
            if (attempt == testCase.failingAttempts) {
              throw RetryPolicy::RetryAfterHint(std::make_exception_ptr(failure), testCase.hint);
            }
            throw failure;
          }
          return 7;
        },
        {}, clock);
    EXPECT_EQ(result, 7);
    ASSERT_FALSE(pauses().empty());
    EXPECT_EQ(pauses().back(), testCase.expectedLastPause);
    EXPECT_EQ(warnings().back().ends_with("s (server Retry-After)."), testCase.suffix) << warnings().back();
  }
}

TEST_F(RetryPolicyTest, NonRetryableFailuresAndTheLastAttemptAreNotRetried) {
  int calls = 0;
  EXPECT_THROW(RetryPolicy::withRetryVoid(
                   "f", 4, 1.0, logger,
                   [&](int) {
                     ++calls;
                     std::rethrow_exception(httpFailure(404));
                   },
                   {}, clock),
               DownloadError);
  // A 404 is not retryable, so the first failure is rethrown at once, with no pause and no
  // warning.
  EXPECT_EQ(calls, 1);
  // The rate limit itself reaches the caller, never the hint.
  EXPECT_EQ(testsupport::expectError<DownloadError>(
                [&] {
                  // With one attempt and no clock argument, nothing is retried. The hint wrapper
                  // is removed, and the inner rateLimited error is what the caller catches.
                  RetryPolicy::withRetryVoid("f", 1, 1.0, logger, [](int) {
                    throw RetryPolicy::RetryAfterHint(std::make_exception_ptr(DownloadError::rateLimited(503, "m")), 5);
                  });
                },
                &DownloadError::kind),
            DownloadError::Kind::rateLimited);
  // These checks read the fixture's clock and log, so they confirm that the 404 case above neither
  // paused nor warned.
  EXPECT_TRUE(pauses().empty());
  EXPECT_TRUE(warnings().empty());
}

// A stall is retryable, so the loop asks for one pause. The token is already cancelled, so that
// pause ends in CancellationError instead of a second attempt, even though the clock still records
// it.
TEST_F(RetryPolicyTest, ACancelledPauseEndsWithTheCancellation) {
  platform::CancellationSource source;
  source.cancel();
  EXPECT_THROW(RetryPolicy::withRetryVoid(
                   "f", 4, 1.0, logger, [](int) { throw DownloadError::stalled("f", 120); }, source.token(), clock),
               platform::CancellationError);
  EXPECT_EQ(pauses().size(), 1u);
}

// Uses the default clock, not a manual one. The second attempt must still run after a NaN or a
// negative backoff, and the loop must return normally.
TEST(RetryPauseTest, ANegativeOrNaNBackoffOnTheSystemClockPausesNotAtAll) {
  testsupport::ScopedLogCapture log;
  const AppLogger logger{"DownloadUtils"};
  for (const double backoff : {std::numeric_limits<double>::quiet_NaN(), -1.0}) {
    int calls = 0;
    RetryPolicy::withRetryVoid("f", 2, backoff, logger, [&](int) {
      if (++calls == 1) throw URLError(URLError::Code::timedOut);
    });
    EXPECT_EQ(calls, 2) << backoff;
  }
}

TEST(RetryClassificationTest, RetryableFailures) {
  // The hint wrapper is itself classified as not retryable; the loop unwraps it before acting. A
  // plain std::runtime_error is not retryable either.
  const std::vector<std::pair<std::exception_ptr, bool>> cases{
      {std::make_exception_ptr(URLError(URLError::Code::timedOut)), true},
      {std::make_exception_ptr(URLError(URLError::Code::networkConnectionLost)), true},
      {std::make_exception_ptr(URLError(URLError::Code::cannotConnectToHost)), true},
      {std::make_exception_ptr(URLError(URLError::Code::cancelled)), false},
      {std::make_exception_ptr(URLError(URLError::Code::badURL)), false},
      {std::make_exception_ptr(DownloadError::rateLimited(429, "")), true},
      {std::make_exception_ptr(DownloadError::stalled("f", 1)), true},
      {std::make_exception_ptr(DownloadError::invalidArtifact("f", "empty file")), true},
      {httpFailure(503), true},
      {httpFailure(500), true},
      {httpFailure(404), false},
      {std::make_exception_ptr(DownloadError::modelNotFound("f")), false},
      {std::make_exception_ptr(DownloadError::networkDisabled("x")), false},
      {std::make_exception_ptr(DownloadError::invalidResponse()), false},
      {std::make_exception_ptr(RetryPolicy::RetryAfterHint(httpFailure(503), 1)), false},
      {std::make_exception_ptr(std::runtime_error("disk")), false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The index in the message identifies which row of the table failed.
    EXPECT_EQ(RetryPolicy::isRetryable(cases[i].first), cases[i].second) << "case " << i;
  }
}

TEST(RetryClassificationTest, CancellationAnywhereInTheChain) {
  using platform::DomainError;
  const auto cancelledRequest = std::make_exception_ptr(URLError(URLError::Code::cancelled));
  // The cancelled request sits two DomainError levels down, so isCancellation has to follow the
  // chain of underlying errors.
  const auto twoDown = std::make_exception_ptr(
      DomainError("Outer", 1, "", std::make_exception_ptr(DomainError("Middle", 2, "", cancelledRequest))));
  EXPECT_TRUE(RetryPolicy::isCancellation(twoDown));
  EXPECT_TRUE(RetryPolicy::isCancellation(std::make_exception_ptr(platform::CancellationError())));
  // A file-system userCancelled error also counts as a cancellation.
  EXPECT_TRUE(RetryPolicy::isCancellation(std::make_exception_ptr(
      DomainError(std::string(platform::ErrorDomain::fileSystem), platform::FileSystemErrorCode::userCancelled))));
  EXPECT_FALSE(RetryPolicy::isCancellation(std::make_exception_ptr(URLError(URLError::Code::timedOut))));
  EXPECT_FALSE(RetryPolicy::isCancellation(std::make_exception_ptr(DownloadError::invalidResponse())));
}

}  // namespace
}  // namespace quenvox
