#pragma once

// The nine languages of the multilingual grapheme-to-phoneme model, each with the tag the
// model reads before a word, and the Kokoro voice names that belong to each.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace quenvox {

enum class MultilingualG2PLanguage {
  americanEnglish,
  britishEnglish,
  spanish,
  french,
  hindi,
  italian,
  japanese,
  brazilianPortuguese,
  mandarinChinese,
};

inline constexpr std::array<MultilingualG2PLanguage, 9> allMultilingualG2PLanguages{
    MultilingualG2PLanguage::americanEnglish, MultilingualG2PLanguage::britishEnglish,
    MultilingualG2PLanguage::spanish,         MultilingualG2PLanguage::french,
    MultilingualG2PLanguage::hindi,           MultilingualG2PLanguage::italian,
    MultilingualG2PLanguage::japanese,        MultilingualG2PLanguage::brazilianPortuguese,
    MultilingualG2PLanguage::mandarinChinese};

// "eng-us", "eng-uk", "spa", "fra", "hin", "ita", "jpn", "por-bz", "cmn".
std::string_view rawValue(MultilingualG2PLanguage language);
inline std::string_view charsiuCode(MultilingualG2PLanguage language) { return rawValue(language); }
std::optional<MultilingualG2PLanguage> multilingualG2PLanguageFromRawValue(std::string_view text);

// "<code>: " as the model expects it before every word ("<fra>: ").
std::string prefix(MultilingualG2PLanguage language);

// The language of a Kokoro voice by the voice name's first two characters, compared exactly
// ("ff_siwis" is french; "AF_heart" and "a" are nothing).
std::optional<MultilingualG2PLanguage> multilingualG2PLanguageFromKokoroVoice(std::string_view voice);

}  // namespace quenvox
