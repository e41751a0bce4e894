/*
 * Checks Vocabulary parsing, replacement and prompt building. Parsing is checked for comments,
 * hints, rules, per-line errors, entry and length limits, line-end counting and malformed input.
 * Replacement is checked against hand-written cases and, for random vocabularies, against
 * SingleExpressionVocabulary. whisperPrompt is checked against its character limit.
 */
#include "DorvikCore/Vocabulary.hpp"

#include <gtest/gtest.h>

#include <random>

#include "DorvikCoreTests/VocabularyReference.hpp"

using dorvik::Vocabulary;

namespace {

// Each of these helpers parses a file and keeps one half of the result.
Vocabulary parsed(const std::string& file) { return Vocabulary::parse(file).vocabulary; }

std::vector<Vocabulary::LineError> errorsOf(const std::string& file) { return Vocabulary::parse(file).errors; }

// Gives count distinct one-word entries, one per line.
std::string entryLines(int count) {
  std::string file;
  for (int i = 0; i < count; ++i) file += "word" + std::to_string(i) + "\n";
  return file;
}

TEST(VocabularyParse, ReadsHintsRulesAndComments) {
  const auto result = Vocabulary::parse(
      "# Words written your way\n"
      "\n"
      "  Kubernetes\t\n"
      "cubanites | kubernates => Kubernetes\n"
      "sig => Best wishes,\\nThe desk\n"
      "four => one two three four\n"
      "three => one two three\n"
      "  # not a comment only at the start? still a comment after trimming\n");
  EXPECT_TRUE(result.errors.empty());
  // A bare line becomes a rule whose spoken and written forms are the same. "|" separates spoken
  // forms, and "\n" in a written form becomes a newline.
  const std::vector<Vocabulary::Rule> rules{
      {{"Kubernetes"}, "Kubernetes"},
      {{"cubanites", "kubernates"}, "Kubernetes"},
      {{"sig"}, "Best wishes,\nThe desk"},
      {{"four"}, "one two three four"},
      {{"three"}, "one two three"},
  };
  EXPECT_EQ(result.vocabulary.rules(), rules);
  // Not every written form is a hint: the written forms of sig and four are absent.
  EXPECT_EQ(result.vocabulary.hints(), (std::vector<std::string>{"Kubernetes", "Kubernetes", "one two three"}));
}

TEST(VocabularyParse, ReportsBadLinesByNumberAndKeepsTheRest) {
  const auto result = Vocabulary::parse(
      "=> Foo\n"
      "| => Foo\n"
      "foo =>\n"
      "a => b => c\n"
      "good => Good\n"
      "a # b\n");
  // Line numbers count from 1 and include comment and blank lines.
  const std::vector<Vocabulary::LineError> expected{
      {1, "Nothing before \u201C=>\u201D"},
      {2, "Nothing before \u201C=>\u201D"},
      {3, "Nothing after \u201C=>\u201D"},
      {4, "More than one \u201C=>\u201D"},
  };
  EXPECT_EQ(result.errors, expected);
  EXPECT_EQ(result.vocabulary.rules().size(), 2u);
  // "a # b" is not a comment because "#" is not first, so it loads as a bare entry.
  EXPECT_EQ(result.vocabulary.hints(), (std::vector<std::string>{"Good", "a # b"}));
}

TEST(VocabularyParse, StopsAfterFiveHundredEntries) {
  const auto result = Vocabulary::parse("# comment\n" + entryLines(502));
  EXPECT_EQ(result.vocabulary.rules().size(), 500u);
  EXPECT_EQ(result.errors, (std::vector<Vocabulary::LineError>{{502, "More than 500 entries; the rest are ignored"}}));
  // Bad lines are not entries and do not count towards the limit.
  EXPECT_TRUE(errorsOf("=> x\n" + entryLines(500)).size() == 1);
}

TEST(VocabularyParse, LimitsLineLengthInCharacters) {
  const std::string ok(500, 'a');
  // The third line is 504 characters with its spaces but passes, so the limit applies after
  // trimming.
  const auto result = Vocabulary::parse(ok + "\n" + std::string(501, 'b') + "\n  " + ok + "  \n");
  EXPECT_EQ(result.errors, (std::vector<Vocabulary::LineError>{{2, "Longer than 500 characters"}}));
  EXPECT_EQ(result.vocabulary.rules().size(), 2u);
  // 500 characters of two bytes each, and 500 emoji of four, are within the limit.
  std::string accented, emoji;
  for (int i = 0; i < 500; ++i) accented += "\xC3\xA9", emoji += "\xF0\x9F\x98\x80";
  EXPECT_TRUE(errorsOf(accented + "\n" + emoji).empty());
}

TEST(VocabularyParse, CountsLineEndsLikeAnEditor) {
  // CR LF is one line end; every other line-break character ends a line on its own.
  const auto errors = errorsOf("a\r\n=>x\r\nb\r=>y\n\n=>z\xE2\x80\xA8=>w\r\n");
  EXPECT_EQ(errors.size(), 4u);
  std::vector<int> lines;
  for (const auto& e : errors) lines.push_back(e.line);
  EXPECT_EQ(lines, (std::vector<int>{2, 4, 6, 7}));
}

TEST(VocabularyParse, HostileFilesGetAClearOutcome) {
  // Invalid UTF-8 is read with replacement characters; NUL is an ordinary character.
  const auto bad = Vocabulary::parse(std::string("caf\xFF\n\xC3\n", 7) + std::string("a\0b => c\n", 9));
  EXPECT_TRUE(bad.errors.empty());
  EXPECT_EQ(bad.vocabulary.hints(),
            (std::vector<std::string>{"caf\xEF\xBF\xBD", "\xEF\xBF\xBD", "c"}));
  // The NUL stays inside the spoken form, which keeps all three bytes.
  EXPECT_EQ(bad.vocabulary.rules()[2].spoken, (std::vector<std::string>{std::string("a\0b", 3)}));

  // A 10 MB line is reported without being read to its end.
  const auto huge = Vocabulary::parse(std::string(10'000'000, 'x') + "\nok\n");
  EXPECT_EQ(huge.errors, (std::vector<Vocabulary::LineError>{{1, "Longer than 500 characters"}}));
  // Reading resumes on the line after the overlong one.
  EXPECT_EQ(huge.vocabulary.hints(), (std::vector<std::string>{"ok"}));

  // 100,000 lines: the first 500 entries load and reading stops at the next one.
  const auto many = Vocabulary::parse(entryLines(100'000));
  EXPECT_EQ(many.vocabulary.rules().size(), 500u);
  EXPECT_EQ(many.errors.size(), 1u);
}

TEST(VocabularyParse, EqualityIsByRulesAndHints) {
  // Spaces around forms do not count, but case in the written form does, and canonical equivalents
  // compare equal.
  EXPECT_EQ(parsed("a => b\nc"), parsed("  a  =>  b \n c "));
  EXPECT_NE(parsed("a => b"), parsed("a => B"));
  EXPECT_EQ(parsed("caf\xC3\xA9"), parsed("cafe\xCC\x81"));  // canonically equal
  EXPECT_EQ(parsed("# only comments\n\n"), Vocabulary());
}

struct ApplyCase {
  std::string file, input, expected;
};

TEST(VocabularyApply, ReplacesWholeWordsInAnyCase) {
  // Matching ignores case, including folds that change length. Longer forms win whatever their
  // order in the file. Written text is inserted literally, so "$1" and "\0" stay as typed. A form
  // must not touch a letter or digit, which leaves "12fa" alone.
  const ApplyCase cases[] = {
      {"Kubernetes", "we run kubernetes here", "we run Kubernetes here"},
      {"Kubernetes", "KUBERNETES!", "Kubernetes!"},
      {"Kubernetes", "kubernetesctl and xkubernetes", "kubernetesctl and xkubernetes"},
      {"new york => New York", "new york, New-York, new   york, new -\t york", "New York, New York, New York, New York"},
      {"new york => New York", "renew york", "renew york"},
      {"new york => NY\nnew => fresh", "new york and new car", "NY and fresh car"},
      {"new => fresh\nnew york => NY", "new york and new car", "NY and fresh car"},
      {"dollar => $1 costs \\0\nslash => a\\b", "dollar slash", "$1 costs \\0 a\\b"},
      {"sig => Best,\\nMe", "end sig", "end Best,\nMe"},
      {"c++ => C++", "I like c++ and C++.", "I like C++ and C++."},
      {"2fa => 2FA", "use 2fa or 12fa", "use 2FA or 12fa"},
      {"caf\xC3\xA9 => Caf\xC3\xA9", "CAF\xC3\x89 \xF0\x9F\x98\x80" "caf\xC3\xA9", "Caf\xC3\xA9 \xF0\x9F\x98\x80" "Caf\xC3\xA9"},
      {"stra\xC3\x9F" "e => Stra\xC3\x9F" "e", "STRASSE strasse", "Stra\xC3\x9F" "e Stra\xC3\x9F" "e"},
      {"a => b", "", ""},
  };
  for (const ApplyCase& c : cases) {
    const Vocabulary vocabulary = parsed(c.file);
    EXPECT_EQ(vocabulary.apply(c.input), c.expected) << c.file << " / " << c.input;
  }
  EXPECT_EQ(Vocabulary().apply("as is"), "as is");
}

TEST(VocabularyApply, KeepsBrokenTextAroundMatches) {
  const Vocabulary vocabulary = parsed("foo => Foo");
  // Invalid bytes around a match are copied through unchanged.
  EXPECT_EQ(vocabulary.apply("\xFF" "foo \xC3"), "\xFF" "Foo \xC3");
  // A combining mark after the word is not a letter or digit, so the word still matches.
  EXPECT_EQ(vocabulary.apply("foo\xCC\x81 x"), "Foo\xCC\x81 x");
}

// The fast matcher must agree with the single expression on every text; random vocabularies
// over a small alphabet make overlapping and nested spoken forms likely.
TEST(VocabularyApply, AgreesWithTheSingleExpression) {
  // A fixed seed makes any failure repeat exactly.
  std::mt19937 rng(7);
  const std::vector<std::string> pieces{"a", "b", "ab", "ss", "\xC3\x9F", "S", "-", " ", "  ", "\xC3\xA9",
                                        "e\xCC\x81", "1", ".", "\xF0\x9F\x98\x80", "K", "\xE2\x84\xAA", "x", "\xCD\x85"};
  const auto phrase = [&](int maxPieces) {
    std::string s;
    const int n = 1 + static_cast<int>(rng() % static_cast<unsigned>(maxPieces));
    for (int i = 0; i < n; ++i) s += pieces[rng() % pieces.size()];
    return s;
  };
  for (int round = 0; round < 400; ++round) {
    std::string file;
    const int rules = 1 + static_cast<int>(rng() % 8);
    // Each rule has one or two spoken forms written as W plus its index, so the output shows which
    // rule won.
    for (int r = 0; r < rules; ++r) file += phrase(4) + (rng() % 2 ? " | " + phrase(3) : "") + " => W" + std::to_string(r) + "\n";
    const Vocabulary vocabulary = parsed(file);
    const dorvik::testing::SingleExpressionVocabulary reference(vocabulary);
    for (int t = 0; t < 20; ++t) {
      const std::string text = phrase(20);
      // ASSERT stops at the first disagreement and prints the file and text behind it.
      ASSERT_EQ(vocabulary.apply(text), reference.apply(text))
          << "file:\n" << file << "text: " << text;
    }
  }
}

TEST(VocabularyPrompt, JoinsHintsUpToTheLimit) {
  EXPECT_EQ(Vocabulary::whisperPrompt({"A", "B"}), "A, B");
  EXPECT_EQ(Vocabulary::whisperPrompt({}), std::nullopt);
  // A first hint longer than 600 characters leaves no prompt at all.
  EXPECT_EQ(Vocabulary::whisperPrompt({std::string(601, 'x'), "short"}), std::nullopt);
  const std::string fill(596, 'x');
  // The total is 596 + 2 for ", " + 2 = 600.
  EXPECT_EQ(Vocabulary::whisperPrompt({fill, "ab", "c"}), fill + ", ab");  // 600 characters exactly
  // "abc" makes 601, and "d" after it is not tried although it would fit.
  EXPECT_EQ(Vocabulary::whisperPrompt({fill, "abc", "d"}), fill);          // stops at the first that does not fit
}

}  // namespace
