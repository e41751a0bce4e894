/*
 * Maps each Cohere language to its code, its English name and its prompt token through one table
 * ordered like the enum. The ten-token decoder prompt is built from that token and the fixed
 * special ids.
 */
#include "Quenvox/ASR/Cohere/CohereAsrConfig.hpp"

#include <cstddef>

namespace quenvox {

namespace {

using Language = CohereAsrConfig::Language;

struct LanguageRow {
  Language language;
  std::string_view code;
  std::string_view name;
  std::int64_t token;
};

constexpr std::array<LanguageRow, 14> languageTable{{
    {Language::english, "en", "English", 62},
    {Language::french, "fr", "French", 69},
    {Language::german, "de", "German", 76},
    {Language::spanish, "es", "Spanish", 169},
    {Language::italian, "it", "Italian", 97},
    {Language::portuguese, "pt", "Portuguese", 149},
    {Language::dutch, "nl", "Dutch", 60},
    {Language::polish, "pl", "Polish", 148},
    {Language::greek, "el", "Greek", 77},
    {Language::arabic, "ar", "Arabic", 28},
    {Language::japanese, "ja", "Japanese", 98},
    {Language::chinese, "zh", "Chinese", 50},
    {Language::vietnamese, "vi", "Vietnamese", 194},
    {Language::korean, "ko", "Korean", 110},
}};

// Indexes by the enum's ordinal, so the rows must stay in the enum's declaration order; English is
// row 0 and Korean row 13.
const LanguageRow& row(Language language) { return languageTable[static_cast<std::size_t>(language)]; }

}  // namespace

std::string_view rawValue(Language language) { return row(language).code; }

// A linear scan with an exact, case-sensitive match: "fr" finds French, and "FR" finds nothing.
std::optional<Language> cohereLanguageFromRawValue(std::string_view text) {
  for (const auto& entry : languageTable) {
    if (entry.code == text) return entry.language;
  }
  return std::nullopt;
}

std::string_view englishName(Language language) { return row(language).name; }

std::int64_t tokenId(Language language) { return row(language).token; }

const std::array<Language, 14>& allCohereLanguages() {
  // Built once, on the first call, in the table's order.
  static const std::array<Language, 14> all = [] {
    std::array<Language, 14> cases{};
    for (std::size_t i = 0; i < languageTable.size(); ++i) cases[i] = languageTable[i].language;
    return cases;
  }();
  return all;
}

std::vector<std::int64_t> promptSequence(Language language) {
  using Tokens = CohereAsrConfig::SpecialTokens;
  const std::int64_t token = tokenId(language);
  // The language token fills positions 4 and 5; for French, both are 69.
  return {Tokens::wordBoundary, Tokens::startOfContext, Tokens::startToken, Tokens::emoUndefined, token, token,
          Tokens::pnc,          Tokens::noitn,          Tokens::notimestamp, Tokens::nodiarize};
}

}  // namespace quenvox
