/*
 * Normalises, compares and locates text for vocabulary rescoring. normalizeForSimilarity is the
 * single normalisation behind normalizedForms, buildNormalizedForms and
 * buildVocabularyNormalizedSet, and stringSimilarity scores texts by character edit distance.
 * alignBaseWordsToUTF8Ranges places transcript words in the transcript text with Aligner, a
 * backtracking search over a CharacterMap of character boundaries. It then trims each placed range
 * with lexicalUTF8Range, which applies the quotation and punctuation sets and
 * isSafeLexicalBoundary. The functions share no state; each call builds its own boundary tables.
 */
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyText.hpp"

#include <algorithm>
#include <array>

#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/BpeTokenizer.hpp"

namespace quenvox {

namespace Text = platform::UnicodeText;

bool isWordBoundary(std::string_view token) {
  return token.starts_with(wordBoundaryMarker) || token.starts_with(' ');
}

std::string_view stripWordBoundaryPrefix(std::string_view token) {
  if (!isWordBoundary(token)) return token;
  // The marker takes several bytes in UTF-8 and a space one, so the whole first character is cut
  // rather than a fixed byte count.
  return token.substr(Text::firstCharacter(token).size());
}

namespace VocabularyText {
namespace {

// The plain double quote is in both wrapper sets, so lexicalUTF8Range strips it at either end of a
// word.
constexpr std::array<char32_t, 6> leadingQuotationWrappers{U'"', U'\u201C', U'\u00AB', U'\u2039', U'\u300C', U'\u300E'};
constexpr std::array<char32_t, 6> trailingQuotationWrappers{U'"', U'\u201D', U'\u00BB', U'\u203A', U'\u300D', U'\u300F'};
constexpr std::array<char32_t, 7> trailingSentencePunctuation{U'.', U',', U';', U'\u2026', U'\u3002', U'\u3001', U'\uFF1B'};
// '.' is both trailing sentence punctuation and technical punctuation: a final '.' is trimmed
// before the ends are checked, while a leading one stays and counts as a safe boundary.
constexpr std::array<char32_t, 14> technicalPunctuation{U'#', U'.', U'@', U'%', U'&', U'*', U'/',
                                                        U'\\', U'_', U'-', U'`', U'\'', U'\u2019', U'^'};

// Whether the character is exactly one scalar of the set.
template <std::size_t N>
bool isOneOf(std::string_view character, const std::array<char32_t, N>& set) {
  std::size_t offset = 0;
  const char32_t scalar = Text::decode(character, offset);
  // A character of more than one scalar, such as a base with a combining mark, matches no set.
  if (character.empty() || offset != character.size()) return false;
  return std::find(set.begin(), set.end(), scalar) != set.end();
}

// A letter or a number: the first scalar is Alphabetic or has a numeric type.
bool isLetterOrNumberCharacter(std::string_view character) {
  const char32_t first = Text::firstScalar(character);
  return Text::isAlphabetic(first) || Text::hasNumericType(first);
}

bool isTrimmedSpace(char32_t scalar) {
  // Separators plus the controls 0x0A to 0x0D and 0x85; used here only to trim the ends of
  // normalised text.
  return Text::isSeparator(scalar) || (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85;
}

std::int64_t wordCountOf(std::string_view normalized) {
  std::int64_t count = 0;
  bool inWord = false;
  for (const char c : normalized) {
    if (c == ' ') {
      inWord = false;
    } else if (!inWord) {
      inWord = true;
      ++count;
    }
  }
  return count;
}

// The characters of a text with their byte offsets, and which of them are letters or numbers.
struct CharacterMap {
  std::vector<std::size_t> boundaries;            // byte offset of every character boundary
  std::vector<std::size_t> lexicalBefore;         // letters and numbers among the first k characters
  std::vector<std::int64_t> indexOfByte;          // character index of a boundary byte, -1 elsewhere

  // Example for "a, b": boundaries 0 1 2 3 4 give lexicalBefore 0 1 1 1 2, so holdsLexical(1, 3)
  // compares 1 with 1 and finds no letter between.
  explicit CharacterMap(std::string_view text) : boundaries(Text::characterBoundaries(text)) {
    indexOfByte.assign(text.size() + 1, -1);
    lexicalBefore.assign(boundaries.size(), 0);
    for (std::size_t k = 0; k < boundaries.size(); ++k) {
      indexOfByte[boundaries[k]] = static_cast<std::int64_t>(k);
      if (k + 1 < boundaries.size()) {
        const auto character = text.substr(boundaries[k], boundaries[k + 1] - boundaries[k]);
        lexicalBefore[k + 1] = lexicalBefore[k] + (isLetterOrNumberCharacter(character) ? 1 : 0);
      }
    }
  }
  bool isBoundary(std::size_t byte) const { return byte < indexOfByte.size() && indexOfByte[byte] >= 0; }
  // Valid only for a byte where isBoundary holds; other offsets map to -1.
  std::size_t index(std::size_t byte) const { return static_cast<std::size_t>(indexOfByte[byte]); }
  // Whether the characters between two boundaries hold a letter or a number.
  bool holdsLexical(std::size_t fromByte, std::size_t toByte) const {
    return lexicalBefore[index(toByte)] > lexicalBefore[index(fromByte)];
  }
};

// Finds every way to place the words one after another in the text with only punctuation
// and spacing between them; stops once a second way is found, which makes the answer void.
class Aligner {
 public:
  Aligner(std::string_view text, const std::vector<std::string>& words) : text_(text), words_(words), map_(text) {}

  // Returns zero, one or two placements; only exactly one is used. Example: text "--a" with words
  // "-" and "a" can place "-" at byte 0 or byte 1, giving two placements.
  std::vector<std::vector<ByteRange>> solve() {
    search(0, 0);
    return std::move(solutions_);
  }

 private:
  void search(std::size_t wordIndex, std::size_t cursor) {
    // Once two placements exist the answer is already ambiguous, so the search stops.
    if (solutions_.size() > 1) return;
    if (wordIndex == words_.size()) {
      // A full placement counts only if the text after the last word holds no letter or number.
      if (!map_.holdsLexical(cursor, text_.size())) solutions_.push_back(ranges_);
      return;
    }
    if (cursor == text_.size()) return;
    const std::string& word = words_[wordIndex];
    std::size_t from = cursor;
    for (;;) {
      // Byte search; a match that starts or ends inside a character is rejected by the boundary
      // check below.
      std::size_t found = text_.find(word, from);
      // Only matches that begin and end on character boundaries place a word.
      while (found != std::string_view::npos && !(map_.isBoundary(found) && map_.isBoundary(found + word.size()))) {
        found = text_.find(word, found + 1);
      }
      if (found == std::string_view::npos) return;
      // A letter or number before this occurrence stays unaccounted for; later occurrences
      // leave it out as well.
      if (map_.holdsLexical(cursor, found)) return;
      ranges_.push_back({static_cast<std::int64_t>(found), static_cast<std::int64_t>(found + word.size())});
      search(wordIndex + 1, found + word.size());
      ranges_.pop_back();
      if (solutions_.size() > 1) return;
      // Resume one character after this occurrence's start, so overlapping occurrences are tried
      // too.
      from = map_.boundaries[map_.index(found) + 1];
      if (from >= text_.size()) return;
    }
  }

  std::string_view text_;
  const std::vector<std::string>& words_;
  CharacterMap map_;
  std::vector<ByteRange> ranges_;
  std::vector<std::vector<ByteRange>> solutions_;
};

}  // namespace

bool isLeadingQuotationWrapper(std::string_view character) { return isOneOf(character, leadingQuotationWrappers); }
bool isTrailingQuotationWrapper(std::string_view character) { return isOneOf(character, trailingQuotationWrappers); }
bool isTrailingSentencePunctuation(std::string_view character) {
  return isOneOf(character, trailingSentencePunctuation);
}
bool isTechnicalPunctuation(std::string_view character) { return isOneOf(character, technicalPunctuation); }

// Example: "Hello,\tWorld!" lower-cases to "hello,\tworld!", the comma and '!' are dropped and the
// tab becomes a space, giving "hello world". A carriage return or no-break space is dropped rather
// than separating.
std::string normalizeForSimilarity(std::string_view text) {
  const std::string lowered = Text::lowercased(text);
  std::string out;
  out.reserve(lowered.size());
  bool afterSeparator = true;
  for (std::size_t offset = 0; offset < lowered.size();) {
    const std::size_t start = offset;
    const char32_t scalar = Text::decode(lowered, offset);
    if (Text::isAlphanumeric(scalar) || scalar == U'\'' || scalar == U'-') {
      out.append(lowered, start, offset - start);
      afterSeparator = false;
    } else if (scalar == U'\t' || scalar == U'\n' || scalar == U' ') {
      // A space is written only after content, so leading separators write nothing and runs
      // collapse to one space; a trailing space left by a final separator is removed by the trim.
      if (!afterSeparator && !out.empty()) out.push_back(' ');
      afterSeparator = true;
    }
  }
  return Text::nfc(Text::trimmed(out, isTrimmedSpace));
}

float stringSimilarity(std::string_view a, std::string_view b) {
  return similarityOf(StringUtils::characterEditDistance(Text::lowercased(a), Text::lowercased(b)));
}

float similarityOf(const StringUtils::CharacterEditDistance& measured) {
  // Example: distance 2 between texts of 5 and 8 characters gives 1 - 2/8 = 0.75.
  const std::size_t longer = std::max(measured.firstLength, measured.secondLength);
  if (longer < 1) return 1.0f;
  return 1.0f - static_cast<float>(measured.distance) / static_cast<float>(longer);
}

std::vector<NormalizedForm> normalizedForms(std::string_view canonicalTerm, const std::vector<std::string>& aliases) {
  std::vector<NormalizedForm> forms;
  // Empty and repeated forms are skipped; the canonical text is added first, so an alias that
  // repeats it adds no form.
  const auto add = [&forms](std::string_view text, std::optional<std::string> alias) {
    std::string normalized = normalizeForSimilarity(text);
    if (normalized.empty()) return;
    for (const auto& form : forms) {
      if (form.normalized == normalized) return;
    }
    const std::int64_t words = wordCountOf(normalized);
    forms.push_back({std::move(normalized), words, std::move(alias)});
  };
  add(canonicalTerm, std::nullopt);
  // The alias is both the text normalised and, as written, the matchedAlias reported with a match.
  for (const auto& alias : aliases) add(alias, alias);
  return forms;
}

std::vector<NormalizedForm> buildNormalizedForms(const CustomVocabularyTerm& term,
                                                 const std::vector<CustomVocabularyTerm>& vocabulary) {
  std::vector<std::string> aliases;
  for (const auto& other : vocabulary) {
    // When term is itself in vocabulary its own aliases are gathered here and again below;
    // normalizedForms drops the repeats.
    if (!other.aliases() || !Text::canonicallyEqual(other.textLowercased(), term.textLowercased())) continue;
    aliases.insert(aliases.end(), other.aliases()->begin(), other.aliases()->end());
  }
  if (term.aliases()) aliases.insert(aliases.end(), term.aliases()->begin(), term.aliases()->end());
  return normalizedForms(term.text(), aliases);
}

std::unordered_set<std::string> buildVocabularyNormalizedSet(const std::vector<CustomVocabularyTerm>& vocabulary) {
  std::unordered_set<std::string> set;
  const auto insert = [&set](std::string_view text) {
    auto normalized = normalizeForSimilarity(text);
    if (!normalized.empty()) set.insert(std::move(normalized));
  };
  for (const auto& term : vocabulary) {
    insert(term.text());
    if (term.aliases()) {
      for (const auto& alias : *term.aliases()) insert(alias);
    }
  }
  return set;
}

// Only the first character changes. Example: original "Berlin" with replacement "berlin" gives
// "Berlin"; an original starting in lower case, or a replacement starting with a digit, leaves the
// replacement as it is.
std::string preserveCapitalization(std::string_view original, std::string_view replacement) {
  if (original.empty() || replacement.empty()) return std::string(replacement);
  if (!Text::isUppercase(Text::firstScalar(Text::firstCharacter(original)))) return std::string(replacement);
  const auto first = Text::firstCharacter(replacement);
  if (!Text::isLowercase(Text::firstScalar(first))) return std::string(replacement);
  return Text::uppercased(first) + std::string(replacement.substr(first.size()));
}

std::optional<std::string_view> substring(std::string_view text, ByteRange utf8Range) {
  const auto [lower, upper] = utf8Range;
  if (lower < 0 || upper < lower || upper > static_cast<std::int64_t>(text.size())) return std::nullopt;
  const auto boundaries = Text::characterBoundaries(text);
  const auto onBoundary = [&boundaries](std::int64_t offset) {
    return std::binary_search(boundaries.begin(), boundaries.end(), static_cast<std::size_t>(offset));
  };
  if (!onBoundary(lower) || !onBoundary(upper)) return std::nullopt;
  return text.substr(static_cast<std::size_t>(lower), static_cast<std::size_t>(upper - lower));
}

bool isSafeLexicalBoundary(std::string_view character) {
  if (character.empty()) return false;
  if (isLetterOrNumberCharacter(character)) return true;
  if (isTechnicalPunctuation(character)) return true;
  bool sawSymbol = false;
  for (std::size_t offset = 0; offset < character.size();) {
    const char32_t scalar = Text::decode(character, offset);
    // Combining marks are skipped, so a symbol carrying a mark is still safe; a character of marks
    // only is not.
    if (Text::isMark(scalar)) continue;
    if (!Text::isMathSymbol(scalar) && !Text::isCurrencySymbol(scalar)) return false;
    sawSymbol = true;
  }
  return sawSymbol;
}

std::optional<ByteRange> lexicalUTF8Range(ByteRange range, std::string_view text) {
  if (range.lowerBound >= range.upperBound) return std::nullopt;
  const auto boundaries = Text::characterBoundaries(text);
  const auto at = [&boundaries](std::int64_t byte) {
    // Index of the first boundary at or after the byte; the equality checks below reject a byte
    // inside a character or past the end.
    return static_cast<std::size_t>(std::lower_bound(boundaries.begin(), boundaries.end(), static_cast<std::size_t>(byte)) -
                                    boundaries.begin());
  };
  std::size_t lower = at(range.lowerBound), upper = at(range.upperBound);
  if (lower >= boundaries.size() || upper >= boundaries.size() || boundaries[lower] != static_cast<std::size_t>(range.lowerBound) ||
      boundaries[upper] != static_cast<std::size_t>(range.upperBound)) {
    return std::nullopt;  // not on character boundaries
  }
  const auto character = [&](std::size_t k) { return text.substr(boundaries[k], boundaries[k + 1] - boundaries[k]); };
  // Leading quotation marks are stripped one character at a time; a range of nothing else gives no
  // result.
  while (isLeadingQuotationWrapper(character(lower))) {
    if (++lower >= upper) return std::nullopt;
  }
  // Example: for the 5-byte text "Hi." wrapped in plain double quotes, range 0–5, the opening
  // quote moves lower to 1, the closing quote and '.' move upper to 3, leaving "Hi" at bytes 1–3.
  for (;;) {
    const auto last = character(upper - 1);
    if (!isTrailingQuotationWrapper(last) && !isTrailingSentencePunctuation(last)) break;
    if (lower >= upper - 1) return std::nullopt;
    --upper;
  }
  // After trimming both ends must be safe: "(x)" fails because '(' is neither a letter nor number,
  // technical punctuation, nor a math or currency symbol.
  if (!isSafeLexicalBoundary(character(lower)) || !isSafeLexicalBoundary(character(upper - 1))) return std::nullopt;
  return ByteRange{static_cast<std::int64_t>(boundaries[lower]), static_cast<std::int64_t>(boundaries[upper])};
}

std::vector<std::optional<ByteRange>> alignBaseWordsToUTF8Ranges(std::string_view baseText,
                                                                 const std::vector<std::string>& baseWords) {
  std::vector<std::optional<ByteRange>> result(baseWords.size());
  if (baseWords.empty()) return result;
  for (const auto& word : baseWords) {
    if (word.empty()) return result;
  }
  const auto solutions = Aligner(baseText, baseWords).solve();
  // No placement or an ambiguous one leaves every entry absent.
  if (solutions.size() != 1) return result;
  // Each range is trimmed on its own, so a word with an unsafe end is absent while the others keep
  // their ranges.
  for (std::size_t i = 0; i < baseWords.size(); ++i) result[i] = lexicalUTF8Range(solutions[0][i], baseText);
  return result;
}

}  // namespace VocabularyText
}  // namespace quenvox
