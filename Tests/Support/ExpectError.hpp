#pragma once

// One way for tests to say "this call fails with that error":
//
//   const auto error = expectError<DownloadError>([&] { hub.download(repo); });
//   EXPECT_EQ(error->code(), DownloadError::Code::networkDisabled);
//
// A call that returns, or throws something else, is a fatal failure at the caller's line that
// also ends the running test, so a caller never goes on to read an error that did not come.
// Either helper can hand back one property of the error for comparing; where returning is a fine
// outcome too, caughtError gives nothing for it instead of a failure:
//
//   EXPECT_EQ(expectError<AudioStreamError>([&] { stream.write(chunk); }, &AudioStreamError::kind),
//             AudioStreamError::Kind::invalidChunk);
//   EXPECT_EQ(caughtError<ModelDownloadError>([&] { install(entry); }), std::nullopt);

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <type_traits>
#include <typeinfo>

namespace testsupport {

namespace detail {

// Records a fatal failure at `where` and ends the running test. gtest takes an
// AssertionException as a failure already reported, so the test fails once and the next one runs.
[[noreturn]] inline void stopTest(std::source_location where, const std::string& message) {
  const auto file = where.file_name();
  const auto line = static_cast<int>(where.line());
  [&] { GTEST_FAIL_AT(file, line) << message; }();
  throw ::testing::AssertionException(
      ::testing::TestPartResult(::testing::TestPartResult::kFatalFailure, file, line, message.c_str()));
}

// Runs `call`. A thrown E goes through `take`, whose result comes back; a call that returns
// gives nothing, or stops the test when `mustThrow`; anything else thrown stops the test.
template <class E, class F, class Take>
auto caught(F&& call, Take take, bool mustThrow, std::source_location where)
    -> std::optional<std::decay_t<std::invoke_result_t<Take, const E&>>> {
  try {
    std::forward<F>(call)();
  } catch (const E& error) {
    return std::invoke(take, error);
  } catch (const std::exception& other) {
    stopTest(where, std::string("expected ") + typeid(E).name() + ", caught " + typeid(other).name() + ": " +
                        other.what());
  } catch (...) {
    stopTest(where, std::string("expected ") + typeid(E).name() + ", caught a non-standard exception");
  }
  if (mustThrow) stopTest(where, std::string("expected ") + typeid(E).name() + ", the call returned");
  return std::nullopt;
}

inline constexpr auto copy = [](const auto& error) { return error; };

}  // namespace detail

// The error of type E that `call` throws, never nothing: a call that returns stops the test.
template <class E, class F>
std::optional<E> expectError(F&& call, std::source_location where = std::source_location::current()) {
  return detail::caught<E>(std::forward<F>(call), detail::copy, true, where);
}

// The same, handing back `project(error)`: a member function such as &DownloadError::kind, or
// any callable taking the error (E may then be an abstract base such as platform::Error).
template <class E, class F, class Projection>
auto expectError(F&& call, Projection project, std::source_location where = std::source_location::current()) {
  return detail::caught<E>(std::forward<F>(call), project, true, where);
}

// The error of type E that `call` throws, or nothing when it returns.
template <class E, class F>
std::optional<E> caughtError(F&& call, std::source_location where = std::source_location::current()) {
  return detail::caught<E>(std::forward<F>(call), detail::copy, false, where);
}

template <class E, class F, class Projection>
auto caughtError(F&& call, Projection project, std::source_location where = std::source_location::current()) {
  return detail::caught<E>(std::forward<F>(call), project, false, where);
}

}  // namespace testsupport
