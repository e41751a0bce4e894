#include "Platform/Text/LocaleNames.hpp"

#include <memory>

#include <unicode/locdspnm.h>
#include <unicode/locid.h>

namespace platform::LocaleNames {

namespace {

icu::Locale makeLocale(std::string_view identifier) {
  return icu::Locale(std::string(identifier).c_str());
}

// Display-name data is loaded per display locale; each thread keeps the last one it used,
// since callers name many languages in one display locale in a row.
const icu::LocaleDisplayNames* namesIn(std::string_view displayLocale) {
  // The root locale names nothing, so the empty display locale stands for the default one.
  struct Cached {
    std::string locale;
    std::unique_ptr<icu::LocaleDisplayNames> names;
  };
  thread_local Cached cached;
  if (!cached.names || cached.locale != displayLocale) {
    // Without substitution a part the data cannot name makes the whole name missing,
    // instead of a name made up from the raw code.
    UDisplayContext contexts[] = {UDISPCTX_STANDARD_NAMES, UDISPCTX_NO_SUBSTITUTE};
    const icu::Locale locale = displayLocale.empty() ? icu::Locale::getDefault() : makeLocale(displayLocale);
    cached.names.reset(icu::LocaleDisplayNames::createInstance(locale, contexts, 2));
    cached.locale = std::string(displayLocale);
  }
  return cached.names.get();
}

}  // namespace

std::optional<std::string> displayName(std::string_view identifier, std::string_view displayLocale) {
  const icu::LocaleDisplayNames* names = namesIn(displayLocale);
  if (!names || identifier.empty()) return std::nullopt;
  icu::UnicodeString name;
  names->localeDisplayName(std::string(identifier).c_str(), name);
  if (name.isBogus() || name.isEmpty()) return std::nullopt;
  std::string out;
  name.toUTF8String(out);
  return out;
}

namespace {

// The identifier with its likely subtags added ("zh_TW" becomes zh_Hant_TW); nothing for text
// that names no language (ICU reads "@@" or "und" as the root).
std::optional<icu::Locale> maximized(std::string_view identifier) {
  icu::Locale locale = makeLocale(identifier);
  if (locale.isBogus() || std::string_view(locale.getLanguage()).empty()) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  locale.addLikelySubtags(status);
  if (U_FAILURE(status) || locale.isBogus()) return std::nullopt;
  return locale;
}

std::optional<std::string> nonEmpty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

std::optional<std::string> likelyRegion(std::string_view language) {
  const auto locale = maximized(language);
  return locale ? nonEmpty(locale->getCountry()) : std::nullopt;
}

std::optional<std::string> likelyScript(std::string_view identifier) {
  const auto locale = maximized(identifier);
  return locale ? nonEmpty(locale->getScript()) : std::nullopt;
}

}  // namespace platform::LocaleNames
