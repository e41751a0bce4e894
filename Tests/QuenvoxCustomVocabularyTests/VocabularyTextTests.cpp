/*
 * Checks the text helpers of custom-vocabulary rescoring: similarity normalisation and scoring,
 * the gathering of normalised term and alias forms, capitalisation transfer, word-boundary
 * markers, and UTF-8 byte slicing and alignment. Each test feeds a table of inputs to one free
 * function and compares exact outputs. The cases pin down edge behaviour such as empty text,
 * decomposed accents and ranges that cut a character.
 */
#include <gtest/gtest.h>

#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyText.hpp"

namespace quenvox {
namespace {

using namespace VocabularyText;
using Range = std::optional<ByteRange>;

// Runs of whitespace, including no-break and ideographic spaces, become one space and are trimmed.
// The ASCII apostrophe survives, but the typographic one is removed.
TEST(VocabularyText, NormalisationKeepsLettersNumbersApostrophesAndHyphens) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"  Hello,  World! ", "hello world"},
      {"e-mail", "e-mail"},
      {"U.S.A.", "usa"},
      {"a\r\nb", "a b"},
      {"a\t\t b", "a b"},
      {"!!! ...", ""},
      {"O'Neil", "o'neil"},
      {"O\u2019Neil", "oneil"},
      {"R2-D2 #1", "r2-d2 1"},
      {"Cafe\u0301", "caf\u00E9"},  // returned composed, so equal texts are equal bytes
      {"\u00A0word\u3000", "word"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeForSimilarity(c.text), c.expected) << "'" << c.text << "'";
}

// Lengths count user-perceived characters. Flaw and lawn differ by two edits over four characters,
// giving 0.5; tensor and tensorflow differ by four over ten, giving 0.6; two empty strings score
// 1.
TEST(VocabularyText, SimilarityIsOneMinusTheRelativeCharacterDistance) {
  const struct {
    const char* a;
    const char* b;
    float expected;
  } cases[] = {
      {"", "", 1.0f},         {"abc", "", 0.0f},       {"flaw", "lawn", 0.5f},
      {"ABC", "abc", 1.0f},   {"caf\u00E9", "cafe\u0301", 1.0f},
      {"tensor", "tensorflow", 0.6f},
      {"\U0001F468\u200D\U0001F469x", "x", 0.5f},  // a family emoji is one character
  };
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(stringSimilarity(c.a, c.b), c.expected) << c.a << " / " << c.b;
    EXPECT_FLOAT_EQ(stringSimilarity(c.b, c.a), c.expected) << "symmetric";
  }
}

// Aliases keep their spelling as written. An alias that normalises to nothing, or to a form
// already present, is dropped, and the first spelling wins.
TEST(VocabularyText, NormalisedFormsPutTheCanonicalTermFirstAndDropRepeats) {
  const auto forms = normalizedForms("Dr. Smith", {"dr smith", "Doctor Smith", "...", "DOCTOR SMITH"});
  ASSERT_EQ(forms.size(), 2u);
  EXPECT_EQ(forms[0], (NormalizedForm{"dr smith", 2, std::nullopt}));
  EXPECT_EQ(forms[1], (NormalizedForm{"doctor smith", 2, "Doctor Smith"}));
  // The hash tells an absent alias from an empty one, as equality does.
  EXPECT_NE(std::hash<NormalizedForm>()(forms[0]), std::hash<NormalizedForm>()(NormalizedForm{"dr smith", 2, ""}));
}

// Aliases come from every term whose text lower-cases to the queried term's, here Acme and ACME,
// in vocabulary order.
TEST(VocabularyText, FormsAndSetsGatherAliasesOfTermsWithTheSameLowerCasedText) {
  const std::vector<CustomVocabularyTerm> vocabulary{
      CustomVocabularyTerm({.text = "Acme", .aliases = {{"ak me"}}}),
      CustomVocabularyTerm({.text = "ACME", .aliases = {{"acmee"}}}),
      CustomVocabularyTerm({.text = "Other", .aliases = {{"?!"}}}),
  };
  const auto forms = buildNormalizedForms(CustomVocabularyTerm({.text = "acme", .aliases = {{"a.c.m.e"}}}), vocabulary);
  std::vector<std::string> texts;
  for (const auto& form : forms) texts.push_back(form.normalized);
  EXPECT_EQ(texts, (std::vector<std::string>{"acme", "ak me", "acmee"}));  // "a.c.m.e" repeats "acme"

  // The alias ?! normalises to empty and is left out.
  EXPECT_EQ(buildVocabularyNormalizedSet(vocabulary),
            (std::unordered_set<std::string>{"acme", "ak me", "acmee", "other"}));
}

