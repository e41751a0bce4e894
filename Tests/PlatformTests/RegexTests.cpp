/*
 * Exercises the Regex wrapper. It compiles patterns with or without case folding and finds matches
 * as byte offsets into UTF-8 text, along with the alternative that matched. It also covers literal
 * replacement and escaping, tolerance of invalid bytes, anchored matching at a chosen offset
 * through a prepared Subject, and capture of every group. One test compares the prebuilt letter
 * classes, scalar by scalar, with the plain property classes under case folding.
 */
#include "Platform/Text/Regex.hpp"

#include <gtest/gtest.h>

#include "Platform/Text/UnicodeText.hpp"

using platform::Regex;

namespace {

TEST(Regex, FindsMatchesWithByteOffsetsAndGroups) {
  // The second argument turns on case-insensitive matching; the look-arounds stop a match from
  // starting or ending inside a word.
  auto re = Regex::compile("(?<![\\p{L}\\p{N}])(?:(caf\xC3\xA9)|(new))(?![\\p{L}\\p{N}])", true);
  ASSERT_TRUE(re);
  const std::string text = "\xF0\x9F\x98\x80 CAF\xC3\x89 renew NEW";
  const auto matches = re->findAll(text);
  // Only two matches: the "new" inside "renew" is refused because a letter precedes it.
  ASSERT_EQ(matches.size(), 2u);
  // Offsets are in bytes, so the first match begins at 5: four bytes for the leading scalar plus
  // the space.
  EXPECT_EQ(text.substr(matches[0].begin, matches[0].end - matches[0].begin), "CAF\xC3\x89");
  // group tells which capturing alternative matched, counting from 1.
  EXPECT_EQ(matches[0].group, 1);
  EXPECT_EQ(text.substr(matches[1].begin), "NEW");
  EXPECT_EQ(matches[1].group, 2);
  EXPECT_EQ(re->groupCount(), 2);
}

TEST(Regex, ReplacesLiterallyAndEscapes) {
  auto re = Regex::compile(Regex::escaped("a.b\\E$"));
  ASSERT_TRUE(re);
  // The replacement goes in as is: "$1" and the backslash are not treated as references or
  // escapes.
  EXPECT_EQ(re->replacingAll("xa.b\\E$ axb", "$1\\n"), "x$1\\n axb");
  EXPECT_TRUE(re->matchesWhole("a.b\\E$"));
  // A pattern that fails to compile yields an empty result.
  EXPECT_FALSE(Regex::compile("(unclosed"));
}

TEST(Regex, ToleratesInvalidUtf8) {
  auto re = Regex::compile("\\s+");
  ASSERT_TRUE(re);
  // The stray byte survives untouched; only the run of two spaces is replaced.
  EXPECT_EQ(re->replacingAll("a\xFF  b", " "), "a\xFF b");
}

}  // namespace

namespace {

TEST(Regex, MatchesAtChosenPlaces) {
  auto re = Regex::compile(R"((?<!\p{L})\Qss\E(?!\p{L}))", true);
  ASSERT_TRUE(re);
  const std::string text = "a\xF0\x9F\x98\x80 STRA\xC3\x9F ss \xC3\x9F!";
  const Regex::Subject subject(text);
  // "ß" folds to "ss", so the literal matches the one scalar; look-behind sees before the start.
  const std::size_t sharp = text.rfind("\xC3\x9F");
  EXPECT_EQ(re->matchEnd(subject, sharp), sharp + 2);
  EXPECT_EQ(re->matchEnd(subject, text.find("\xC3\x9F")), std::nullopt);  // after "STRA"
  // Starting at the s after the space, the match covers two bytes and ends before the next space.
  EXPECT_EQ(re->matchEnd(subject, text.find(" ss") + 1), text.find(" ss") + 3);
  EXPECT_EQ(re->matchEnd(subject, 2), std::nullopt);  // inside the emoji
  // At the end of the text, and past it, there is nothing to match and no error.
  EXPECT_EQ(re->matchEnd(subject, text.size()), std::nullopt);
  EXPECT_EQ(re->matchEnd(subject, text.size() + 5), std::nullopt);
}

}  // namespace

namespace {

// The pre-closed classes match exactly what the plain classes match when case is ignored.
TEST(Regex, PreClosedClassesEqualTheCaseInsensitiveOnes) {
  const std::pair<std::string, std::string_view> classes[] = {
      {R"([\p{L}])", Regex::letterClass},
      {R"([\p{L}\p{N}])", Regex::letterOrNumberClass},
  };
  for (const auto& [plain, closed] : classes) {
    const auto expected = Regex::compile(plain, true);
    const auto actual = Regex::compile(closed, true);
    ASSERT_TRUE(expected && actual);
    // Covers every scalar below U+30000 except surrogates, which are not scalars and cannot be
    // encoded.
    for (char32_t c = 1; c < 0x30000; ++c) {
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      std::string text;
      platform::UnicodeText::appendScalar(text, c);
      // On a mismatch the message names the class and the code point in hex.
      ASSERT_EQ(actual->matchesWhole(text), expected->matchesWhole(text)) << plain << std::hex << " U+" << uint32_t(c);
    }
  }
}

}  // namespace

namespace {

TEST(Regex, CapturesEveryGroupWithByteOffsets) {
  auto re = Regex::compile(R"((\d+)(?:\.(\d+))?(x)?)");
  ASSERT_TRUE(re);
  const std::string text = "\xC3\xA9 3.14 and 7x";
  const auto matches = re->findAllCaptures(text);
  ASSERT_EQ(matches.size(), 2u);
  const auto piece = [&](const Regex::Capture& c) { return text.substr(c.begin, c.end - c.begin); };
  // The size is one more than the group count because index 0 holds the whole match.
  ASSERT_EQ(matches[0].size(), 4u);
  EXPECT_EQ(piece(matches[0][0]), "3.14");
  EXPECT_EQ(piece(matches[0][1]), "3");
  EXPECT_EQ(piece(matches[0][2]), "14");
  // An optional group that took no part reports matched as false.
  EXPECT_FALSE(matches[0][3].matched);
  EXPECT_EQ(piece(matches[1][0]), "7x");
  EXPECT_FALSE(matches[1][2].matched);
  EXPECT_EQ(piece(matches[1][3]), "x");
}

}  // namespace
