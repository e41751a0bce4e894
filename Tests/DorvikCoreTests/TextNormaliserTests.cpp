/*
 * Tests TextNormaliser. clean strips noise tags and collapses whitespace, and returns nothing when
 * no speech is left. joined decides whether a space goes before new text, given the character
 * before the caret. character and text read a value at UTF-16 offsets and refuse offsets that fall
 * inside a character.
 */
#include "DorvikCore/TextNormaliser.hpp"

#include <gtest/gtest.h>

#include <chrono>

using namespace dorvik;

namespace {

TEST(TextNormaliserClean, RemovesNoiseTagsAndWhitespace) {
  // Square-bracket tags go whatever they contain, while parenthesised and starred tags go only
  // when their contents are known noise, in any case. Unclosed brackets stay. Text with no letters
  // or digits, such as punctuation or an emoji alone, gives nothing.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"[BLANK_AUDIO]", std::nullopt},
      {"(music)", std::nullopt},
      {"(Music playing) Hello", "Hello"},
      {"*laughs* hi", "*laughs* hi"},  // the starred list has no "laughs"
      {"(laughs) hi", "hi"},
      {"(cough) ok", "ok"},
      {"(COUGHS) ok", "ok"},
      {"*Applause all round* yes", "yes"},
      {"Hello\n\nworld", "Hello world"},
      {"  a \t b\xE2\x80\xA8", "a b"},
      {"?!", std::nullopt},
      {"", std::nullopt},
      {"[a] b [c", "b [c"},
      {"(noise", "(noise"},
      {"\xF0\x9F\x98\x80", std::nullopt},               // an emoji alone is no speech
      {"\xEF\xBF\xBD caf\xC3\xA9", "\xEF\xBF\xBD caf\xC3\xA9"},  // a replacement character stays
      {"\xCC\x81", "\xCC\x81"},                         // a lone combining mark is a mark
  };
  for (const auto& [raw, cleaned] : cases) EXPECT_EQ(TextNormaliser::clean(raw), cleaned) << raw;
}

// 200,000 unclosed openers check that the scan stays linear. A quadratic scan would exceed the
// 5-second bound.
TEST(TextNormaliserClean, UnclosedBracketsDoNotTakeQuadraticTime) {
  const auto started = std::chrono::steady_clock::now();
  const std::string brackets(200'000, '[');
  std::string tags;
  while (tags.size() < 200'000) tags += "(music";
  EXPECT_EQ(TextNormaliser::clean(brackets), std::nullopt);
  // Nothing closes, so the whole input survives: the tags plus the 2 leading characters.
  EXPECT_EQ(TextNormaliser::clean("] " + tags).value().size(), tags.size() + 2);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(TextNormaliserJoined, PutsASpaceOnlyWhereWordsWouldRunTogether) {
  struct Case {
    std::string text;
    std::optional<std::string> previous;
    std::string expected;
  };
  // A space is added only when a word or emoji follows a letter. None is added after an opening
  // bracket, quote or whitespace, at the start, or before punctuation, a leading newline or empty
  // text.
  const Case cases[] = {
      {"hello", "a", " hello"},
      {"hello", "(", "hello"},
      {"hello", "\xE2\x80\x9C", "hello"},
      {"hello", "'", "hello"},
      {"hello", " ", "hello"},
      {"hello", "\n", "hello"},
      {"hello", std::nullopt, "hello"},
      {", and", "a", ", and"},
      {"\nnext", "a", "\nnext"},
      {"", "a", ""},
      {")", "a", ")"},
      {"\xF0\x9F\x98\x80", "a", " \xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(TextNormaliser::joined(c.text, c.previous), c.expected) << c.text;
}

TEST(TextNormaliserCaret, ReadsCharactersBeforeUtf16Offsets) {
  // "a" + U+1F600 (two units) + "e" + U+0301 (one character): units a=0, emoji=1..2, e=3, mark=4.
  const std::string text = "a\xF0\x9F\x98\x80" "e\xCC\x81";
  // character(n) returns the whole character that ends at or spans unit n-1. Offset 0, offsets
  // past the end and negative offsets give nothing.
  EXPECT_EQ(TextNormaliser::character(0, text), std::nullopt);
  EXPECT_EQ(TextNormaliser::character(1, text), "a");
  EXPECT_EQ(TextNormaliser::character(2, text), "a");  // inside the pair: the scalar's start
  EXPECT_EQ(TextNormaliser::character(3, text), "\xF0\x9F\x98\x80");
  EXPECT_EQ(TextNormaliser::character(5, text), "e\xCC\x81");
  EXPECT_EQ(TextNormaliser::character(6, text), std::nullopt);
  EXPECT_EQ(TextNormaliser::character(-1, text), std::nullopt);

  // text(n, value, max) returns at most max characters ending at offset n. An offset inside a pair
  // or inside a base-plus-mark character gives nothing, as does one out of range.
  EXPECT_EQ(TextNormaliser::text(0, text, 64), "");
  EXPECT_EQ(TextNormaliser::text(2, text, 64), std::nullopt);  // inside a surrogate pair
  EXPECT_EQ(TextNormaliser::text(4, text, 64), std::nullopt);  // inside "e" + mark
  EXPECT_EQ(TextNormaliser::text(5, text, 64), text);
  // With a limit of 2, only the emoji and the accented letter before offset 5 are returned.
  EXPECT_EQ(TextNormaliser::text(5, text, 2), "\xF0\x9F\x98\x80" "e\xCC\x81");
  EXPECT_EQ(TextNormaliser::text(3, text, 0), "");
  EXPECT_EQ(TextNormaliser::text(6, text, 64), std::nullopt);
  EXPECT_EQ(TextNormaliser::text(-1, text, 64), std::nullopt);
}

}  // namespace
