#pragma once

// The hook for an outside text normaliser (written forms such as numbers to words before
// synthesis). None is part of the package: the hook says so and hands text back unchanged.

#include <optional>
#include <string>
#include <string_view>

namespace quenvox::NemoTextNormalizer {

enum class Language { english, mandarin, japanese, french, spanish, german, hindi };

std::string_view rawValue(Language language);  // "en", "zh", "ja", "fr", "es", "de", "hi"
std::optional<Language> languageFromRawValue(std::string_view rawValue);

inline constexpr bool isAvailable = false;

// The text unchanged, until a normaliser is supplied.
std::string normalize(std::string_view text, Language language);

}  // namespace quenvox::NemoTextNormalizer
