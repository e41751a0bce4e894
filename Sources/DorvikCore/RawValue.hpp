#pragma once

// Enumerations stored and exchanged as text. Each such enumeration specialises
// `RawValueTable` with its cases and their texts in declaration order; the three functions
// below serve every one of them.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace dorvik {

// Specialise with `static constexpr std::array<std::pair<E, std::string_view>, N> entries`.
template <class E>
struct RawValueTable;

// The stored text of a case.
template <class E>
constexpr std::string_view rawValue(E value) {
  for (const auto& [c, raw] : RawValueTable<E>::entries) {
    if (c == value) return raw;
  }
  return {};
}

// The case whose stored text is exactly `raw` (case-sensitive), or nothing.
template <class E>
constexpr std::optional<E> fromRawValue(std::string_view raw) {
  for (const auto& [c, text] : RawValueTable<E>::entries) {
    if (text == raw) return c;
  }
  return std::nullopt;
}

// Every case, in declaration order.
template <class E>
constexpr auto allCases() {
  constexpr auto& entries = RawValueTable<E>::entries;
  std::array<E, entries.size()> cases{};
  for (std::size_t i = 0; i < entries.size(); ++i) cases[i] = entries[i].first;
  return cases;
}

}  // namespace dorvik
