#include "Quenvox/Shared/Download/ContentRange.hpp"

#include <cstdint>

#include "Quenvox/Shared/DecimalText.hpp"

namespace quenvox {

namespace {

// A run of ASCII digits as a non-negative 64-bit number; nothing when empty, not all digits
// or too large. Header fields carry no sign.
std::optional<std::int64_t> decimal(std::string_view text) {
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  return parseDecimalInteger(text);
}

}  // namespace

std::optional<ContentRange> ContentRange::parse(std::string_view value) {
  if (!value.starts_with("bytes ")) return std::nullopt;
  value.remove_prefix(6);
  const auto dash = value.find('-');
  const auto slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
  const auto first = decimal(value.substr(0, dash));
  const auto last = decimal(value.substr(dash + 1, slash - dash - 1));
  const std::string_view totalText = value.substr(slash + 1);
  const auto total = totalText == "*" ? std::nullopt : decimal(totalText);
  if (!first || !last || *last < *first || (totalText != "*" && (!total || *last >= *total))) return std::nullopt;
  // The byte after the range, and so its length, must count in 64 bits (with a total it does).
  if (*last == INT64_MAX) return std::nullopt;
  return ContentRange{*first, *last, total};
}

std::optional<std::int64_t> ContentRange::announcedTotal(std::string_view value) {
  while (!value.empty() && value.back() == '/') value.remove_suffix(1);
  const auto slash = value.rfind('/');
  return decimal(slash == std::string_view::npos ? value : value.substr(slash + 1));
}

}  // namespace quenvox
