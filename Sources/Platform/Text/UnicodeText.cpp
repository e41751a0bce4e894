/*
 * Implements the UTF-8 helpers by decoding scalars with ICU's UTF-8 macros and passing any text
 * beyond plain ASCII to ICU strings, normalizers and a character break iterator. Offset
 * conversions walk the text one scalar at a time through decode, so an invalid sequence counts as
 * one U+FFFD everywhere. The character helpers all get their boundaries from forEachBoundary,
 * which uses a byte rule for ASCII and a per-thread ICU iterator otherwise. Case mapping, folding
 * and normalization take an ASCII shortcut before going to ICU. When ICU cannot supply a
 * normalizer, iterator or set, the helper throws std::runtime_error.
 */
#include "Platform/Text/UnicodeText.hpp"

#include <memory>
#include <stdexcept>

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

namespace platform::UnicodeText {

namespace {

constexpr char32_t kReplacement = U'\uFFFD';

icu::UnicodeString toUnicode(std::string_view text) {
  // fromUTF8 replaces invalid sequences with U+FFFD.
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// toUTF8String appends, so starting from an empty string gives exactly the converted text.
std::string toUtf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Lets unique_ptr close the UText on every exit from forEachBoundary, including its throws and
// early returns.
struct UTextCloser {
  void operator()(UText* t) const { utext_close(t); }
};

// Creating a break iterator loads rule data; each thread keeps one.
icu::BreakIterator& characterIterator() {
  // thread_local because a break iterator holds the text and position it was last given; the
  // lambda runs once per thread, on first use.
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) throw std::runtime_error("ICU character break iterator unavailable");
    return it;
  }();
  return *iterator;
}

// The instance belongs to ICU and is shared, so nothing here deletes it; a failure to load it
// throws rather than returning a null reference.
const icu::Normalizer2& nfdInstance() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status) || !n) throw std::runtime_error("ICU NFD normalizer unavailable");
  return *n;
}

const icu::Normalizer2& nfcInstance() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || !n) throw std::runtime_error("ICU NFC normalizer unavailable");
  return *n;
}

// U_GET_GC_MASK gives a one-bit mask for the scalar's general category, so one test against an OR
// of masks covers several categories, as isAlphanumeric does with L, M and N.
bool hasCategory(char32_t c, uint32_t mask) {
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & mask) != 0;
}

// Decomposes, drops nonspacing and enclosing marks, and composes again.
icu::UnicodeString withoutMarks(const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString decomposed = nfdInstance().normalize(text, status);
  // If decomposition fails, the input comes back with its marks still in it.
  if (U_FAILURE(status)) return text;
  icu::UnicodeString stripped;
  // Walks UTF-16 units: char32At reads a whole surrogate pair and U16_LENGTH advances by 1 or 2.
  // Spacing marks (Mc) are kept. Example: "é" decomposes to "e" + U+0301, which is Mn, so only "e"
  // is kept.
  for (int32_t i = 0; i < decomposed.length();) {
    const UChar32 c = decomposed.char32At(i);
    if (!hasCategory(static_cast<char32_t>(c), U_GC_MN_MASK | U_GC_ME_MASK)) stripped.append(c);
    i += U16_LENGTH(c);
  }
  // If recomposition fails, the stripped but still decomposed text is returned.
  const icu::UnicodeString composed = nfcInstance().normalize(stripped, status);
  return U_FAILURE(status) ? stripped : composed;
}

