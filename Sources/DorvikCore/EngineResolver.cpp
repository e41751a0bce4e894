#include "DorvikCore/EngineResolver.hpp"

#include <algorithm>
#include <vector>

#include "DorvikCore/DictationLanguage.hpp"
#include "DorvikCore/ModelCatalog.hpp"
#include "DorvikCore/WhisperModels.hpp"

namespace dorvik::EngineResolver {

namespace {

bool contains(std::span<const std::string> list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

std::optional<EngineChoice> pickWhisper(std::span<const std::string> available,
                                        const std::optional<std::string>& preferred) {
  if (preferred && contains(available, *preferred)) return EngineChoice::whisper(*preferred);
  // A usable model the program does not know is never chosen on its own.
  for (const auto& file : WhisperModels::known())
    if (contains(available, file)) return EngineChoice::whisper(file);
  return std::nullopt;
}

}  // namespace

std::array<EnginePreference, 3> tryOrder(EnginePreference preference) {
  switch (preference) {
    case EnginePreference::whisper:
      return {EnginePreference::whisper, EnginePreference::apple, EnginePreference::parakeet};
    case EnginePreference::parakeet:
      return {EnginePreference::parakeet, EnginePreference::apple, EnginePreference::whisper};
    case EnginePreference::apple:
      break;
  }
  return {EnginePreference::apple, EnginePreference::parakeet, EnginePreference::whisper};
}

std::optional<EngineChoice> resolve(EnginePreference preference, const AvailableEngines& available,
                                    const std::optional<std::string>& preferredWhisper,
                                    const std::optional<std::string>& preferredParakeet) {
  for (const EnginePreference engine : tryOrder(preference)) {
    std::optional<EngineChoice> choice;
    switch (engine) {
      case EnginePreference::apple:
        if (available.appleLocale) choice = EngineChoice::apple(*available.appleLocale);
        break;
      case EnginePreference::whisper:
        choice = pickWhisper(available.whisperModels, preferredWhisper);
        break;
      case EnginePreference::parakeet:
        choice = pickParakeet(available.parakeetModels, preferredParakeet);
        break;
    }
    if (choice) return choice;
  }
  return std::nullopt;
}

std::optional<EngineChoice> resolve(EnginePreference preference, const std::optional<std::string>& appleLocale,
                                    std::span<const std::string> whisperModels,
                                    const std::optional<std::string>& preferredModel) {
  const AvailableEngines available{appleLocale, {whisperModels.begin(), whisperModels.end()}, {}};
  return resolve(preference, available, preferredModel, std::nullopt);
}

std::optional<EngineChoice> pickParakeet(std::span<const std::string> available,
                                         const std::optional<std::string>& preferred) {
  if (preferred && contains(available, *preferred)) return EngineChoice::parakeet(*preferred);
  for (const auto& entry : ModelCatalog::parakeet())
    if (contains(available, entry.id)) return EngineChoice::parakeet(entry.id);
  return std::nullopt;
}

std::optional<std::string> appleLocale(std::string_view current, std::span<const std::string> installed) {
  std::vector<std::string> english;
  for (const auto& identifier : installed) {
    std::string n = DictationLanguage::normalised(identifier);
    if (n.starts_with("en_")) english.push_back(std::move(n));
  }
  if (const std::string n = DictationLanguage::normalised(current); contains(english, n)) return n;
  if (contains(english, "en_US")) return "en_US";
  if (english.empty()) return std::nullopt;
  return *std::min_element(english.begin(), english.end());
}

}  // namespace dorvik::EngineResolver
