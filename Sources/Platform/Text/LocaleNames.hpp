#pragma once

// Locale data over ICU: the names of languages and locales, and the likely region and script
// of a language or locale. Identifiers are ICU's underscore form ("en_US", "zh_Hans_CN",
// "haw"). ICU stays inside the .cpp.

#include <optional>
#include <string>
#include <string_view>

namespace platform::LocaleNames {

// The standard name of a locale identifier in the display locale ("en_US" in "en" reads
// "English (United States)"); nothing when the locale data has no name for one of its parts
// ("xx", "en_QQ"). An empty display locale means the process's default locale.
std::optional<std::string> displayName(std::string_view identifier, std::string_view displayLocale);

// The region a language is most likely written in, after the likely-subtags data: "en" gives
// "US", "pt" "BR", "zh" "CN"; nothing when the data knows no region for it.
std::optional<std::string> likelyRegion(std::string_view language);

// The script a language or locale is most likely written in: its own script subtag when it
// names one, else the likely-subtags data's ("zh_TW" gives "Hant", "zh_CN" "Hans", "sr_RS"
// "Cyrl"); nothing when the data knows none.
std::optional<std::string> likelyScript(std::string_view identifier);

}  // namespace platform::LocaleNames