// An upper-case first character in the original upper-cases only the replacement's first
// character, so HELLO with iPhone gives IPhone. A digit or an empty original leaves the
// replacement unchanged.
TEST(VocabularyText, CapitalisationFollowsTheFirstCharacterOnly) {
  const struct {
    const char* original;
    const char* replacement;
    const char* expected;
  } cases[] = {
      {"Hello", "world", "World"}, {"hello", "world", "world"}, {"", "world", "world"},
      {"Hello", "iphone", "Iphone"}, {"HELLO", "iPhone", "IPhone"}, {"Hello", "", ""},
      {"\u00C9lan", "\u00E9mile", "\u00C9mile"}, {"Hello", "3d", "3d"}, {"7up", "world", "world"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(preserveCapitalization(c.original, c.replacement), c.expected) << c.original << " / " << c.replacement;
  }
}

TEST(VocabularyText, WordBoundaryMarkers) {
  // Only a leading marker or space counts, and stripping removes just one marker.
  EXPECT_TRUE(isWordBoundary("\u2581a"));
  EXPECT_TRUE(isWordBoundary(" a"));
  EXPECT_FALSE(isWordBoundary("a\u2581"));
  EXPECT_EQ(stripWordBoundaryPrefix("\u2581\u2581a"), "\u2581a");
  EXPECT_EQ(stripWordBoundaryPrefix(" a"), "a");
  EXPECT_EQ(stripWordBoundaryPrefix("a"), "a");
}

// The é occupies bytes 1 to 3 of the six-byte text, so a range ending at 2 splits it. An empty
// range at the very end is allowed.
TEST(VocabularyText, SlicesOnlyAtCharacterBoundaries) {
  const std::string text = "h\u00E9llo";
  EXPECT_EQ(substring(text, {1, 3}), "\u00E9");
  EXPECT_EQ(substring(text, {1, 2}), std::nullopt);
  EXPECT_EQ(substring(text, {0, 7}), std::nullopt);
  EXPECT_EQ(substring(text, {-1, 2}), std::nullopt);
  EXPECT_EQ(substring(text, {3, 1}), std::nullopt);
  EXPECT_EQ(substring(text, {6, 6}), "");
  EXPECT_EQ(substring("e\u0301x", {0, 1}), std::nullopt);  // inside one character
}

// The quoted case drops the three-byte opening quote, the closing quote and the comma, leaving
// bytes 3 to 7. An end still on !, ? or ( gives nullopt, as does a range with nothing left after
// stripping.
TEST(VocabularyText, LexicalRangesStripWrappersAndNeedSafeEnds) {
  const struct {
    std::string text;
    Range expected;
  } cases[] = {
      {"\u201Cword\u201D,", ByteRange{3, 7}},
      {"word!", std::nullopt},
      {"word?", std::nullopt},
      {"$5", ByteRange{0, 2}},
      {"(word", std::nullopt},
      {"\"\"", std::nullopt},
      {"e-mail.", ByteRange{0, 6}},
      {"#tag", ByteRange{0, 4}},
      {"\u00AB\u00BB", std::nullopt},
      {"\u2026", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lexicalUTF8Range({0, static_cast<std::int64_t>(c.text.size())}, c.text), c.expected) << c.text;
  }
  EXPECT_TRUE(isSafeLexicalBoundary("+\u0301"));  // a math symbol with a combining mark
  EXPECT_FALSE(isSafeLexicalBoundary("!"));
  EXPECT_TRUE(isSafeLexicalBoundary("\u00BD"));  // a vulgar fraction has a numeric type
}

// If the words cannot be laid over the text, every entry is nullopt, as in the last case.
// Otherwise one word's trimmed range can still fail on its own, as world! does.
TEST(VocabularyText, WordsAlignOnlyWhenExactlyOneWayAccountsForEveryLetter) {
  const struct {
    std::string text;
    std::vector<std::string> words;
    std::vector<Range> expected;
  } cases[] = {
      {"Hello, world!", {"Hello,", "world!"}, {ByteRange{0, 5}, std::nullopt}},
      {"Say \u201Chi\u201D.", {"Say", "\u201Chi\u201D."}, {ByteRange{0, 3}, ByteRange{7, 9}}},
      {"the the", {"the"}, {std::nullopt}},
      {"the cat", {"the", "cat"}, {ByteRange{0, 3}, ByteRange{4, 7}}},
      {"- -", {"-"}, {std::nullopt}},
      {"a b", {"a", ""}, {std::nullopt, std::nullopt}},
      {"a b", {}, {}},
      {"ab ab", {"ab", "ab"}, {ByteRange{0, 2}, ByteRange{3, 5}}},
      {"cafe\u0301 x", {"cafe", "x"}, {std::nullopt, std::nullopt}},  // "cafe" ends inside a character
  };
  for (const auto& c : cases) EXPECT_EQ(alignBaseWordsToUTF8Ranges(c.text, c.words), c.expected) << c.text;
}

}  // namespace
}  // namespace quenvox
