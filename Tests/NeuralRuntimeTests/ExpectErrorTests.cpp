#include "Support/ExpectError.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using testing::HasSubstr;
using testsupport::caughtError;
using testsupport::expectError;

const auto whatText = [](const std::exception& error) { return std::string(error.what()); };

// What a helper call did to the test around it: the failures it reported, and whether it ended
// the test (gtest ends one on an AssertionException) rather than handing its caller nothing.
struct HelperOutcome {
  std::vector<testing::TestPartResult> failures;
  bool stopped = false;
};

HelperOutcome runHelper(void (*check)()) {
  HelperOutcome outcome;
  testing::TestPartResultArray failures;
  {
    const testing::ScopedFakeTestPartResultReporter reporter(
        testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    try {
      check();
    } catch (const testing::AssertionException&) {
      outcome.stopped = true;
    }
  }
  for (int i = 0; i < failures.size(); ++i) outcome.failures.push_back(failures.GetTestPartResult(i));
  return outcome;
}

TEST(ExpectError, AnErrorThatDoesNotComeEndsTheTestAtTheCallersLine) {
  // Each check sits on the line of its row, where the failure must point.
  struct Row {
    int line;
    void (*check)();
    const char* message;
  };
  const Row rows[] = {
      {__LINE__, [] { expectError<std::runtime_error>([] {}); }, "the call returned"},
      {__LINE__, [] { expectError<std::runtime_error>([] {}, whatText); }, "the call returned"},
      {__LINE__, [] { expectError<std::range_error>([] { throw std::logic_error("bad index"); }); }, "bad index"},
      {__LINE__, [] { expectError<std::range_error>([] { throw 7; }); }, "non-standard exception"},
      // Where returning is fine, another error still is not.
      {__LINE__, [] { caughtError<std::range_error>([] { throw std::logic_error("bad index"); }); }, "bad index"},
  };
  for (const auto& row : rows) {
    const auto outcome = runHelper(row.check);
    EXPECT_TRUE(outcome.stopped) << "row at line " << row.line;
    ASSERT_EQ(outcome.failures.size(), 1u) << "row at line " << row.line;
    const auto& failure = outcome.failures[0];
    EXPECT_TRUE(failure.fatally_failed()) << row.message;
    EXPECT_THAT(failure.message(), HasSubstr(row.message));
    EXPECT_THAT(failure.file_name(), HasSubstr("ExpectErrorTests.cpp"));
    EXPECT_EQ(failure.line_number(), row.line);
  }
}

TEST(ExpectError, TheExpectedErrorOrAReturnWhereThatIsFineIsNoFailure) {
  const auto outcome = runHelper([] {
    EXPECT_STREQ(expectError<std::logic_error>([] { throw std::invalid_argument("empty"); })->what(), "empty");
    EXPECT_EQ(expectError<std::runtime_error>([] { throw std::range_error("far"); }, whatText), "far");
    EXPECT_EQ(caughtError<std::range_error>([] {}), std::nullopt);
  });
  EXPECT_FALSE(outcome.stopped);
  EXPECT_TRUE(outcome.failures.empty());
}

}  // namespace
