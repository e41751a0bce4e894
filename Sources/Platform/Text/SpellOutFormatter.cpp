#include "Platform/Text/SpellOutFormatter.hpp"

#include <unicode/locid.h>
#include <unicode/rbnf.h>
#include <unicode/unistr.h>

#include <mutex>

namespace platform {

// ICU formats whole numbers with rule sets it walks through mutable state, so one formatter
// serves one call at a time.
struct SpellOutFormatter::Rules {
  std::unique_ptr<icu::RuleBasedNumberFormat> format;
  mutable std::mutex lock;
};

std::optional<SpellOutFormatter> SpellOutFormatter::make(std::string_view locale) {
  UErrorCode status = U_ZERO_ERROR;
  auto rules = std::make_shared<Rules>();
  rules->format = std::make_unique<icu::RuleBasedNumberFormat>(
      icu::URBNF_SPELLOUT, icu::Locale(std::string(locale).c_str()), status);
  if (U_FAILURE(status)) return std::nullopt;
  rules->format->setMaximumFractionDigits(0);
  rules->format->setRoundingMode(icu::NumberFormat::kRoundDown);
  return SpellOutFormatter(std::move(rules));
}

std::optional<std::string> SpellOutFormatter::format(std::int64_t number) const {
  icu::UnicodeString words;
  {
    std::lock_guard guard(rules_->lock);
    rules_->format->format(static_cast<int64_t>(number), words);
  }
  if (words.isEmpty()) return std::nullopt;
  std::string out;
  words.toUTF8String(out);
  return out;
}

}  // namespace platform
