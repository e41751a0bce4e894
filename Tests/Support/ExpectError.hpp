#pragma once

// One way for tests to say "this call fails with that error":
//
//   const auto error = expectError<DownloadError>([&] { hub.download(repo); });
//   ASSERT_TRUE(error);
//   EXPECT_EQ(error->code(), DownloadError::Code::networkDisabled);
//
// A call that returns, or throws something else, is a test failure at the caller's line.

#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <source_location>
#include <string>
#include <typeinfo>

namespace testsupport {

template <class E, class F>
std::optional<E> expectError(F&& call, std::source_location where = std::source_location::current()) {
  try {
    std::forward<F>(call)();
  } catch (const E& error) {
    return error;
  } catch (const std::exception& other) {
    ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
        << "expected " << typeid(E).name() << ", caught " << typeid(other).name() << ": " << other.what();
    return std::nullopt;
  } catch (...) {
    ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
        << "expected " << typeid(E).name() << ", caught a non-standard exception";
    return std::nullopt;
  }
  ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
      << "expected " << typeid(E).name() << ", the call returned";
  return std::nullopt;
}

}  // namespace testsupport
