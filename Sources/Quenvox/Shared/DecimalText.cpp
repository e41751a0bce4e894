#include "Quenvox/Shared/DecimalText.hpp"

#include <charconv>

#include <fmt/format.h>

namespace quenvox {

namespace {
template <class Number>
std::string withFraction(Number value) {
  std::string text = fmt::format("{}", value);
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";  // not for inf or nan
  return text;
}
}  // namespace

std::string decimalText(double value) { return withFraction(value); }
std::string decimalText(float value) { return withFraction(value); }

std::optional<std::int64_t> parseDecimalInteger(std::string_view text) {
  std::string_view number = text;
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  const std::string_view digits = !number.empty() && number.front() == '-' ? number.substr(1) : number;
  if (digits.empty()) return std::nullopt;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

}  // namespace quenvox
