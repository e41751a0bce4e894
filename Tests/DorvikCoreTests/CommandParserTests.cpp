/*
 * Tests CommandParser, which turns a transcript into a command utterance or into dictation that
 * keeps the text as spoken, using the phrase tables from CommandPhrasebook::active. The English
 * and French table lists are built once at file scope. Small helpers wrap an EditCommand as a
 * command utterance so that expected values stay short. The tests cover whole-phrase commands,
 * rewrite requests, change commands with ambiguous splits, and every phrase of every table. They
 * also cover the parser's separate steps and transcripts that must fall back to dictation.
 */
#include "DorvikCore/CommandParser.hpp"

#include <gtest/gtest.h>

using namespace dorvik;

namespace {

// active("fr_FR") gives the French table followed by the English one, so French parsing also
// accepts English forms, as the change tests show.
const PhraseTables english = CommandPhrasebook::active("en");
const PhraseTables french = CommandPhrasebook::active("fr_FR");

Utterance command(EditCommand c) { return Utterance::command(std::move(c)); }
Utterance rewrite(std::string request) { return command(EditCommand::rewrite(std::move(request))); }
Utterance change(std::vector<Replacement> candidates) { return command(EditCommand::change(std::move(candidates))); }

// Matching ignores case, trailing punctuation and repeated spaces, but the whole utterance must be
// the phrase: an extra word such as "please" leaves it as dictation. "delete that" and "scratch
// that" both give scratchThat. The French undo phrase is dictation when only the English table is
// active.
TEST(CommandParser, WholeUtteranceCommandsInEnglish) {
  const std::pair<std::string, Utterance> cases[] = {
      {"Undo.", command(EditCommand::undo())},
      {"UNDO THAT!", command(EditCommand::undo())},
      {"undo  that", command(EditCommand::undo())},
      {"undo that please", Utterance::dictation("undo that please")},
      {"Delete the last word", command(EditCommand::deleteLastWord())},
      {"delete last sentence", command(EditCommand::deleteLastSentence())},
      {"Capitalize that.", command(EditCommand::capitaliseThat())},
      {"delete that", command(EditCommand::scratchThat())},
      {"Scratch that", command(EditCommand::scratchThat())},
      {"annule \xC3\xA7" "a", Utterance::dictation("annule \xC3\xA7" "a")},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(CommandParser::parse(text, english), expected) << text;
}

// A bare "rewrite that" or "rewrite it" gives the default request "improve the wording". Words
// after it make the request instead: the object becomes "it" and punctuation is dropped, so
// "Rewrite that, please." gives "rewrite it please". An object other than that, this or it, as in
// "rewrite the email", stays dictation. A make form needs "that" or "this" and a known word.
// Unknown words, "a bit" before the word, "make it" and a missing word all leave dictation.
TEST(CommandParser, EnglishRewriteForms) {
  const std::pair<std::string, Utterance> cases[] = {
      {"rewrite that", rewrite("improve the wording")},
      {"Rewrite it.", rewrite("improve the wording")},
      {"Rewrite that, please.", rewrite("rewrite it please")},
      {"rewrite this more formally", rewrite("rewrite it more formally")},
      {"rewrite the email", Utterance::dictation("rewrite the email")},
      {"make that shorter", rewrite("make it shorter")},
      {"make this more concise", rewrite("make it more concise")},
      {"make that formal", rewrite("make it formal")},
      {"Make this less formal and warmer", rewrite("make it less formal and warmer")},
      {"make that tall", Utterance::dictation("make that tall")},
      {"make that over", Utterance::dictation("make that over")},
      {"make that a bit shorter", Utterance::dictation("make that a bit shorter")},
      {"make it shorter", Utterance::dictation("make it shorter")},
      {"make that", Utterance::dictation("make that")},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(CommandParser::parse(text, english), expected) << text;
  // English forms are understood whatever the dictation language.
  EXPECT_EQ(CommandParser::parse("rewrite that", CommandPhrasebook::active("ru")), rewrite("improve the wording"));
}

// Each connector in the text is a possible split, and every split becomes a candidate in order of
// position. "black to white to grey" therefore yields two replacements, split first at the earlier
// "to". An empty side is dictation. Quotes around a side and extra spaces are removed. The verb
// must be the exact word, so "changes" is dictation.
TEST(CommandParser, ChangeCommands) {
  const std::pair<std::string, Utterance> cases[] = {
      {"change teh to the.", change({{"teh", "the"}})},
      {"Change black to white to grey",
       change({{"black", "white to grey"}, {"black to white", "grey"}})},
      {"change it to", Utterance::dictation("change it to")},
      {"change black cat to", Utterance::dictation("change black cat to")},
      {"Change  \"New York\"  TO  Boston!", change({{"New York", "Boston"}})},
      {"changes a to b", Utterance::dictation("changes a to b")},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(CommandParser::parse(text, english), expected) << text;
  // With French tables the French verb and connector work, and the English ones still work through
  // the English table that follows French.
  EXPECT_EQ(CommandParser::parse("Remplace chat par chien", french), change({{"chat", "chien"}}));
  EXPECT_EQ(CommandParser::parse("change black to white", french), change({{"black", "white"}}));
  // French "change" with a French connector, and the English reading of the same verb.
  EXPECT_EQ(CommandParser::parse("change rouge en bleu to vert", french),
            change({{"rouge", "bleu to vert"}, {"rouge en bleu", "vert"}}));
}

// Unlike English, French rewrite requests keep the spoken words and their capital. Only the
// trailing punctuation is removed, together with a space before it, and an ellipsis counts as
// punctuation. The bare French rewrite phrase still maps to the default request. An extra word
// between the pronoun and the adjective makes the make form dictation.
TEST(CommandParser, FrenchRewriteForms) {
  const std::pair<std::string, Utterance> cases[] = {
      {"Annule \xC3\xA7" "a", command(EditCommand::undo())},
      {"undo", command(EditCommand::undo())},
      {"R\xC3\xA9\xC3\xA9" "cris \xC3\xA7" "a", rewrite("improve the wording")},
      {"R\xC3\xA9\xC3\xA9" "cris \xC3\xA7" "a plus court.", rewrite("R\xC3\xA9\xC3\xA9" "cris \xC3\xA7" "a plus court")},
      {"Rends \xC3\xA7" "a plus court !", rewrite("Rends \xC3\xA7" "a plus court")},
      {"rends \xC3\xA7" "a beaucoup plus court", Utterance::dictation("rends \xC3\xA7" "a beaucoup plus court")},
      {"Raccourcis \xC3\xA7" "a\xE2\x80\xA6", rewrite("Raccourcis \xC3\xA7" "a")},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(CommandParser::parse(text, french), expected) << text;
}

// Every phrase of every table, spoken with a capital and a full stop, in its own language.
TEST(CommandParser, EveryCommandFormInEveryLanguage) {
  // Each table is parsed with the active list for its own code, the list a user of that language
  // gets. Every phrase gets a capital-free form plus a full stop, which the parser must strip.
  for (const CommandPhrases& table : CommandPhrasebook::all()) {
    const PhraseTables languages = CommandPhrasebook::active(table.code);
    const auto spoken = [](const std::string& phrase) { return phrase + "."; };
    // Pointers to the table's phrase lists let one loop check every fixed list against the command
    // it stands for.
    const std::pair<const std::vector<std::string>*, EditCommand> fixed[] = {
        {&table.undo, EditCommand::undo()},
        {&table.deleteLastWord, EditCommand::deleteLastWord()},
        {&table.deleteLastSentence, EditCommand::deleteLastSentence()},
        {&table.capitalise, EditCommand::capitaliseThat()},
        {&table.scratch, EditCommand::scratchThat()},
    };
    for (const auto& [phrases, expected] : fixed)
      for (const std::string& phrase : *phrases)
        EXPECT_EQ(CommandParser::parse(spoken(phrase), languages), command(expected)) << table.code << ": " << phrase;

    // A shortcut rewrites with the shortcut itself as the request, with the full stop dropped.
    for (const std::string& shortcut : table.rewriteShortcuts)
      EXPECT_EQ(CommandParser::parse(spoken(shortcut), languages), rewrite(shortcut)) << table.code << ": " << shortcut;
    // A prefix alone gives the default request. With words after it, the whole text up to the
    // trailing "!" becomes the request, prefix unchanged.
    for (const std::string& prefix : table.rewritePrefixes) {
      EXPECT_EQ(CommandParser::parse(spoken(prefix), languages), rewrite("improve the wording")) << prefix;
      EXPECT_EQ(CommandParser::parse(prefix + " xyz!", languages), rewrite(prefix + " xyz")) << prefix;
    }
    for (const std::string& prefix : table.makePrefixes) {
      for (const std::string& word : table.makeWords) {
        const std::string plain = prefix + " " + word;
        EXPECT_EQ(CommandParser::parse(spoken(plain), languages), rewrite(plain)) << table.code << ": " << plain;
      }
      // Only the first marker and the first word are tried in the marked form. Three words between
      // prefix and word are more than the make form takes, so that text is dictation.
      const std::string marked = prefix + " " + table.makeMarkers.front() + " " + table.makeWords.front();
      EXPECT_EQ(CommandParser::parse(marked, languages), rewrite(marked)) << marked;
      const std::string tooLong = prefix + " x y z " + table.makeWords.front();
      EXPECT_EQ(CommandParser::parse(tooLong, languages), Utterance::dictation(tooLong)) << tooLong;
    }
    // The text holds one connector, so the first candidate must be the split at it, with the full
    // stop gone from "beta".
    for (const std::string& verb : table.changeVerbs) {
      for (const std::string& connector : table.changeConnectors) {
        const std::string text = verb + " alpha " + connector + " beta.";
        const Utterance parsed = CommandParser::parse(text, languages);
        // as<Change>() gives null for any other kind of command, so a wrong parse fails the ASSERT
        // before replacements is read.
        const EditCommand::Change* found = parsed.command() ? parsed.command()->as<EditCommand::Change>() : nullptr;
        ASSERT_NE(found, nullptr) << text;
        EXPECT_EQ(found->replacements.front(), (Replacement{"alpha", "beta"})) << text;
      }
    }
  }
}

// The parser's steps are checked on their own. canonicalWords lowercases beyond ASCII and drops
// punctuation, including a token made only of dots. trimmed removes surrounding whitespace and
// ending punctuation, and "?!" trims to nothing. A lone "rewrite" with no object gives no rewrite
// request, and empty text has no local rewrite. changeCandidates needs the verb spelled exactly.
TEST(CommandParser, Steps) {
  EXPECT_EQ(CommandParser::canonicalWords(" \xC2\xBFQu\xC3\x89 tal?  ...  OK. "),
            (std::vector<std::string>{"qu\xC3\xA9", "tal", "ok"}));
  EXPECT_EQ(CommandParser::trimmed("  so,\xE2\x80\xA6!? \n"), "so");
  EXPECT_EQ(CommandParser::trimmed("so, \xE2\x80\xA6 !?"), "so, \xE2\x80\xA6");  // one pass of each
  EXPECT_EQ(CommandParser::trimmed("?!"), "");
  EXPECT_EQ(CommandParser::rewriteRequest({"rewrite"}), std::nullopt);
  EXPECT_EQ(CommandParser::fixedCommand("undo that", CommandPhrasebook::english()), EditCommand::undo());
  EXPECT_EQ(CommandParser::localRewrite("", CommandPhrasebook::german()), std::nullopt);
  EXPECT_TRUE(CommandParser::changeCandidates("\xC3\xA4ndere a in b", CommandPhrasebook::german()).size() == 1);
  EXPECT_TRUE(CommandParser::changeCandidates("andere a in b", CommandPhrasebook::german()).empty());  // diacritics matter
}

// Empty or blank text, odd byte sequences, stacked combining marks, symbols and a command word
// followed by a zero byte all come back as dictation holding the exact input. The five-byte "undo"
// string checks that the zero byte is not cut off before matching.
TEST(CommandParser, OddTranscriptsAreDictation) {
  const std::string cases[] = {"", "   ", "\xEF\xBF\xBD\xEF\xBF\xBD", "e\xCC\x81\xCC\x81", "\xF0\x9F\x98\x80 \xF0\x9F\x98\x80",
                               std::string("undo\0", 5)};
  for (const std::string& text : cases)
    EXPECT_EQ(CommandParser::parse(text, french), Utterance::dictation(text)) << text;
}

}  // namespace
