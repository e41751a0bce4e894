/*
 * Tests TextCleanup's passes over dictated text. removeFillers drops the hesitation words listed
 * in the active PhraseTables. applySpokenBreaks turns spoken line and paragraph phrases into line
 * breaks. Both passes tidy the punctuation and capitals around the words they remove. lineBreak,
 * which reads one phrase at a word index, is checked for longest match.
 */
#include "DorvikCore/TextCleanup.hpp"

#include <gtest/gtest.h>

using namespace dorvik;

namespace {

const PhraseTables englishPhrases = CommandPhrasebook::active("en");
const PhraseTables french = CommandPhrasebook::active("fr");

TEST(TextCleanupFillers, RemovesFillersAndMovesTheirPunctuation) {
  // A filler's comma goes with it, while a sentence mark after it moves onto the previous word.
  // The word that follows a leading filler or a full stop is capitalised, and digits stay as they
  // are. Spaces are collapsed and trimmed.
  const std::pair<std::string, std::string> cases[] = {
      {"Um, I think so", "I think so"},
      {"So, um, we start", "So, we start"},
      {"we went there um. then left", "we went there. Then left"},
      {"Uhh", ""},
      {"Er, fine", "Er, fine"},  // the pattern needs the final m of "erm"
      {"hmm that is ERMM odd", "that is odd"},
      {"Um hello", "Hello"},
      {"Um iPhone", "IPhone"},
      {"Um 3 cats", "3 cats"},
      {"ok, uhm?", "ok?"},
      {"Um \xC3\xA9t\xC3\xA9", "\xC3\x89t\xC3\xA9"},
      {"  spaced   out  ", "spaced out"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(TextCleanup::removeFillers(text, englishPhrases), expected) << text;
  // Fillers come from the language tables, so the French filler stays when only English tables are
  // active.
  EXPECT_EQ(TextCleanup::removeFillers("Euhhh, bon", french), "Bon");
  EXPECT_EQ(TextCleanup::removeFillers("Euhhh, bon", englishPhrases), "Euhhh, bon");
  EXPECT_TRUE(TextCleanup::isFiller("hmm", englishPhrases));
  EXPECT_TRUE(TextCleanup::isFiller("(HEU)", french));
}

TEST(TextCleanupBreaks, TurnsSpokenBreaksIntoLineBreaks) {
  // A break phrase takes the comma around it, and the word after it is capitalised. A comma
  // between the phrase's words keeps it as plain text.
  const std::pair<std::string, std::string> cases[] = {
      {"new line hello", "\nHello"},
      {"Dear Anna, new paragraph thanks", "Dear Anna\n\nThanks"},
      {"first point. New line second point", "first point.\nSecond point"},
      {"ok new line", "ok\n"},
      {"draw a new line here", "draw a new line here"},
      {"new, line", "new, line"},
      {"one new line, two", "one\nTwo"},
      {"a. New paragraph. b", "a.\n\nB"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(TextCleanup::applySpokenBreaks(text, englishPhrases), expected) << text;
  // The French phrase matches in both spellings shown.
  EXPECT_EQ(TextCleanup::applySpokenBreaks("x. \xC3\xA0 la ligne y", french), "x.\nY");
  EXPECT_EQ(TextCleanup::applySpokenBreaks("x. A la ligne y", french), "x.\nY");
}

TEST(TextCleanupBreaks, LongestPhraseWins) {
  CommandPhrases table = CommandPhrasebook::english();
  table.newLine = {"next line"};
  table.newParagraph = {"next line please"};
  const PhraseTables tables{table};
  const std::vector<std::string> words{"next", "line", "please", "go"};
  // From word 0, the 3-word paragraph phrase beats the 2-word line phrase and consumes 3 words.
  // Word 1 starts no phrase, and an index past the end gives nothing.
  EXPECT_EQ(TextCleanup::lineBreak(words, 0, tables), (TextCleanup::LineBreak{"\n\n", 3}));
  EXPECT_EQ(TextCleanup::lineBreak(words, 1, tables), std::nullopt);
  EXPECT_EQ(TextCleanup::lineBreak(words, 9, tables), std::nullopt);
}

}  // namespace
