#include "DorvikCore/LanguageOffers.hpp"

#include <algorithm>
#include <set>

#include "DorvikCore/DictationLanguage.hpp"
#include "DorvikCore/DictationLanguageTexts.hpp"
#include "DorvikCore/LanguageRouting.hpp"
#include "DorvikCore/ModelCatalog.hpp"
#include "DorvikCore/WhisperLanguages.hpp"
#include "Platform/Text/StandardCollator.hpp"

namespace dorvik {

std::string LanguageOffer::label() const { return name + " \u2014 " + LanguageOffers::detail(handler); }

namespace LanguageOffers {

namespace {

template <class List>
bool contains(const List& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

LanguageHandler handler(std::string_view code, EnginePreference preference, const LanguageInventory& inventory,
                        std::span<const std::string> systemLanguages,
                        const std::optional<std::string>& preferredWhisper,
                        const std::optional<std::string>& preferredParakeet) {
  if (auto engine = LanguageRouting::engine(code, preference, inventory, systemLanguages, preferredWhisper,
                                            preferredParakeet))
    return LanguageHandler::ready(std::move(*engine));
  // The platform downloads its own languages, so its settings come before a model download.
  for (const auto& identifier : inventory.appleSupported)
    if (DictationLanguage::languageCode(identifier) == code) return LanguageHandler::appleSystemSettings();
  // A model this build cannot run is no download to offer.
  if (contains(DictationLanguage::parakeetV3, code) && ModelCatalog::parakeetV3().runsHere()) {
    return LanguageHandler::download(ModelCatalog::parakeetV3());
  }
  if (contains(WhisperLanguages::codes, code)) return LanguageHandler::download(ModelCatalog::whisperSmall());
  return LanguageHandler::unavailable();
}

std::vector<LanguageOffer> offers(EnginePreference preference, const LanguageInventory& inventory,
                                  std::span<const std::string> systemLanguages,
                                  const std::optional<std::string>& preferredWhisper,
                                  const std::optional<std::string>& preferredParakeet, std::string_view display) {
  const auto offer = [&](std::string code) {
    std::string name = DictationLanguage::displayName(code, display);
    LanguageHandler how = handler(code, preference, inventory, systemLanguages, preferredWhisper, preferredParakeet);
    return LanguageOffer{std::move(code), std::move(name), std::move(how)};
  };

  // "mul" is the platform's multilingual entry, never a language to pick.
  std::set<std::string, std::less<>> placed(popular.begin(), popular.end());
  placed.insert("mul");
  std::vector<std::string> others;
  const auto gather = [&](std::string code) {
    if (placed.insert(code).second) others.push_back(std::move(code));
  };
  for (const auto& identifier : inventory.appleSupported) gather(DictationLanguage::languageCode(identifier));
  for (const auto code : DictationLanguage::parakeetV3) gather(std::string(code));
  for (const auto code : WhisperLanguages::codes) gather(std::string(code));

  std::vector<LanguageOffer> sorted;
  sorted.reserve(others.size());
  for (auto& code : others) sorted.push_back(offer(std::move(code)));
  const platform::StandardCollator collator(display);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [&](const LanguageOffer& a, const LanguageOffer& b) { return collator(a.name, b.name); });

  std::vector<LanguageOffer> result;
  result.reserve(popular.size() + sorted.size());
  for (const auto code : popular) result.push_back(offer(std::string(code)));
  std::move(sorted.begin(), sorted.end(), std::back_inserter(result));
  return result;
}

std::string detail(const LanguageHandler& handler) {
  if (const auto* ready = handler.as<LanguageHandler::Ready>()) return DictationLanguage::engineName(ready->engine);
  if (const auto* download = handler.as<LanguageHandler::Download>()) {
    const CatalogModel& model = download->model;
    std::string name = model.id == ModelCatalog::parakeetV3().id     ? "Parakeet v3"
                       : model.id == ModelCatalog::whisperSmall().id ? "Whisper small, multilingual"
                                                                     : model.displayName;
    return name + " (download " + model.sizeDescription() + ")";
  }
  if (handler.as<LanguageHandler::AppleSystemSettings>())
    return "Apple Speech (add it in System Settings \u203A Keyboard \u203A Dictation)";
  return "no engine for it yet";
}

}  // namespace LanguageOffers

}  // namespace dorvik
