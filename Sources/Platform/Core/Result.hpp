#pragma once

// Either a value or the error status that took its place: the answer of a platform query that
// reports failure as a status rather than by throwing.

#include <optional>
#include <utility>
#include <variant>

namespace platform {

template <class T, class E>
class Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit on purpose
  static Result failure(E error) { return Result(std::in_place_index<1>, std::move(error)); }

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // The value; throws std::bad_variant_access on a failure.
  const T& value() const { return std::get<0>(state_); }
  // The error; throws std::bad_variant_access on a success.
  const E& error() const { return std::get<1>(state_); }

  // The value, or nothing on a failure.
  std::optional<T> optional() const { return ok() ? std::optional<T>(value()) : std::nullopt; }

 private:
  template <std::size_t I, class A>
  Result(std::in_place_index_t<I> index, A&& a) : state_(index, std::forward<A>(a)) {}

  std::variant<T, E> state_;
};

}  // namespace platform
