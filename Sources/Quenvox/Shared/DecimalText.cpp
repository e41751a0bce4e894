#include "Quenvox/Shared/DecimalText.hpp"

#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <string>

#include <fmt/format.h>

namespace quenvox {

namespace {

// The C locale, whatever locale the process runs in, so that "1.5" means one and a half
// under a locale whose decimal separator is a comma.
locale_t cLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

template <class Float>
std::string shortestWithFraction(Float value) {
  std::string text = fmt::format("{}", value);
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";  // not for inf or nan
  return text;
}

}  // namespace

std::string decimalText(double value) { return shortestWithFraction(value); }
std::string decimalText(float value) { return shortestWithFraction(value); }

std::optional<std::int64_t> parseDecimalInteger(std::string_view text) {
  // One sign at most: from_chars takes a "-" but no "+", so a "+" is dropped first, and only
  // when digits follow it.
  const bool plus = text.starts_with('+');
  const std::string_view number = plus ? text.substr(1) : text;
  const std::string_view digits = !plus && number.starts_with('-') ? number.substr(1) : number;
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

std::optional<float> parseDecimalFloat(std::string_view text) {
  if (text.empty()) return std::nullopt;
  switch (text.front()) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
      return std::nullopt;
    default:
      break;
  }
  const std::string terminated(text);  // strtof reads up to a NUL; an embedded one is left over
  char* end = nullptr;
  const float parsed = strtof_l(terminated.c_str(), &end, cLocale());
  if (end != terminated.c_str() + terminated.size()) return std::nullopt;
  return parsed;
}

}  // namespace quenvox
