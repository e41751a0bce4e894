#include "Platform/Text/UnicodeText.hpp"

#include <gtest/gtest.h>

namespace UT = platform::UnicodeText;

namespace {

// "a" + U+1F600 (two UTF-16 units) + "e" + U+0301 (one character, two scalars).
const std::string kMixed = "a\xF0\x9F\x98\x80" "e\xCC\x81";

TEST(UnicodeText, CountsUtf16UnitsAndCharacters) {
  EXPECT_EQ(UT::utf16Length(kMixed), 5);
  EXPECT_EQ(UT::characterCount(kMixed), 3u);
  const auto chars = UT::characters(kMixed);
  ASSERT_EQ(chars.size(), 3u);
  EXPECT_EQ(chars[1], "\xF0\x9F\x98\x80");
  EXPECT_EQ(chars[2], "e\xCC\x81");
  EXPECT_EQ(UT::characterCount(""), 0u);
  // A family emoji joined by zero-width joiners is one character.
  EXPECT_EQ(UT::characterCount("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"), 1u);
}

TEST(UnicodeText, MapsUtf16OffsetsToBytes) {
  EXPECT_EQ(UT::byteOffset(kMixed, 0), 0u);
  EXPECT_EQ(UT::byteOffset(kMixed, 1), 1u);
  EXPECT_EQ(UT::byteOffset(kMixed, 2), std::nullopt);  // inside the surrogate pair
  EXPECT_EQ(UT::byteOffset(kMixed, 3), 5u);
  EXPECT_EQ(UT::byteOffset(kMixed, 5), kMixed.size());
  EXPECT_EQ(UT::byteOffset(kMixed, 6), std::nullopt);
  EXPECT_EQ(UT::byteOffset(kMixed, -1), std::nullopt);
  EXPECT_EQ(UT::utf16Offset(kMixed, 5), 3);
}

TEST(UnicodeText, InvalidUtf8CountsAsReplacementCharacters) {
  const std::string bad = "a\xFF\xC3";  // a stray byte and a truncated sequence
  EXPECT_EQ(UT::utf16Length(bad), 3);
  EXPECT_EQ(UT::sanitized(bad), "a\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(UT::lastScalar(bad), U'\uFFFD');
  EXPECT_EQ(UT::characterCount(bad), 3u);
  EXPECT_EQ(UT::lastScalar("x\xE2\x80\xA6"), U'\u2026');
  EXPECT_EQ(UT::firstScalar(""), 0u);
}

TEST(UnicodeText, FoldsCaseAndDiacriticsWithoutLocale) {
  struct Case { std::string in, out; };
  const Case cases[] = {
      {"\xC3\x87" "a", "ca"},                        // Ça
      {"L\xC3\xB6sche", "losche"},                   // Lösche
      {"e\xCC\x81t\xC3\xA9", "ete"},                 // decomposed and precomposed é
      {"STRASSE", "strasse"},
      {"\xC3\x9F", "ss"},                            // ß
      {"\xC4\xB0stanbul", "istanbul"},               // İ without a Turkish locale
      {"\xD0\x99", "\xD0\xB8"},                      // Й folds to и (breve dropped)
  };
  for (const auto& c : cases) EXPECT_EQ(UT::folded(c.in), c.out) << c.in;
}

TEST(UnicodeText, CaseMappingsAndProperties) {
  EXPECT_EQ(UT::uppercased("\xC3\x9F"), "SS");
  EXPECT_EQ(UT::lowercased("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");
  EXPECT_TRUE(UT::isPunctuation(U'\u2026'));
  EXPECT_TRUE(UT::isPunctuation(U'-'));
  EXPECT_FALSE(UT::isPunctuation(U'$'));  // a symbol, not punctuation
  EXPECT_TRUE(UT::isAlphanumeric(U'\u0301'));
  EXPECT_TRUE(UT::isAlphanumeric(U'7'));
  EXPECT_FALSE(UT::isAlphanumeric(U'?'));
  EXPECT_TRUE(UT::isWhitespace(U'\u2028'));
  EXPECT_TRUE(UT::isUppercase(U'\u00C9'));
  EXPECT_TRUE(UT::isLowercase(U'\u00E9'));
  EXPECT_TRUE(UT::isNewline(U'\u0085'));
  EXPECT_FALSE(UT::isNewline(U'\t'));
}

TEST(UnicodeText, TrimsAndComparesCanonically) {
  EXPECT_EQ(UT::trimmedPunctuation("\xC2\xBF" "hola?!"), "hola");
  EXPECT_EQ(UT::trimmedPunctuation("..."), "");
  EXPECT_EQ(UT::trimmedWhitespace(" \n\t x y \xE2\x80\xA8"), "x y");
  EXPECT_TRUE(UT::canonicallyEqual("\xC3\xA9", "e\xCC\x81"));
  EXPECT_FALSE(UT::canonicallyEqual("e", "\xC3\xA9"));
}

}  // namespace
