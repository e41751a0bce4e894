/*
 * Builds the dictation-language picker from the offers LanguageOffers makes for the chosen engine,
 * the inventory of installed and supported recognisers and models, and the user's locale. Picker
 * positions are shifted by one for the leading "Same as macOS" entry, and choose maps them back
 * the same way. The chosen language's handler then decides whether a download row or a System
 * Settings hint is shown, and the notes explain what is dictated instead.
 */
#include "Dorvik/LanguagePicker.hpp"

#include "DorvikCore/DictationLanguage.hpp"
#include "DorvikCore/DictationLanguageTexts.hpp"
#include "DorvikCore/LanguageOffers.hpp"
#include "DorvikModels/ModelLocator.hpp"

namespace dorvik {

LanguageInventory LanguagePicker::inventory() const {
  const auto& store = edit_.store();
  // Read so that the picker is drawn again whenever a download ends or a model goes.
  (void)library_.states();
  // Apple locales come from the store, Parakeet models only where this drawing judged them
  // runnable, and Whisper models from both the model store and the bundle.
  return LanguageInventory{.appleInstalled = store.appleInstalledLocales(),
                           .appleSupported = store.appleSupportedLocales(),
                           .parakeetModels = runnable_.parakeet().runnable,
                           .whisperModels = ModelLocator::availableWhisper(models_, bundle_)};
}

std::vector<LanguageOffer> LanguagePicker::offers() const {
  const auto& preferences = edit_.preferences();
  return LanguageOffers::offers(preferences.engine, inventory(), locale_.preferredLanguages(), preferences.whisperModel,
                                preferences.parakeetModel, locale_.current());
}

Picker LanguagePicker::picker() const {
  const auto& chosen = edit_.preferences().dictationLanguage;
  Picker picker("Language", {"Same as macOS"});
  if (!chosen) picker.selected = 0;
  for (const auto& offer : offers()) {
    // The position is the option count before the push, so offer i lands at index i + 1.
    if (chosen && offer.id == *chosen) picker.selected = picker.options.size();
    picker.options.push_back(offer.label());
  }
  if (chosen && !picker.selected) {
    // A language saved earlier that no engine offers now stays visible and chosen.
    picker.selected = picker.options.size();
    picker.options.push_back(DictationLanguage::displayName(*chosen, locale_.current()));
  }
  return picker;
}

void LanguagePicker::choose(std::size_t index) {
  std::optional<std::string> value;
  if (index > 0) {
    const auto all = offers();
    if (index <= all.size()) {
      // With three offers, indexes 1 to 3 pick offers 0 to 2; index 0 leaves the value empty,
      // which means following macOS.
      value = all[index - 1].id;
    } else {
      // The saved language no offer lists: choosing it again keeps it.
      value = edit_.preferences().dictationLanguage;
      // With three offers, only index 4 (the extra entry picker appends) is accepted, and only
      // while a saved language exists; any other index changes nothing.
      if (!value || index != all.size() + 1) return;
    }
  }
  edit_.set(&Preferences::dictationLanguage, std::move(value));
}

std::optional<LanguageHandler> LanguagePicker::chosenHandler() const {
  const auto& preferences = edit_.preferences();
  if (!preferences.dictationLanguage) return std::nullopt;
  return LanguageOffers::handler(DictationLanguage::languageCode(*preferences.dictationLanguage), preferences.engine,
                                 inventory(), locale_.preferredLanguages(), preferences.whisperModel,
                                 preferences.parakeetModel);
}

std::optional<LanguagePicker::Download> LanguagePicker::download() const {
  const auto handler = chosenHandler();
  // Only a handler of the Download kind yields a row; other handlers, or no chosen language, give
  // nothing.
  const auto* download = handler ? handler->as<LanguageHandler::Download>() : nullptr;
  if (!download) return std::nullopt;
  const auto code = DictationLanguage::languageCode(*edit_.preferences().dictationLanguage);
  return Download{DictationLanguage::displayName(code, locale_.current()) + " needs " +
                      LanguageOffers::detail(*handler) + ".",
                  ModelRow::of(download->model, library_, runnable_)};
}

std::optional<Caption> LanguagePicker::systemSettingsHint() const {
  const auto handler = chosenHandler();
  if (!handler || !handler->as<LanguageHandler::AppleSystemSettings>()) return std::nullopt;
  const auto code = DictationLanguage::languageCode(*edit_.preferences().dictationLanguage);
  return Caption{"Turn on Dictation in " + DictationLanguage::displayName(code, locale_.current()) +
                 " in System Settings \u203A Keyboard; macOS downloads it. Then reopen Settings."};
}

std::vector<Caption> LanguagePicker::notes() const {
  const auto& store = edit_.store();
  const auto display = locale_.current();
  std::vector<Caption> notes;
  // The unavailable note needs both the engine in use and the language it actually dictates;
  // without either it is skipped.
  if (store.engineChoice() && store.languageInUse()) {
    if (auto note = DictationLanguage::unavailableNote(edit_.preferences().dictationLanguage, *store.languageInUse(),
                                                       *store.engineChoice(), display)) {
      notes.push_back({std::move(*note), Caption::Tone::orange});
    }
  }
  if (store.engineChoice() && store.engineChoice()->as<EngineChoice::Apple>()) {
    if (auto note = DictationLanguage::appleDownloadNote(store.appleInstalledLocales(), store.appleSupportedLocales(),
                                                         display)) {
      notes.push_back({std::move(*note)});
    }
  }
  // The commands note is always added, last, even when no language is in use.
  notes.push_back({DictationLanguage::commandsNote(store.languageInUse(), display)});
  return notes;
}

}  // namespace dorvik
