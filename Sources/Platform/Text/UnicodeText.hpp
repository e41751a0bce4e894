#pragma once

// Unicode text services over ICU for UTF-8 strings: UTF-16 positions (the unit text fields
// count in), user-perceived characters (extended grapheme clusters), locale-free case and
// diacritic folding, and character properties. ICU stays inside the .cpp.
//
// Every function accepts any bytes: an invalid UTF-8 sequence counts as one U+FFFD
// REPLACEMENT CHARACTER (one UTF-16 unit), and results that build text write it as such.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace platform::UnicodeText {

// A temporary std::string. The helpers below that return views into their argument refuse one
// at compile time: the string dies at the end of the full expression, so a view kept past it
// (a range-for over characters(lowercased(word)), a string_view variable) reads freed memory.
// Keep the string in a variable first.
template <class Text>
concept TemporaryString = std::same_as<std::remove_cvref_t<Text>, std::string> && !std::is_lvalue_reference_v<Text>;

// Decodes the scalar at `offset`, advancing it past the sequence. Invalid or truncated
// sequences give U+FFFD and advance by the bytes of the maximal invalid subpart.
char32_t decode(std::string_view text, std::size_t& offset);
char32_t firstScalar(std::string_view text);  // U+0000 for empty text
char32_t lastScalar(std::string_view text);   // U+0000 for empty text
// Where the last scalar starts (a trailing invalid byte counts as a scalar); 0 for empty text.
std::size_t lastScalarStart(std::string_view text);
void appendScalar(std::string& out, char32_t scalar);

// The text with every invalid sequence replaced by U+FFFD.
std::string sanitized(std::string_view text);

// Number of UTF-16 code units.
std::int64_t utf16Length(std::string_view text);
// UTF-16 units before the byte offset (which must lie on a scalar boundary).
std::int64_t utf16Offset(std::string_view text, std::size_t byteOffset);
// Byte offset of a UTF-16 offset; nothing when outside the text or inside a surrogate pair.
std::optional<std::size_t> byteOffset(std::string_view text, std::int64_t utf16Offset);
// Unicode scalars (code points) before the byte offset, which must lie on a scalar boundary.
std::int64_t scalarOffset(std::string_view text, std::size_t byteOffset);
// Byte offset after the first `scalars` scalars; nothing when outside the text.
std::optional<std::size_t> byteOffsetOfScalar(std::string_view text, std::int64_t scalars);

// Byte offsets of every character boundary, from 0 to text.size() inclusive.
std::vector<std::size_t> characterBoundaries(std::string_view text);
// The characters, in order, as views into `text`.
std::vector<std::string_view> characters(std::string_view text);
template <TemporaryString Text>
std::vector<std::string_view> characters(Text&&) = delete;
std::size_t characterCount(std::string_view text);
// Counts characters up to `limit` and stops there, so that a huge text costs little.
std::size_t characterCount(std::string_view text, std::size_t limit);
std::string_view firstCharacter(std::string_view text);
std::string_view lastCharacter(std::string_view text);
template <TemporaryString Text>
std::string_view firstCharacter(Text&&) = delete;
template <TemporaryString Text>
std::string_view lastCharacter(Text&&) = delete;

// Case folding and removal of combining marks, without a locale ("Ç" and "c" fold alike).
std::string folded(std::string_view text);
// Full case folding only (no locale, marks kept): the equivalence case-insensitive regular
// expressions match by. The scalar form gives the folding of one scalar ("ß" gives "ss").
std::string caseFolded(std::string_view text);
std::u32string caseFolded(char32_t scalar);
// Full case mappings without a locale (may change length: "ß" upper-cases to "SS").
std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);
// The full lower-case mapping of each scalar on its own: no locale and no context rules, so a
// word-final capital sigma becomes σ like any other ("ΣΑΣ" gives "σασ").
std::string lowercasedPerScalar(std::string_view text);
// Combining marks removed, case kept ("Café" gives "Cafe"); the text stays composed.
std::string strippingDiacritics(std::string_view text);

// Normalization forms C, D, KC and KD ("ﬁ" gives "fi" under KC; "é" gives "e" + U+0301 under D).
std::string nfc(std::string_view text);
std::string nfd(std::string_view text);
std::string nfkc(std::string_view text);
std::string nfkd(std::string_view text);

// Character properties of one scalar.
bool isPunctuation(char32_t c);   // general category P
bool isLetter(char32_t c);        // general category L
bool isLetterOrNumber(char32_t c);  // general categories L or N
// The class [\p{L}\p{N}] as a case-insensitive ICU expression reads it: L or N, or
// case-equivalent to a scalar that is (U+0345 COMBINING GREEK YPOGEGRAMMENI folds to a letter).
bool isLetterOrNumberIgnoringCase(char32_t c);
bool isUppercase(char32_t c);     // Unicode Uppercase property
bool isLowercase(char32_t c);     // Unicode Lowercase property
bool isWhitespace(char32_t c);    // Unicode White_Space property (line breaks included)
bool isAlphanumeric(char32_t c);  // general categories L, M or N
bool isNewline(char32_t c);       // LF, VT, FF, CR, NEL, LINE and PARAGRAPH SEPARATOR
bool isControl(char32_t c);       // general category Cc
bool isSpaceSeparator(char32_t c);  // general category Zs (the space, no-break space, ...)
bool isSeparator(char32_t c);     // general category Z (Zs, Zl, Zp)
bool isFormat(char32_t c);        // general category Cf (zero-width joiner, byte-order mark, ...)
bool isMark(char32_t c);          // general category M (Mn, Mc, Me)
bool isDecimalDigit(char32_t c);  // general category Nd
bool isMathSymbol(char32_t c);    // general category Sm
bool isCurrencySymbol(char32_t c);  // general category Sc
bool isSymbol(char32_t c);        // general category S (Sm, Sc, Sk, So)
bool isAlphabetic(char32_t c);    // Unicode Alphabetic property
bool hasNumericType(char32_t c);  // a Numeric_Type other than None (digits, fractions, ...)
bool isDiacritic(char32_t c);     // Unicode Diacritic property (accents, the cedilla, ...)
// The Emoji or Emoji_Presentation property ("#", "*" and the digits carry Emoji too).
bool isEmoji(char32_t c);

// Trims scalars matching `pred` from both ends.
template <class Pred>
std::string_view trimmed(std::string_view text, Pred pred) {
  std::size_t begin = std::string_view::npos, end = 0, offset = 0;
  while (offset < text.size()) {
    const std::size_t start = offset;
    if (!pred(decode(text, offset))) {
      if (begin == std::string_view::npos) begin = start;
      end = offset;
    }
  }
  if (begin == std::string_view::npos) return text.substr(0, 0);
  return text.substr(begin, end - begin);
}
template <TemporaryString Text, class Pred>
std::string_view trimmed(Text&&, Pred) = delete;

std::string_view trimmedWhitespace(std::string_view text);   // White_Space, line breaks included
std::string_view trimmedPunctuation(std::string_view text);  // general category P
template <TemporaryString Text>
std::string_view trimmedWhitespace(Text&&) = delete;
template <TemporaryString Text>
std::string_view trimmedPunctuation(Text&&) = delete;

}  // namespace platform::UnicodeText

namespace platform::UnicodeText {

// Equality under Unicode canonical equivalence ("é" precomposed equals "e" + U+0301).
bool canonicallyEqual(std::string_view a, std::string_view b);

}  // namespace platform::UnicodeText
