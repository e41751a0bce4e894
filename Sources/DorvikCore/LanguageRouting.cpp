/*
 * Picks the dictation engine for a language by walking EngineResolver's try order and asking one
 * matcher per engine kind; the first kind that yields a choice wins. The platform matcher maps the
 * language to an installed locale, taking the user's system languages into account. The Whisper
 * and Parakeet matchers walk a candidate list with the preferred model first and skip any model
 * absent from the inventory. Nothing is kept between calls.
 */
#include "DorvikCore/LanguageRouting.hpp"

#include <algorithm>
#include <vector>

#include "DorvikCore/DictationLanguage.hpp"
#include "DorvikCore/EngineResolver.hpp"
#include "DorvikCore/ModelCatalog.hpp"
#include "DorvikCore/WhisperLanguages.hpp"
#include "DorvikCore/WhisperModels.hpp"

namespace dorvik::LanguageRouting {

namespace {

// A linear search that works for any list whose elements compare equal to a string_view.
template <class List>
bool contains(const List& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The preferred model (when given) followed by the others in the program's order.
template <class Others>
std::vector<std::string> candidates(const std::optional<std::string>& preferred, const Others& others) {
  // The preferred model may appear again among the others: preferred "b" with others {"a", "b"}
  // gives {"b", "a", "b"}. The repeat is only reached after "b" already failed, so it fails the
  // same way and changes no result.
  std::vector<std::string> result;
  if (preferred) result.push_back(*preferred);
  result.insert(result.end(), others.begin(), others.end());
  return result;
}

// A platform locale for the language: a region the user prefers when the language names none,
// else the installed locale that fits it best.
std::optional<std::string> appleLocale(std::string_view language, std::string_view code,
                                       std::span<const std::string> installed,
                                       std::span<const std::string> systemLanguages) {
  const auto options = DictationLanguage::appleOptions(installed);
  // System languages only count when the requested language names no region or script after
  // normalising: "de" consults them, "pt_BR" goes straight to matching.
  if (DictationLanguage::normalised(language).find('_') == std::string::npos) {
    for (const auto& preferred : systemLanguages) {
      const std::string n = DictationLanguage::normalised(preferred);
      // System languages of another language are skipped, so with "de" and system languages
      // ["en_US", "de_AT"] only "de_AT" is tried.
      if (DictationLanguage::languageCode(n) != code) continue;
      if (contains(options, n)) return n;
      // The platform's locales carry no script: "zh_Hant_TW" is served by "zh_TW".
      if (!DictationLanguage::script(n).empty()) {
        if (auto found = DictationLanguage::match(n, options)) return found;
      }
    }
  }
  // Reached when no system language gave a locale; this may still return nothing, which makes the
  // platform engine pass.
  return DictationLanguage::match(language, options);
}

std::optional<EngineChoice> whisper(std::string_view code, const LanguageInventory& inventory,
                                    const std::optional<std::string>& preferred) {
  for (const auto& file : candidates(preferred, WhisperModels::known())) {
    if (!contains(inventory.whisperModels, file)) continue;
    // A multilingual file serves any code in WhisperLanguages::codes; an English-only file serves
    // "en" alone.
    const bool serves = WhisperLanguages::isMultilingual(file) ? contains(WhisperLanguages::codes, code) : code == "en";
    if (serves) return EngineChoice::whisper(file);
  }
  return std::nullopt;
}

std::optional<EngineChoice> parakeet(std::string_view code, const LanguageInventory& inventory,
                                     const std::optional<std::string>& preferred) {
  std::vector<std::string> catalogue;
  // Catalogue ids in catalogue order, so they match the type candidates expects.
  for (const auto& entry : ModelCatalog::parakeet()) catalogue.push_back(entry.id);
  for (const auto& id : candidates(preferred, catalogue)) {
    if (!contains(inventory.parakeetModels, id)) continue;
    // Only Parakeet v3 is checked against a language list; every other catalogue id serves "en"
    // alone.
    const bool serves =
        id == ModelCatalog::parakeetV3().id ? contains(DictationLanguage::parakeetV3, code) : code == "en";
    if (serves) return EngineChoice::parakeet(id);
  }
  return std::nullopt;
}

}  // namespace

std::optional<EngineChoice> engine(std::string_view language, EnginePreference preference,
                                   const LanguageInventory& inventory, std::span<const std::string> systemLanguages,
                                   const std::optional<std::string>& preferredWhisper,
                                   const std::optional<std::string>& preferredParakeet) {
  // The bare code drives the Whisper and Parakeet checks and the match against system languages,
  // while the platform matcher also gets the full identifier so that a region it names is kept.
  const std::string code = DictationLanguage::languageCode(language);
  for (const EnginePreference kind : EngineResolver::tryOrder(preference)) {
    std::optional<EngineChoice> choice;
    switch (kind) {
      case EnginePreference::apple:
        if (auto locale = appleLocale(language, code, inventory.appleInstalled, systemLanguages))
          choice = EngineChoice::apple(std::move(*locale));
        break;
      case EnginePreference::whisper:
        choice = whisper(code, inventory, preferredWhisper);
        break;
      case EnginePreference::parakeet:
        choice = parakeet(code, inventory, preferredParakeet);
        break;
    }
    // A kind that serves nothing falls through to the next one in the try order rather than ending
    // the search.
    if (choice) return choice;
  }
  // No engine in the try order serves the language.
  return std::nullopt;
}

}  // namespace dorvik::LanguageRouting
