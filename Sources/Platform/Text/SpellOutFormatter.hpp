#pragma once

// Whole numbers as words, after the rule-based spell-out rules of a locale ("en_US_POSIX":
// 42 gives "forty-two", 105 "one hundred five", -3 "minus three"). ICU stays inside the .cpp.
// A formatter is immutable once made and may be shared between threads.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class SpellOutFormatter {
 public:
  // Nothing when the locale has no spell-out rules.
  static std::optional<SpellOutFormatter> make(std::string_view locale);

  // The words of `number`; nothing when the rules give none.
  std::optional<std::string> format(std::int64_t number) const;

 private:
  struct Rules;
  explicit SpellOutFormatter(std::shared_ptr<const Rules> rules) : rules_(std::move(rules)) {}
  std::shared_ptr<const Rules> rules_;
};

}  // namespace platform
