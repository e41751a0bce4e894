/*
 * Maps each language to its two-letter code and back, and passes text through the normaliser hook
 * untouched whatever the language.
 */
#include "Quenvox/TTS/Shared/NemoTextNormalizer.hpp"

namespace quenvox::NemoTextNormalizer {

std::string_view rawValue(Language language) {
  switch (language) {
    case Language::english: return "en";
    case Language::mandarin: return "zh";
    case Language::japanese: return "ja";
    case Language::french: return "fr";
    case Language::spanish: return "es";
    case Language::german: return "de";
    case Language::hindi: return "hi";
  }
  // Reached only for a value outside the seven enumerators.
  return "";
}

// A linear search over all seven languages comparing codes exactly, so an unknown or differently
// cased code such as "EN" gives nothing.
std::optional<Language> languageFromRawValue(std::string_view rawValue) {
  for (const Language language : {Language::english, Language::mandarin, Language::japanese, Language::french,
                                   Language::spanish, Language::german, Language::hindi}) {
    if (NemoTextNormalizer::rawValue(language) == rawValue) return language;
  }
  return std::nullopt;
}

std::string normalize(std::string_view text, Language /*language*/) { return std::string(text); }

}  // namespace quenvox::NemoTextNormalizer
