/*
 * Maps the nine languages to model codes and voice prefixes through one constant table. rawValue
 * indexes the table by the enum's value. The code and voice lookups scan it in order and take the
 * first matching row.
 */
#include "Quenvox/TTS/G2P/MultilingualG2PLanguage.hpp"

#include "Platform/Text/UnicodeText.hpp"

namespace quenvox {

namespace {

struct LanguageRow {
  MultilingualG2PLanguage language;
  std::string_view code;
  std::string_view femaleVoices;  // the first two characters of the voice names
  std::string_view maleVoices;
};

// Rows must stay in the enum's declaration order, since rawValue uses the enumerator's value as
// the row index.
constexpr std::array<LanguageRow, 9> languageTable{{
    {MultilingualG2PLanguage::americanEnglish, "eng-us", "af", "am"},
    {MultilingualG2PLanguage::britishEnglish, "eng-uk", "bf", "bm"},
    {MultilingualG2PLanguage::spanish, "spa", "ef", "em"},
    {MultilingualG2PLanguage::french, "fra", "ff", "fm"},
    {MultilingualG2PLanguage::hindi, "hin", "hf", "hm"},
    {MultilingualG2PLanguage::italian, "ita", "if", "im"},
    {MultilingualG2PLanguage::japanese, "jpn", "jf", "jm"},
    {MultilingualG2PLanguage::brazilianPortuguese, "por-bz", "pf", "pm"},
    {MultilingualG2PLanguage::mandarinChinese, "cmn", "zf", "zm"},
}};

}  // namespace

std::string_view rawValue(MultilingualG2PLanguage language) {
  return languageTable[static_cast<std::size_t>(language)].code;
}

std::optional<MultilingualG2PLanguage> multilingualG2PLanguageFromRawValue(std::string_view text) {
  for (const LanguageRow& row : languageTable) {
    // The comparison is exact and case-sensitive, so "ENG-US" or "eng" finds nothing.
    if (row.code == text) return row.language;
  }
  return std::nullopt;
}

std::string prefix(MultilingualG2PLanguage language) {
  std::string text = "<";
  text.append(rawValue(language)).append(">: ");
  return text;
}

std::optional<MultilingualG2PLanguage> multilingualG2PLanguageFromKokoroVoice(std::string_view voice) {
  // Two user-perceived characters, as a voice name of any script counts them.
  const auto boundaries = platform::UnicodeText::characterBoundaries(voice);
  // boundaries[2] ends the second character, so a name of one character or none has too few
  // boundaries and gives nothing.
  if (boundaries.size() < 3) return std::nullopt;
  // For "ff_siwis" the head is "ff", which matches the French female column.
  const std::string_view head = voice.substr(0, boundaries[2]);
  for (const LanguageRow& row : languageTable) {
    if (head == row.femaleVoices || head == row.maleVoices) return row.language;
  }
  return std::nullopt;
}

}  // namespace quenvox
