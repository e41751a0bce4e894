#pragma once

// The user's language settings: the languages the user prefers, in order, and the locale in
// which names are shown and lists sorted.

#include <string>
#include <vector>

namespace platform {

class SystemLocale {
 public:
  virtual ~SystemLocale() = default;

  // Locale identifiers in the user's order of preference, as the system writes them
  // ("de_CH", "en", "sr_RS@latin"); empty when the user has set none.
  virtual std::vector<std::string> preferredLanguages() const = 0;
  // The locale to show names in and sort by ("de_CH").
  virtual std::string current() const = 0;
};

}  // namespace platform
