/*
 * Formats a time point through an ICU date-time formatter and returns the formatter's text as
 * UTF-8.
 */
#include "Platform/Text/DateText.hpp"

#include <memory>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace platform::DateText {

std::string abbreviated(std::chrono::system_clock::time_point time, std::string_view locale) {
  const icu::Locale where = locale.empty() ? icu::Locale::getDefault() : icu::Locale(std::string(locale).c_str());
  const std::unique_ptr<icu::DateFormat> format(
      icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, where));
  // When ICU cannot make a formatter for the locale, the result is the empty string.
  if (!format) return {};
  // ICU's UDate counts milliseconds since the Unix epoch, so the time point is truncated to whole
  // milliseconds first.
  const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  icu::UnicodeString text;
  format->format(static_cast<UDate>(milliseconds), text);
  std::string utf8;
  text.toUTF8String(utf8);
  return utf8;
}

}  // namespace platform::DateText
