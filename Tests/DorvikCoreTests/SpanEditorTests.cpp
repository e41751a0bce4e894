/*
 * Tests SpanEditor, the text operations behind spoken edits. Each call takes the span text and the
 * active PhraseTables and returns either the new text or an EditError inside SpanEditor::Result.
 * change finds one of several candidate phrases in a span and replaces it, matching numbers as
 * digits or number words and matching inflected forms in languages that stem. numberValue,
 * alternatives and styled convert between those forms. The delete, capitalise and apply tests
 * cover the remaining commands.
 */
#include "DorvikCore/SpanEditor.hpp"

#include <gtest/gtest.h>

using namespace dorvik;

namespace {

const PhraseTables english = CommandPhrasebook::active("en");

// Wraps change with English tables by default, so each case lists only its candidates and span.
SpanEditor::Result changed(std::vector<Replacement> candidates, std::string_view text,
                           const PhraseTables& languages = english) {
  return SpanEditor::change(candidates, text, languages);
}

// Puts a string on the success side of Result so that outcomes compare directly.
SpanEditor::Result text(std::string t) { return t; }

TEST(SpanEditorChange, FindsWholeWordsNumbersAndSpacing) {
  struct Case {
    Replacement candidate;
    std::string span, expected;
  };
  // Matches are whole words, so "cats" does not match "cat". With two occurrences only the last
  // one is replaced. The replacement takes the case of the matched text: all-caps "CAT" gives
  // "Dog", and a capitalised match gives a capitalised replacement. Runs of spaces inside the
  // matched phrase still match. A dot in the phrase is matched literally, so "axb" is skipped.
  const Case cases[] = {
      {{"two", "three"}, "I have two cats", "I have three cats"},
      {{"two", "three"}, "I have 2 cats", "I have 3 cats"},
      {{"2", "3"}, "I have two cats", "I have three cats"},
      {{"2", "3"}, "I have 2 cats", "I have 3 cats"},
      {{"ten", "eleven"}, "ten", "eleven"},
      {{"cat", "dog"}, "cats and a cat", "cats and a dog"},
      {{"cat", "dog"}, "cat, then cat", "cat, then dog"},
      {{"cat", "dog"}, "CAT food", "Dog food"},
      {{"Cats", "dogs"}, "Cats", "Dogs"},
      {{"new york", "Boston"}, "to New  York now", "to Boston now"},
      {{"\xC3\xA9t\xC3\xA9", "hiver"}, "bel \xC3\x89T\xC3\x89 \xF0\x9F\x98\x80", "bel Hiver \xF0\x9F\x98\x80"},
      {{"a.b", "c"}, "axb a.b", "axb c"},  // the phrase is literal
  };
  for (const Case& c : cases) EXPECT_EQ(changed({c.candidate}, c.span), text(c.expected)) << c.span;
}

TEST(SpanEditorChange, LongestFoundCandidateWinsAndMissesAreReported) {
  // Among the candidates found, the longest wins whatever the order given. If the longer one is
  // absent, the shorter one is used.
  EXPECT_EQ(changed({{"black", "white to grey"}, {"black to white", "grey"}}, "paint it black to white"),
            text("paint it grey"));
  EXPECT_EQ(changed({{"black to white", "grey"}, {"black", "red"}}, "paint it black"), text("paint it red"));
  // When no candidate is found, the error names the first candidate; an empty list names an empty
  // phrase.
  EXPECT_EQ(changed({{"teh", "the"}, {"zz", "y"}}, "the end"), SpanEditor::Result(EditError::notFound("teh")));
  EXPECT_EQ(changed({}, "the end"), SpanEditor::Result(EditError::notFound("")));
}

TEST(SpanEditorChange, StemsOnlyInInflectedLanguages) {
  const std::string book = "ksi\xC4\x85\xC5\xBCka", books = "ksi\xC4\x85\xC5\xBCki";  // książka, książki
  // Polish tables stem, so the inflected form in the span is found; with French tables the same
  // search fails.
  EXPECT_EQ(changed({{book, "zeszyt"}}, "mam dwie " + books, CommandPhrasebook::active("pl")),
            text("mam dwie zeszyt"));
  EXPECT_EQ(changed({{book, "zeszyt"}}, "mam dwie " + books, CommandPhrasebook::active("fr")),
            SpanEditor::Result(EditError::notFound(book)));
  // Polish number words are found as digits and written back as words.
  EXPECT_EQ(changed({{"dwie", "3"}}, "mam 2 koty", CommandPhrasebook::active("pl")), text("mam 3 koty"));
  // The replacement follows the form it replaces: a digit match is written as a digit, and a
  // number-word match as the Polish word.
  EXPECT_EQ(changed({{"2", "3"}}, "mam dwie koty", CommandPhrasebook::active("pl")), text("mam trzy koty"));
}

TEST(SpanEditor, NumberWordsAndStyles) {
  const PhraseTables german = CommandPhrasebook::active("de");
  // Number words of the language match regardless of case, including alternative forms.
  EXPECT_EQ(SpanEditor::numberValue("Zwo", german), 2);
  // Digits may carry a plus sign and leading zeros.
  EXPECT_EQ(SpanEditor::numberValue("+07", german), 7);
  // Both 11 and a value too large to fit give nothing.
  EXPECT_EQ(SpanEditor::numberValue("11", german), std::nullopt);
  EXPECT_EQ(SpanEditor::numberValue("99999999999999999999", german), std::nullopt);
  // A negative number is no small number, and is neither searched nor written as a word.
  EXPECT_EQ(SpanEditor::numberValue("-3", german), std::nullopt);
  // Minus zero is read as zero, not as a negative number.
  EXPECT_EQ(SpanEditor::numberValue("-0", german), 0);
  // Number words compare under canonical equivalence: "pięć" decomposed is five too.
  const PhraseTables polish = CommandPhrasebook::active("pl");
  EXPECT_EQ(SpanEditor::numberValue("pi\u0119\u0107", polish), 5);
  EXPECT_EQ(SpanEditor::numberValue("pie\u0328c\u0301", polish), 5);
  // A capitalised decomposed original gives a capitalised composed word.
  EXPECT_EQ(SpanEditor::styled("5", "Pie\u0328c\u0301", polish), "Pi\u0119\u0107");
  // A negative number has no alternatives but itself, and styled leaves it untouched.
  EXPECT_EQ(SpanEditor::alternatives("-3", german), (std::vector<std::string>{"-3"}));
  EXPECT_EQ(SpanEditor::styled("-3", "zwei", german), "-3");
  // The spoken text comes first, then its digit, then each of the language's words for that value.
  EXPECT_EQ(SpanEditor::alternatives("two", german), (std::vector<std::string>{"two", "2", "zwei", "zwo"}));
  EXPECT_EQ(SpanEditor::alternatives("cat", german), (std::vector<std::string>{"cat"}));
  EXPECT_EQ(SpanEditor::styled("3", "Zwei", german), "Drei");
  // A digit original makes the new value a digit, even when the new value is spoken as a word.
  EXPECT_EQ(SpanEditor::styled("drei", "12", german), "3");
  // Capitalising the first character can turn it into two letters; the rest of the word is left as
  // is.
  EXPECT_EQ(SpanEditor::styled("\xC3\x9F" "e", "Xy", german), "SSe");
  // Whitespace alone is not a whole phrase.
  EXPECT_FALSE(SpanEditor::wholePhrase(" \t ", german, false));
}

TEST(SpanEditor, DeletesAndCapitalises) {
  // The last word goes with the whitespace before it, but the final punctuation stays. An emoji
  // counts as a word, a letter with its combining mark goes as one, and a single word leaves
  // nothing.
  const std::pair<std::string, std::string> lastWord[] = {
      {"Hello big world.", "Hello big."}, {"Hello world, ", "Hello,"}, {"Hello.", ""},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80!", "caf\xC3\xA9!"}, {"a e\xCC\x81", "a"},
  };
  for (const auto& [span, expected] : lastWord) EXPECT_EQ(SpanEditor::deleteLastWord(span), expected) << span;
  // Text is kept up to the last sentence mark that is followed by whitespace. The dot in 2.5 ends
  // nothing, and trailing whitespace is ignored. A mark followed directly by an emoji ends no
  // sentence, so the whole span is the last sentence and goes.
  const std::pair<std::string, std::string> lastSentence[] = {
      {"One. Two three?", "One."}, {"Version 2.5 is out. Great", "Version 2.5 is out."}, {"Only one.", ""},
      {"A! B? \n", "A!"}, {"Hi.\xF0\x9F\x98\x80 there", ""},
  };
  for (const auto& [span, expected] : lastSentence) EXPECT_EQ(SpanEditor::deleteLastSentence(span), expected) << span;
  EXPECT_EQ(SpanEditor::capitaliseWords("hello big world"), "Hello Big World");
  // Each word's first character is uppercased, a combining mark stays with its base, and the rest
  // of the word is untouched, as "IPhone" shows.
  EXPECT_EQ(SpanEditor::capitaliseWords(" e\xCC\x81t\xC3\xA9 iPhone\n\xC3\x9F"), " E\xCC\x81t\xC3\xA9 IPhone\nSS");
}

TEST(SpanEditor, DispatchesCommands) {
  // Delete and capitalise refuse empty or whitespace-only spans, but scratch clears such a span.
  // Rewrite and undo return errors here rather than text.
  EXPECT_EQ(SpanEditor::apply(EditCommand::deleteLastWord(), "  \n", english), SpanEditor::Result(EditError::emptySpan()));
  EXPECT_EQ(SpanEditor::apply(EditCommand::capitaliseThat(), "", english), SpanEditor::Result(EditError::emptySpan()));
  EXPECT_EQ(SpanEditor::apply(EditCommand::scratchThat(), " ", english), text(""));
  EXPECT_EQ(SpanEditor::apply(EditCommand::rewrite("x"), "a", english), SpanEditor::Result(EditError::unsupportedField()));
  EXPECT_EQ(SpanEditor::apply(EditCommand::undo(), "a", english), SpanEditor::Result(EditError::nothingToUndo()));
  EXPECT_EQ(SpanEditor::apply(EditCommand::deleteLastSentence(), "A. B", english), text("A."));
  EXPECT_EQ(SpanEditor::apply(EditCommand::change({{"b", "c"}}), "a b", english), text("a c"));
}

}  // namespace
