#pragma once

// The 28 languages a caller can name for a transcription, with their ISO 639-1 codes and
// writing systems, and the test of whether a text is written in a script.

#include <optional>
#include <string_view>
#include <vector>

namespace quenvox {

enum class Script { latin, cyrillic, greek };

enum class Language {
  english, spanish, french, german, italian, portuguese, romanian, dutch, danish, swedish,
  finnish, hungarian, estonian, latvian, lithuanian, maltese, polish, czech, slovak, slovenian,
  croatian, bosnian, russian, ukrainian, belarusian, bulgarian, serbian, greek
};

// The two-letter code ("en", ..., "el").
std::string_view rawValue(Language language);
// Exact, case-sensitive match of a code.
std::optional<Language> languageFromRawValue(std::string_view code);
Script script(Language language);
// Every language in declaration order.
const std::vector<Language>& allLanguages();

// Whether every scalar of the UTF-8 text lies in the script's ranges (space, digits and
// ASCII punctuation belong to all three; the empty text is in every script).
bool isWritten(std::string_view text, Script script);

}  // namespace quenvox
