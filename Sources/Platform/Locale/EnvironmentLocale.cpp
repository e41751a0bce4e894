#include "Platform/Locale/EnvironmentLocale.hpp"

#include <algorithm>
#include <string_view>

namespace platform {

namespace {

// "de_DE.UTF-8@euro" → "de_DE@euro"; nothing for entries that name no language.
std::string identifier(std::string_view entry) {
  std::string id(entry);
  const auto at = id.find('@');
  const auto dot = id.find('.');
  if (dot != std::string::npos && (at == std::string::npos || dot < at)) {
    id.erase(dot, at == std::string::npos ? std::string::npos : at - dot);
  }
  // "C" and "POSIX" are the untranslated locale, and a path names a locale file, not a language.
  if (id.empty() || id == "C" || id == "POSIX" || id.find('/') != std::string::npos) return {};
  return id;
}

}  // namespace

std::vector<std::string> EnvironmentLocale::preferredLanguages() const {
  std::vector<std::string> languages;
  const auto add = [&](std::string_view entry) {
    std::string id = identifier(entry);
    if (!id.empty() && std::find(languages.begin(), languages.end(), id) == languages.end())
      languages.push_back(std::move(id));
  };
  if (const auto list = env_("LANGUAGE")) {
    for (const auto entry : colonSeparated(*list)) add(entry);
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const auto value = env_(name); value && !value->empty()) {
      add(*value);
      break;
    }
  }
  return languages;
}

std::string EnvironmentLocale::current() const {
  auto languages = preferredLanguages();
  return languages.empty() ? std::string("en") : std::move(languages.front());
}

}  // namespace platform