// Most dictated text is plain ASCII, where folding, case mapping and character breaks are
// simple byte rules; these fast paths give the same results as ICU without leaving C++.
bool isAscii(std::string_view text) {
  // Empty text counts as ASCII, so every fast path takes it and returns empty text.
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Callers pass only ASCII, where each byte is one scalar and the mapping keeps the length.
std::string asciiMapped(std::string_view text, char (*map)(char)) {
  std::string out(text);
  for (char& c : out) c = map(c);
  return out;
}

// Runs `visit` on each character boundary after 0 until it returns false.
template <class Visit>
void forEachBoundary(std::string_view text, Visit visit) {
  // Empty text has no boundary after 0, so visit is never called.
  if (text.empty()) return;
  if (isAscii(text)) {  // every ASCII byte is a character of its own, except CR LF
    for (std::size_t i = 1; i <= text.size(); ++i) {
      // Skips the boundary between CR and LF so "\r\n" stays one character. For "a\r\nb" the
      // visits are 1, 3 and 4.
      if (i < text.size() && text[i - 1] == '\r' && text[i] == '\n') continue;
      if (!visit(i)) return;
    }
    return;
  }
  UErrorCode status = U_ZERO_ERROR;
  // Boundaries reported over a UTF-8 UText are byte offsets, the unit every caller uses.
  std::unique_ptr<UText, UTextCloser> utext(
      utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
  if (U_FAILURE(status)) throw std::runtime_error("ICU could not open the text");
  icu::BreakIterator& it = characterIterator();
  it.setText(utext.get(), status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU could not iterate the text");
  // last keeps the final boundary seen. If the iterator ends before text.size(), the end is still
  // reported once, so a full walk always ends at text.size().
  std::size_t last = 0;
  for (int32_t b = it.next(); b != icu::BreakIterator::DONE; b = it.next()) {
    last = static_cast<std::size_t>(b);
    if (!visit(last)) return;
  }
  if (last != text.size()) visit(text.size());
}

}  // namespace

// U8_NEXT moves i past one sequence. For an invalid or truncated sequence it sets c negative and
// moves past the maximal invalid subpart. Example: bytes E2 82 followed by 'A' give U+FFFD, then
// 'A' two bytes later. An offset at or past the end returns 0 and stays where it is.
char32_t decode(std::string_view text, std::size_t& offset) {
  if (offset >= text.size()) return 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  int64_t i = static_cast<int64_t>(offset);
  const int64_t length = static_cast<int64_t>(text.size());
  UChar32 c;
  U8_NEXT(bytes, i, length, c);
  offset = static_cast<std::size_t>(i);
  return c < 0 ? kReplacement : static_cast<char32_t>(c);
}

char32_t firstScalar(std::string_view text) {
  std::size_t offset = 0;
  return decode(text, offset);
}

std::size_t lastScalarStart(std::string_view text) {
  if (text.empty()) return 0;
  // Step back over at most three continuation bytes to the last scalar's lead byte.
  std::size_t start = text.size() - 1;
  // Stops at a lead byte, at byte 0, or after three continuation bytes, the most a valid sequence
  // carries.
  while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
    --start;
  // The candidate is the last scalar only if its sequence ends exactly at the end of the text.
  // Example: in "a" followed by two stray 0x80 bytes, the walk reaches 'a', which decodes only to
  // offset 1, so index 2 is returned.
  std::size_t probe = start;
  decode(text, probe);
  return probe == text.size() ? start : text.size() - 1;  // a trailing invalid fragment
}

char32_t lastScalar(std::string_view text) {
  if (text.empty()) return 0;
  std::size_t start = lastScalarStart(text);
  return decode(text, start);
}

// U8_APPEND_UNSAFE does no checking, so surrogates and values above U+10FFFF become U+FFFD first.
// Four bytes hold the longest sequence.
void appendScalar(std::string& out, char32_t scalar) {
  if (scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) scalar = kReplacement;
  uint8_t buffer[4];
  int32_t length = 0;
  U8_APPEND_UNSAFE(buffer, length, static_cast<UChar32>(scalar));
  out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

// A valid scalar re-encodes to the same bytes, so valid input comes back byte for byte.
std::string sanitized(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t offset = 0;
  while (offset < text.size()) appendScalar(out, decode(text, offset));
  return out;
}

std::int64_t utf16Length(std::string_view text) { return utf16Offset(text, text.size()); }

// Scalars above U+FFFF take two units (a surrogate pair), all others one, U+FFFD included.
// Example: in "a😀b", byte offset 5 (after the emoji) gives 3.
std::int64_t utf16Offset(std::string_view text, std::size_t byteOffset) {
  std::int64_t units = 0;
  std::size_t offset = 0;
  while (offset < byteOffset && offset < text.size()) units += decode(text, offset) > 0xFFFF ? 2 : 1;
  return units;
}

// Counting stops as soon as the target is reached or passed, and passing it means the target
// splits a surrogate pair. Example: in "a😀b", unit 2 reaches 3 after the emoji and gives nothing;
// unit 3 gives byte 5; unit 5 stops at 4 at the end and gives nothing.
std::optional<std::size_t> byteOffset(std::string_view text, std::int64_t utf16Offset) {
  if (utf16Offset < 0) return std::nullopt;
  std::int64_t units = 0;
  std::size_t offset = 0;
  while (units < utf16Offset && offset < text.size()) units += decode(text, offset) > 0xFFFF ? 2 : 1;
  if (units != utf16Offset) return std::nullopt;  // past the end, or inside a surrogate pair
  return offset;
}

// Counts one per decode, whether that is a valid scalar or an invalid subpart.
std::int64_t scalarOffset(std::string_view text, std::size_t byteOffset) {
  std::int64_t scalars = 0;
  for (std::size_t offset = 0; offset < byteOffset && offset < text.size(); ++scalars) decode(text, offset);
  return scalars;
}

// Asking for exactly the text's scalar count gives text.size(); one more gives nothing. Example:
// "ab" with 2 gives 2; with 3 gives nothing.
std::optional<std::size_t> byteOffsetOfScalar(std::string_view text, std::int64_t scalars) {
  if (scalars < 0) return std::nullopt;
  std::size_t offset = 0;
  for (std::int64_t i = 0; i < scalars; ++i) {
    if (offset >= text.size()) return std::nullopt;
    decode(text, offset);
  }
  return offset;
}

// Starts with 0 because forEachBoundary reports only the boundaries after it. Empty text gives
// {0}, and n characters give n + 1 entries.
std::vector<std::size_t> characterBoundaries(std::string_view text) {
  std::vector<std::size_t> boundaries{0};
  forEachBoundary(text, [&](std::size_t b) {
    boundaries.push_back(b);
    return true;
  });
  return boundaries;
}

std::vector<std::string_view> characters(std::string_view text) {
  const auto boundaries = characterBoundaries(text);
  std::vector<std::string_view> out;
  // boundaries always holds at least 0, so size() - 1 cannot wrap.
  out.reserve(boundaries.size() - 1);
  for (std::size_t i = 1; i < boundaries.size(); ++i)
    out.push_back(text.substr(boundaries[i - 1], boundaries[i] - boundaries[i - 1]));
  return out;
}

std::size_t characterCount(std::string_view text) { return characterBoundaries(text).size() - 1; }

std::size_t characterCount(std::string_view text, std::size_t limit) {
  std::size_t count = 0;
  // Checked first because visit increments before it compares, so a limit of 0 would otherwise
  // still count one character.
  if (limit == 0) return 0;
  // Stops once count reaches limit, so it never exceeds it. Example: "abc" with limit 2 visits 1
  // and 2 and returns 2.
  forEachBoundary(text, [&](std::size_t) { return ++count < limit; });
  return count;
}

std::string_view firstCharacter(std::string_view text) {
  const auto boundaries = characterBoundaries(text);
  // Fewer than two boundaries means the text is empty; substr(0, 0) returns an empty view that
  // still points into text.
  return boundaries.size() < 2 ? text.substr(0, 0) : text.substr(0, boundaries[1]);
}

std::string_view lastCharacter(std::string_view text) {
  const auto boundaries = characterBoundaries(text);
  // The second-to-last boundary starts the last character. Example: "a\r\n" has boundaries 0, 1
  // and 3, so the result is "\r\n".
  return boundaries.size() < 2 ? text.substr(0, 0) : text.substr(boundaries[boundaries.size() - 2]);
}

// ASCII has no marks and folds exactly to lower case, so lowering alone matches the full path,
// which folds case and then strips marks.
std::string folded(std::string_view text) {
  if (isAscii(text)) return asciiMapped(text, asciiLower);
  icu::UnicodeString s = toUnicode(text);
  s.foldCase(U_FOLD_CASE_DEFAULT);
  return toUtf8(withoutMarks(s));
}

std::string caseFolded(std::string_view text) {
  if (isAscii(text)) return asciiMapped(text, asciiLower);
  icu::UnicodeString s = toUnicode(text);
  s.foldCase(U_FOLD_CASE_DEFAULT);
  return toUtf8(s);
}

// One scalar may fold to several ("ß" gives "ss"), so the UTF-16 result is walked scalar by
// scalar.
std::u32string caseFolded(char32_t scalar) {
  if (scalar < 0x80) return std::u32string(1, static_cast<char32_t>(asciiLower(static_cast<char>(scalar))));
  icu::UnicodeString s(static_cast<UChar32>(scalar));
  s.foldCase(U_FOLD_CASE_DEFAULT);
  std::u32string out;
  for (int32_t i = 0; i < s.length(); i += U16_LENGTH(s.char32At(i))) out.push_back(static_cast<char32_t>(s.char32At(i)));
  return out;
}

std::string lowercased(std::string_view text) {
  if (isAscii(text)) return asciiMapped(text, asciiLower);
  icu::UnicodeString s = toUnicode(text);
  // The root locale keeps language rules such as Turkish dotted and dotless i out. Mapping the
  // whole string still applies context rules such as final sigma.
  s.toLower(icu::Locale::getRoot());
  return toUtf8(s);
}

std::string uppercased(std::string_view text) {
  if (isAscii(text)) return asciiMapped(text, asciiUpper);
  icu::UnicodeString s = toUnicode(text);
  s.toUpper(icu::Locale::getRoot());
  return toUtf8(s);
}

std::string lowercasedPerScalar(std::string_view text) {
  if (isAscii(text)) return asciiMapped(text, asciiLower);
  std::string out;
  out.reserve(text.size());
  std::size_t offset = 0;
  while (offset < text.size()) {
    const char32_t scalar = decode(text, offset);
    if (scalar < 0x80) {
      out.push_back(asciiLower(static_cast<char>(scalar)));
      continue;
    }
    // Mapping a one-scalar string hides the neighbours from context rules. toUTF8String appends to
    // out.
    icu::UnicodeString single(static_cast<UChar32>(scalar));
    single.toLower(icu::Locale::getRoot());
    single.toUTF8String(out);
  }
  return out;
}

std::string strippingDiacritics(std::string_view text) {
  if (isAscii(text)) return std::string(text);
  return toUtf8(withoutMarks(toUnicode(text)));
}

std::string nfc(std::string_view text) {
  if (isAscii(text)) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString normalized = nfcInstance().normalize(toUnicode(text), status);
  // If normalization fails, only invalid sequences are replaced, so the result is still valid
  // UTF-8.
  return U_FAILURE(status) ? sanitized(text) : toUtf8(normalized);
}

std::string nfd(std::string_view text) {
  if (isAscii(text)) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString normalized = nfdInstance().normalize(toUnicode(text), status);
  return U_FAILURE(status) ? sanitized(text) : toUtf8(normalized);
}

std::string nfkc(std::string_view text) {
  if (isAscii(text)) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  // Fetches its normalizer inline: a missing instance throws, while a failure during normalization
  // falls back to sanitized.
  const icu::Normalizer2* form = icu::Normalizer2::getNFKCInstance(status);
  if (U_FAILURE(status) || !form) throw std::runtime_error("ICU NFKC normalizer unavailable");
  const icu::UnicodeString normalized = form->normalize(toUnicode(text), status);
  return U_FAILURE(status) ? sanitized(text) : toUtf8(normalized);
}

std::string nfkd(std::string_view text) {
  if (isAscii(text)) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* form = icu::Normalizer2::getNFKDInstance(status);
  if (U_FAILURE(status) || !form) throw std::runtime_error("ICU NFKD normalizer unavailable");
  const icu::UnicodeString normalized = form->normalize(toUnicode(text), status);
  return U_FAILURE(status) ? sanitized(text) : toUtf8(normalized);
}

bool isPunctuation(char32_t c) { return hasCategory(c, U_GC_P_MASK); }
bool isSymbol(char32_t c) { return hasCategory(c, U_GC_S_MASK); }
bool isLetter(char32_t c) { return hasCategory(c, U_GC_L_MASK); }
bool isLetterOrNumber(char32_t c) { return hasCategory(c, U_GC_L_MASK | U_GC_N_MASK); }

bool isLetterOrNumberIgnoringCase(char32_t c) {
  // Closed over case the way the regular-expression compiler closes a class when matching
  // ignores case; frozen, so any thread may read it.
  static const std::unique_ptr<icu::UnicodeSet> set = [] {
    UErrorCode status = U_ZERO_ERROR;
    auto s = std::make_unique<icu::UnicodeSet>(icu::UnicodeString(u"[\\p{L}\\p{N}]"), status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU letter and number class unavailable");
    // closeOver adds every case variant; removeAllStrings then drops the multi-scalar strings this
    // brings in, so only single scalars remain.
    s->closeOver(USET_CASE_INSENSITIVE);
    s->removeAllStrings();
    s->freeze();
    return s;
  }();
  return set->contains(static_cast<UChar32>(c));
}
bool isUppercase(char32_t c) { return u_isUUppercase(static_cast<UChar32>(c)); }
bool isLowercase(char32_t c) { return u_isULowercase(static_cast<UChar32>(c)); }
bool isWhitespace(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }
// Marks are included, so a base letter and its combining accent both pass.
bool isAlphanumeric(char32_t c) { return hasCategory(c, U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK); }
bool isControl(char32_t c) { return hasCategory(c, U_GC_CC_MASK); }
bool isSpaceSeparator(char32_t c) { return hasCategory(c, U_GC_ZS_MASK); }
bool isSeparator(char32_t c) { return hasCategory(c, U_GC_Z_MASK); }
bool isFormat(char32_t c) { return hasCategory(c, U_GC_CF_MASK); }
bool isMark(char32_t c) { return hasCategory(c, U_GC_M_MASK); }
bool isDecimalDigit(char32_t c) { return hasCategory(c, U_GC_ND_MASK); }
bool isMathSymbol(char32_t c) { return hasCategory(c, U_GC_SM_MASK); }
bool isCurrencySymbol(char32_t c) { return hasCategory(c, U_GC_SC_MASK); }
bool isAlphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0; }
bool isDiacritic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DIACRITIC) != 0; }
bool hasNumericType(char32_t c) {
  return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}
bool isEmoji(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EMOJI) != 0 ||
         u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EMOJI_PRESENTATION) != 0;
}
// An explicit list rather than a property: NEL, U+2028 and U+2029 count, while space and tab,
// which are also White_Space, do not.
bool isNewline(char32_t c) {
  switch (c) {
    case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x85: case 0x2028: case 0x2029:
      return true;
    default:
      return false;
  }
}

// trimmed decodes scalar by scalar, so an invalid byte becomes U+FFFD, which is neither whitespace
// nor punctuation and is kept.
std::string_view trimmedWhitespace(std::string_view text) { return trimmed(text, isWhitespace); }
std::string_view trimmedPunctuation(std::string_view text) { return trimmed(text, isPunctuation); }

}  // namespace platform::UnicodeText

namespace platform::UnicodeText {

bool canonicallyEqual(std::string_view a, std::string_view b) {
  if (a == b) return true;
  if (isAscii(a) && isAscii(b)) return false;  // ASCII is its own normal form
  // Both normalizations share status, so a failure in either makes the texts unequal instead of
  // throwing.
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString na = nfcInstance().normalize(toUnicode(a), status);
  const icu::UnicodeString nb = nfcInstance().normalize(toUnicode(b), status);
  return U_SUCCESS(status) && na == nb;
}

}  // namespace platform::UnicodeText
