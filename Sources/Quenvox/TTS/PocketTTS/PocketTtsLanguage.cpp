/*
 * Keeps one table row per language, holding its raw name and layer count, and answers every lookup
 * from that table. An enum is looked up by indexing and a name by a linear search.
 */
#include "Quenvox/TTS/PocketTTS/PocketTtsLanguage.hpp"

namespace quenvox::pockettts {

namespace {

struct PocketTtsLanguageRow {
  PocketTtsLanguage language;
  std::string_view raw;
  std::int64_t layers;
};

// The rows must stay in the enum's declaration order, because rowOf indexes the table by the
// enumerator's value. If the enum were reordered, lookups would return another language's name and
// layer count.
constexpr std::array<PocketTtsLanguageRow, 10> pocketTtsLanguageRows{{
    {PocketTtsLanguage::english, "english", 6},
    {PocketTtsLanguage::french24L, "french_24l", 24},
    {PocketTtsLanguage::german, "german", 6},
    {PocketTtsLanguage::german24L, "german_24l", 24},
    {PocketTtsLanguage::italian, "italian", 6},
    {PocketTtsLanguage::italian24L, "italian_24l", 24},
    {PocketTtsLanguage::portuguese, "portuguese", 6},
    {PocketTtsLanguage::portuguese24L, "portuguese_24l", 24},
    {PocketTtsLanguage::spanish, "spanish", 6},
    {PocketTtsLanguage::spanish24L, "spanish_24l", 24},
}};

const PocketTtsLanguageRow& rowOf(PocketTtsLanguage language) {
  return pocketTtsLanguageRows[static_cast<std::size_t>(language)];
}

}  // namespace

std::string_view rawValue(PocketTtsLanguage language) { return rowOf(language).raw; }

// The match is exact and case-sensitive, so "English" or "french_24L" yields nullopt.
std::optional<PocketTtsLanguage> pocketTtsLanguageFromRawValue(std::string_view text) {
  for (const auto& row : pocketTtsLanguageRows) {
    if (row.raw == text) return row.language;
  }
  return std::nullopt;
}

const std::array<PocketTtsLanguage, 10>& allPocketTtsLanguages() {
  // The array is built on the first call, in table order, which is also enum order. Every later
  // call returns the same array.
  static const std::array<PocketTtsLanguage, 10> all = [] {
    std::array<PocketTtsLanguage, 10> languages{};
    for (std::size_t i = 0; i < languages.size(); ++i) languages[i] = pocketTtsLanguageRows[i].language;
    return languages;
  }();
  return all;
}

std::int64_t transformerLayers(PocketTtsLanguage language) { return rowOf(language).layers; }

// For example, french24L gives "v2.1/french_24l".
std::string repoSubdirectory(PocketTtsLanguage language) { return "v2.1/" + std::string(rawValue(language)); }

}  // namespace quenvox::pockettts
