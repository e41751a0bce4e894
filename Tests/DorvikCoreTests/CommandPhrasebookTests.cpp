/*
 * Tests CommandPhrasebook: how a locale identifier finds a phrase table, which tables are active
 * for a language, how text folds into comparable words, and the shape of every table. Helpers
 * reduce a lookup to its table code, or "(none)", and an active list to its codes, so each case is
 * a plain string comparison.
 */
#include "DorvikCore/CommandPhrasebook.hpp"

#include <gtest/gtest.h>

using namespace dorvik;

namespace {

using Words = std::vector<std::string>;

// phrases returns an optional reference wrapper, hence get() before reading the code.
std::string codeOf(std::string_view language) {
  const auto table = CommandPhrasebook::phrases(language);
  return table ? table->get().code : "(none)";
}

std::vector<std::string> activeCodes(const std::optional<std::string>& language) {
  std::vector<std::string> codes;
  for (const CommandPhrases& table : CommandPhrasebook::active(language)) codes.push_back(table.code);
  return codes;
}

// Only the language part counts: a region after "-" or "_" and anything from "@" are ignored. A
// leading separator is skipped, so "@fr" and "_ru" still find tables. Codes must be lowercase and
// have a table, and "sv" has none.
TEST(CommandPhrasebook, FindsTablesByLanguageIdentifier) {
  const std::pair<std::string, std::string> cases[] = {
      {"pt", "pt"}, {"pt-BR", "pt"}, {"pt_PT", "pt"}, {"de@euro", "de"}, {"de_DE@euro", "de"}, {"uk", "uk"},
      {"", "(none)"}, {"@", "(none)"}, {"sv", "(none)"}, {"PT", "(none)"}, {"@fr", "fr"}, {"_ru", "ru"},
  };
  for (const auto& [language, code] : cases) EXPECT_EQ(codeOf(language), code) << language;
}

// English always ends the list and is never listed twice. A language without a table, or no
// language at all, gives English alone. The last check shows that active refers to the
// phrasebook's own table objects.
TEST(CommandPhrasebook, ActiveTablesAreTheLanguageThenEnglish) {
  EXPECT_EQ(activeCodes(std::nullopt), Words{"en"});
  EXPECT_EQ(activeCodes("en"), Words{"en"});
  EXPECT_EQ(activeCodes("en_GB"), Words{"en"});
  EXPECT_EQ(activeCodes("sv"), Words{"en"});
  EXPECT_EQ(activeCodes("fr-CA"), (Words{"fr", "en"}));
  EXPECT_EQ(&CommandPhrasebook::active("ru").front().get(), &CommandPhrasebook::russian());
}

// Folding lowercases text, folds accented letters to plain ones, splits on any whitespace and
// drops tokens made only of punctuation. Hyphens and apostrophes inside a word are kept.
TEST(CommandPhrasebook, FoldsIntoComparableWords) {
  EXPECT_EQ(CommandPhrasebook::fold("Annule \xC3\xA7" "a !"), (Words{"annule", "ca"}));
  EXPECT_EQ(CommandPhrasebook::fold("L\xC3\xB6sche das letzte Wort."), (Words{"losche", "das", "letzte", "wort"}));
  EXPECT_EQ(CommandPhrasebook::fold("  rends-le\n\tl'ultima  "), (Words{"rends-le", "l'ultima"}));
  EXPECT_EQ(CommandPhrasebook::fold(" ?! \xE2\x80\xA6 \n"), Words{});
  // The three apostrophes of the Ukrainian "five" fold alike.
  const Words five = CommandPhrasebook::fold("\xD0\xBF'\xD1\x8F\xD1\x82\xD1\x8C");
  EXPECT_EQ(CommandPhrasebook::fold("\xD0\xBF\xCA\xBC\xD1\x8F\xD1\x82\xD1\x8C"), five);
  EXPECT_EQ(CommandPhrasebook::fold("\xD0\xBF\xE2\x80\x99\xD1\x8F\xD1\x82\xD1\x8C"), five);
  EXPECT_EQ(five.size(), 1u);
}

// Table order is fixed with en first. Every table has 11 number entries, each with at least one
// spelling. Every phrase must fold to at least one word, or it could never be matched. Exactly pl,
// uk and ru are marked inflected.
TEST(CommandPhrasebook, TablesAreWellFormed) {
  const Words codes{"en", "fr", "de", "es", "it", "nl", "pt", "pl", "uk", "ru"};
  ASSERT_EQ(CommandPhrasebook::all().size(), codes.size());
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const CommandPhrases& table = CommandPhrasebook::all()[i];
    EXPECT_EQ(table.code, codes[i]);
    ASSERT_EQ(table.numbers.size(), 11u) << table.code;
    for (const auto& spellings : table.numbers) EXPECT_FALSE(spellings.empty()) << table.code;
    EXPECT_FALSE(table.undo.empty());
    EXPECT_EQ(table.inflected, table.code == "pl" || table.code == "uk" || table.code == "ru");
    const auto check = [&](const Words& phrases) {
      for (const std::string& p : phrases) EXPECT_FALSE(CommandPhrasebook::fold(p).empty()) << table.code << ": " << p;
    };
    for (const Words* list : {&table.undo, &table.deleteLastWord, &table.deleteLastSentence, &table.capitalise,
                              &table.scratch, &table.changeVerbs, &table.changeConnectors, &table.rewritePrefixes,
                              &table.makePrefixes, &table.makeMarkers, &table.makeWords, &table.rewriteShortcuts,
                              &table.newLine, &table.newParagraph, &table.fillers})
      check(*list);
  }
  // Spot checks of exact contents: the French new-line phrases, and the Ukrainian number at index
  // 9 with one spelling for each apostrophe form.
  EXPECT_EQ(CommandPhrasebook::french().newLine, (Words{"\xC3\xA0 la ligne", "nouvelle ligne"}));
  EXPECT_EQ(CommandPhrasebook::ukrainian().numbers[9],
            (Words{"\xD0\xB4\xD0\xB5\xD0\xB2'\xD1\x8F\xD1\x82\xD1\x8C", "\xD0\xB4\xD0\xB5\xD0\xB2\xCA\xBC\xD1\x8F\xD1\x82\xD1\x8C",
                   "\xD0\xB4\xD0\xB5\xD0\xB2\xE2\x80\x99\xD1\x8F\xD1\x82\xD1\x8C"}));
}

}  // namespace
