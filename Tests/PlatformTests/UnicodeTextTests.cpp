/*
 * Tests the UnicodeText helpers over UTF-8 strings. They count UTF-16 units, scalars and
 * user-perceived characters, and convert offsets between these and byte positions. They also fold
 * and map case, normalise, strip diacritics, trim, and query character properties, treating
 * invalid bytes as replacement characters. A compile-time check makes the view-returning helpers
 * refuse temporaries. One test compares the case-insensitive letter-or-number check with the regex
 * engine's own look-behind class over the Basic Multilingual Plane.
 */
#include "Platform/Text/UnicodeText.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "Platform/Text/Regex.hpp"

namespace UT = platform::UnicodeText;

namespace {

// "a" + U+1F600 (two UTF-16 units) + "e" + U+0301 (one character, two scalars).
const std::string kMixed = "a\xF0\x9F\x98\x80" "e\xCC\x81";

TEST(UnicodeText, CountsUtf16UnitsAndCharacters) {
  // Five units: 1 for a, 2 for the surrogate pair, 1 for e and 1 for the combining accent.
  EXPECT_EQ(UT::utf16Length(kMixed), 5);
  // Three characters, because the accent joins the e before it.
  EXPECT_EQ(UT::characterCount(kMixed), 3u);
  const auto chars = UT::characters(kMixed);
  ASSERT_EQ(chars.size(), 3u);
  EXPECT_EQ(chars[1], "\xF0\x9F\x98\x80");
  EXPECT_EQ(chars[2], "e\xCC\x81");
  EXPECT_EQ(UT::characterCount(""), 0u);
  // A family emoji joined by zero-width joiners is one character.
  EXPECT_EQ(UT::characterCount("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"), 1u);
}

// Whether each view-returning helper takes an argument of type T.
template <class T>
concept ViewsCanBeTakenOf = requires(T&& text) {
  // Every call must be well formed for T; forwarding keeps a string rvalue an rvalue, so helpers
  // that reject rvalues make the concept false.
  UT::characters(std::forward<T>(text));
  UT::firstCharacter(std::forward<T>(text));
  UT::lastCharacter(std::forward<T>(text));
  UT::trimmedWhitespace(std::forward<T>(text));
  UT::trimmedPunctuation(std::forward<T>(text));
  UT::trimmed(std::forward<T>(text), [](char32_t) { return false; });
};

TEST(UnicodeText, ViewsIntoATemporaryStringDoNotCompile) {
  // A temporary string dies at the end of the full expression, before views into it are read.
  static_assert(!ViewsCanBeTakenOf<std::string>);
  static_assert(!ViewsCanBeTakenOf<const std::string>);
  static_assert(ViewsCanBeTakenOf<std::string&>);
  static_assert(ViewsCanBeTakenOf<const std::string&>);
  static_assert(ViewsCanBeTakenOf<std::string_view>);
  // A string literal binds as a reference to a static array, which lives long enough.
  static_assert(ViewsCanBeTakenOf<const char (&)[4]>);
  static_assert(ViewsCanBeTakenOf<const char*>);
}

TEST(UnicodeText, MapsUtf16OffsetsToBytes) {
  EXPECT_EQ(UT::byteOffset(kMixed, 0), 0u);
  EXPECT_EQ(UT::byteOffset(kMixed, 1), 1u);
  // Offset 2 falls between the two surrogate units, and no byte offset corresponds to it.
  EXPECT_EQ(UT::byteOffset(kMixed, 2), std::nullopt);  // inside the surrogate pair
  // UTF-16 offset 3 is byte 5: 1 byte for a plus 4 for the emoji.
  EXPECT_EQ(UT::byteOffset(kMixed, 3), 5u);
  EXPECT_EQ(UT::byteOffset(kMixed, 5), kMixed.size());
  // Offsets past the 5-unit length, and negative ones, give nullopt.
  EXPECT_EQ(UT::byteOffset(kMixed, 6), std::nullopt);
  EXPECT_EQ(UT::byteOffset(kMixed, -1), std::nullopt);
  // Byte 5 maps back to UTF-16 offset 3.
  EXPECT_EQ(UT::utf16Offset(kMixed, 5), 3);
}

TEST(UnicodeText, MapsScalarOffsetsToBytes) {
  // 4 scalars: a, U+1F600, e, U+0301.
  EXPECT_EQ(UT::byteOffsetOfScalar(kMixed, 0), 0u);
  // Scalar 2, the e, starts at byte 5, after 1 + 4 bytes.
  EXPECT_EQ(UT::byteOffsetOfScalar(kMixed, 2), 5u);
  EXPECT_EQ(UT::byteOffsetOfScalar(kMixed, 4), kMixed.size());
  EXPECT_EQ(UT::byteOffsetOfScalar(kMixed, 5), std::nullopt);
  EXPECT_EQ(UT::byteOffsetOfScalar(kMixed, -1), std::nullopt);
  // Byte 5 is where scalar 2 starts; the end, byte 8 (1 + 4 + 1 + 2), is scalar 4.
  EXPECT_EQ(UT::scalarOffset(kMixed, 5), 2);
  EXPECT_EQ(UT::scalarOffset(kMixed, kMixed.size()), 4);
}

TEST(UnicodeText, InvalidUtf8CountsAsReplacementCharacters) {
  const std::string bad = "a\xFF\xC3";  // a stray byte and a truncated sequence
  // Three units: a, then one replacement each for the stray byte and the truncated sequence.
  EXPECT_EQ(UT::utf16Length(bad), 3);
  // sanitized puts the three-byte encoding of U+FFFD in place of each bad piece.
  EXPECT_EQ(UT::sanitized(bad), "a\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(UT::lastScalar(bad), U'\uFFFD');
  EXPECT_EQ(UT::characterCount(bad), 3u);
  EXPECT_EQ(UT::lastScalar("x\xE2\x80\xA6"), U'\u2026');
  // An empty string gives scalar 0.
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
  // folded drops case and diacritics in one step, with no locale.
  for (const auto& c : cases) EXPECT_EQ(UT::folded(c.in), c.out) << c.in;
}

TEST(UnicodeText, CaseMappingsAndProperties) {
  // Upper-casing can lengthen text: one scalar becomes two.
  EXPECT_EQ(UT::uppercased("\xC3\x9F"), "SS");
  EXPECT_EQ(UT::lowercased("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");
  EXPECT_TRUE(UT::isPunctuation(U'\u2026'));
  EXPECT_TRUE(UT::isPunctuation(U'-'));
  EXPECT_FALSE(UT::isPunctuation(U'$'));  // a symbol, not punctuation
  // A combining mark counts as alphanumeric here.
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
  // A string made only of punctuation trims to empty.
  EXPECT_EQ(UT::trimmedPunctuation("..."), "");
  // Trimming treats the trailing line separator as whitespace too, not just the ASCII whitespace.
  EXPECT_EQ(UT::trimmedWhitespace(" \n\t x y \xE2\x80\xA8"), "x y");
  EXPECT_TRUE(UT::canonicallyEqual("\xC3\xA9", "e\xCC\x81"));
  // Canonical equality does not ignore accents.
  EXPECT_FALSE(UT::canonicallyEqual("e", "\xC3\xA9"));
}

}  // namespace

namespace {

TEST(UnicodeText, AsciiTextFollowsTheSameRules) {
  // CR LF is one character (boundary 1, then 3), but LF CR is two, so 4, 5 and 6 are all
  // boundaries; the list includes 0 and the end, 7.
  EXPECT_EQ(UT::characterBoundaries("a\r\nb\n\rc"), (std::vector<std::size_t>{0, 1, 3, 4, 5, 6, 7}));
  EXPECT_EQ(UT::folded("MiXeD 1!"), "mixed 1!");
  EXPECT_EQ(UT::uppercased("abc-z"), "ABC-Z");
  EXPECT_FALSE(UT::canonicallyEqual("abc", "abd"));
  EXPECT_TRUE(UT::canonicallyEqual("K", "\xE2\x84\xAA"));  // KELVIN SIGN composes to K
}

TEST(UnicodeText, CountsCharactersUpToALimit) {
  // Counting stops at the limit, so 1000 x's count as 501.
  EXPECT_EQ(UT::characterCount(std::string(1000, 'x'), 501), 501u);
  EXPECT_EQ(UT::characterCount(kMixed, 2), 2u);
  EXPECT_EQ(UT::characterCount(kMixed, 10), 3u);
  EXPECT_EQ(UT::characterCount("abc", 0), 0u);
  // CR LF counts as one character, so a followed by CR LF is 2.
  EXPECT_EQ(UT::characterCount("a\r\n", 10), 2u);
}

TEST(UnicodeText, CaseFoldsWithoutRemovingMarks) {
  // Unlike folded, caseFolded keeps the accent and only folds case, expanding the sharp s to ss.
  EXPECT_EQ(UT::caseFolded("Stra\xC3\x9F" "E \xC3\x89"), "strasse \xC3\xA9");
  EXPECT_EQ(UT::caseFolded(U'\u00DF'), U"ss");
  // The Kelvin sign folds to an ordinary k.
  EXPECT_EQ(UT::caseFolded(U'\u212A'), U"k");
  EXPECT_EQ(UT::caseFolded(U'Q'), U"q");
}

// The look-around class a case-insensitive expression builds, checked scalar by scalar over
// the Basic Multilingual Plane against ICU itself.
TEST(UnicodeText, LetterOrNumberIgnoringCaseIsTheRegexClass) {
  // Finds an x that is not preceded by a letter or number under case folding.
  const auto regex = platform::Regex::compile(R"((?<![\p{L}\p{N}])x)", true);
  ASSERT_TRUE(regex);
  for (char32_t c = 1; c < 0x10000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string text;
    UT::appendScalar(text, c);
    text += 'x';
    // The scalar counts as refused when no match ends at the final x, that is, when the
    // look-behind rejected what precedes it.
    const bool refused = regex->findAll(text).empty() || regex->findAll(text).back().end != text.size();
    ASSERT_EQ(UT::isLetterOrNumberIgnoringCase(c), refused) << std::hex << static_cast<uint32_t>(c);
  }
  // U+0345 is not a letter or number itself, but counts as one once case is ignored, because it
  // case-folds to a letter.
  EXPECT_TRUE(UT::isLetterOrNumberIgnoringCase(U'\u0345'));
  EXPECT_FALSE(UT::isLetterOrNumber(U'\u0345'));
}

}  // namespace

TEST(UnicodeText, NormalisationFormsAndPerScalarLowerCase) {
  EXPECT_EQ(UT::nfc("e\u0301"), "\u00E9");
  EXPECT_EQ(UT::nfc("\uFB01"), "\uFB01");  // a compatibility character survives form C
  EXPECT_EQ(UT::nfkc("\uFB01\uFF21"), "fiA");
  EXPECT_EQ(UT::nfkc("e\u0301"), "\u00E9");
  EXPECT_EQ(UT::nfkd("\uFB01\u00E9"), "fie\u0301");  // compatibility characters and accents apart
  EXPECT_EQ(UT::nfc("plain"), "plain");
  EXPECT_EQ(UT::nfd("\u00E7\u00F1"), "c\u0327n\u0303");
  // Form D decomposes only canonically, so the ligature stays.
  EXPECT_EQ(UT::nfd("\uFB01"), "\uFB01");
  // Without context rules a final capital sigma lowers like any other.
  EXPECT_EQ(UT::lowercasedPerScalar("\u039F\u03A3"), "\u03BF\u03C3");
  // lowercased applies the final-sigma context rule, unlike the per-scalar version.
  EXPECT_EQ(UT::lowercased("\u039F\u03A3"), "\u03BF\u03C2");
  EXPECT_EQ(UT::lowercasedPerScalar("A\u0130"), "ai\u0307");
  EXPECT_EQ(UT::strippingDiacritics("Caf\u00E9 Zo\u00EB"), "Cafe Zoe");
  // Stripping keeps case; only the marks go.
  EXPECT_EQ(UT::strippingDiacritics("\u00C5ngstr\u00F6m"), "Angstrom");
}

TEST(UnicodeText, GeneralCategoriesAndNumericProperties) {
  EXPECT_TRUE(UT::isFormat(U'\uFEFF'));
  EXPECT_TRUE(UT::isFormat(U'\u200D'));
  EXPECT_FALSE(UT::isFormat(U'\t'));
  EXPECT_TRUE(UT::isMark(U'\u0301'));
  EXPECT_TRUE(UT::isMark(U'\u0903'));  // a spacing mark (Mc)
  EXPECT_TRUE(UT::isDecimalDigit(U'\u0663'));
  // A fraction has a numeric value but is not a decimal digit.
  EXPECT_FALSE(UT::isDecimalDigit(U'\u00BD'));
  EXPECT_TRUE(UT::hasNumericType(U'\u00BD'));
  EXPECT_FALSE(UT::hasNumericType(U'x'));
  EXPECT_TRUE(UT::isMathSymbol(U'+'));
  EXPECT_TRUE(UT::isCurrencySymbol(U'\u20AC'));
  EXPECT_TRUE(UT::isAlphabetic(U'\u0345'));  // a mark with the Alphabetic property
  EXPECT_TRUE(UT::isSeparator(U'\u2029'));
  // A line feed is a control character, not a separator.
  EXPECT_FALSE(UT::isSeparator(U'\n'));
  EXPECT_TRUE(UT::isDiacritic(U'\u0301'));
  EXPECT_TRUE(UT::isDiacritic(U'\u0327'));  // the cedilla
  // The spacing circumflex also has the Diacritic property, though it is not a combining mark.
  EXPECT_TRUE(UT::isDiacritic(U'^'));
  EXPECT_FALSE(UT::isDiacritic(U'e'));
  EXPECT_TRUE(UT::isEmoji(U'\U0001F600'));
  // The Emoji property covers # as a keycap base, whereas - lacks it.
  EXPECT_TRUE(UT::isEmoji(U'#'));
  EXPECT_TRUE(UT::isEmoji(U'\u00AE'));
  EXPECT_FALSE(UT::isEmoji(U'a'));
  EXPECT_FALSE(UT::isEmoji(U'-'));
}
