#include "DorvikCore/DictationLanguage.hpp"

#include <algorithm>

#include "DorvikCore/ModelCatalog.hpp"
#include "DorvikCore/WhisperLanguages.hpp"
#include "Platform/Text/LocaleNames.hpp"

namespace dorvik::DictationLanguage {

namespace {

// The first piece of `text` split at `separator`, empty pieces dropped; nothing when no
// piece is left.
std::optional<std::string_view> firstPiece(std::string_view text, char separator) {
  std::size_t begin = text.find_first_not_of(separator);
  if (begin == std::string_view::npos) return std::nullopt;
  return text.substr(begin, text.find(separator, begin) - begin);
}

bool contains(std::span<const std::string> list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The script and region subtags of a normalised identifier: "zh_Hant_TW" gives Hant and TW,
// "es_419" no script and 419; each empty when absent.
struct Subtags {
  std::string_view script, region;
};

Subtags subtags(std::string_view normalised) {
  std::vector<std::string_view> pieces;
  for (std::size_t begin = 0; begin < normalised.size();) {
    const std::size_t end = std::min(normalised.find('_', begin), normalised.size());
    if (end > begin) pieces.push_back(normalised.substr(begin, end - begin));
    begin = end + 1;
  }
  const auto letters = [](std::string_view piece, std::size_t size) {
    return piece.size() == size && std::all_of(piece.begin(), piece.end(), [](char c) {
             return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
           });
  };
  const auto digits = [](std::string_view piece, std::size_t size) {
    return piece.size() == size && std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  Subtags result;
  std::size_t next = 1;
  if (next < pieces.size() && letters(pieces[next], 4)) result.script = pieces[next++];
  if (next < pieces.size() && (letters(pieces[next], 2) || digits(pieces[next], 3))) result.region = pieces[next];
  return result;
}

template <std::size_t N>
std::vector<std::string> list(const std::array<std::string_view, N>& codes) {
  return {codes.begin(), codes.end()};
}

}  // namespace

std::string normalised(std::string_view identifier) {
  std::string result(firstPiece(identifier, '@').value_or(identifier));
  std::replace(result.begin(), result.end(), '-', '_');
  return result;
}

std::string languageCode(std::string_view identifier) {
  const std::string n = normalised(identifier);
  if (const auto code = firstPiece(n, '_')) return std::string(*code);
  return std::string(identifier);
}

std::string script(std::string_view identifier) { return std::string(subtags(normalised(identifier)).script); }

std::string displayName(std::string_view identifier, std::string_view display) {
  return platform::LocaleNames::displayName(normalised(identifier), display).value_or(std::string(identifier));
}

std::vector<std::string> appleOptions(std::span<const std::string> installed) {
  std::vector<std::string> result;
  result.reserve(installed.size());
  for (const auto& identifier : installed) result.push_back(normalised(identifier));
  std::sort(result.begin(), result.end());
  result.erase(std::unique(result.begin(), result.end()), result.end());
  return result;
}

std::vector<std::string> options(const std::optional<EngineChoice>& engine, std::span<const std::string> appleInstalled) {
  if (!engine) return {};
  if (engine->as<EngineChoice::Apple>()) return appleOptions(appleInstalled);
  if (const auto* w = engine->as<EngineChoice::Whisper>()) {
    if (!WhisperLanguages::isMultilingual(w->model)) return {"en"};
    return list(WhisperLanguages::codes);
  }
  if (engine->as<EngineChoice::Parakeet>()->model == ModelCatalog::parakeetV3().id) return list(parakeetV3);
  return {"en"};
}

std::optional<std::string> match(std::string_view wanted, std::span<const std::string> options) {
  const std::string n = normalised(wanted);
  if (contains(options, n)) return n;
  const std::string lang = languageCode(n);
  if (contains(options, lang)) return lang;

  std::vector<std::string> candidates;
  for (const auto& option : options)
    if (languageCode(option) == lang) candidates.push_back(option);
  if (candidates.empty()) return std::nullopt;
  std::sort(candidates.begin(), candidates.end());  // byte order of UTF-8 is code-point order

  // A wish that names a script ("zh-Hant-TW", "zh-Hant") stays in that script. The platform
  // lists its locales without scripts (zh_CN, zh_TW), so the wish's own region counts only
  // when the locale of that region is written in the wish's script (zh_TW is Traditional: a
  // Simplified wish for Taiwan is not served by it); otherwise the likely region of the
  // language in that script decides. Without a script the wish's region was tried as the
  // exact identifier already.
  const Subtags wish = subtags(n);
  if (!wish.script.empty() && !wish.region.empty()) {
    const std::string named = lang + "_" + std::string(wish.region);
    if (contains(candidates, named) && platform::LocaleNames::likelyScript(named) == wish.script) return named;
  }
  const std::string expanded = wish.script.empty() ? lang : lang + "_" + std::string(wish.script);
  if (const auto region = platform::LocaleNames::likelyRegion(expanded)) {
    const std::string likely = lang + "_" + *region;
    if (contains(candidates, likely)) return likely;
  }
  return candidates.front();
}

std::optional<std::string> resolve(const std::optional<std::string>& preferred,
                                   std::span<const std::string> systemLanguages, std::span<const std::string> options) {
  if (options.empty()) return std::nullopt;
  if (preferred) {
    if (auto found = match(*preferred, options)) return found;
  }
  for (const auto& language : systemLanguages) {
    if (auto found = match(language, options)) return found;
  }
  for (const std::string_view fallback : {"en_US", "en"}) {
    if (auto found = match(fallback, options)) return found;
  }
  return options.front();
}

std::string language(const EngineChoice& engine, const std::optional<std::string>& preferred,
                     std::span<const std::string> systemLanguages, std::span<const std::string> appleInstalled) {
  if (const auto* apple = engine.as<EngineChoice::Apple>()) return apple->locale;
  const auto choices = options(engine, appleInstalled);
  return resolve(preferred, systemLanguages, choices).value_or("en");
}

std::optional<std::string> pickerSelection(const std::optional<std::string>& preferred,
                                           std::span<const std::string> options) {
  if (preferred) {
    if (auto found = match(*preferred, options)) return found;
  }
  return preferred;
}

}  // namespace dorvik::DictationLanguage
