#pragma once

// The text utilities of vocabulary rescoring: the one normalisation that transcript words and
// vocabulary terms go through before they are compared, the character-level similarity score,
// the normalised forms of a term and its aliases, the transfer of a leading capital, and the
// alignment of transcript words onto UTF-8 byte ranges of the transcript text.
//
// Characters are user-perceived characters (extended grapheme clusters); texts compare by
// canonical equivalence. Normalised texts are returned in normalization form C so that plain
// byte comparison of two normalised texts is canonical comparison.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyTerm.hpp"
#include "Quenvox/Shared/StringUtils.hpp"

namespace quenvox {

// True when a token piece starts a word: it begins with "▁" (U+2581) or a space.
bool isWordBoundary(std::string_view token);
// The piece without its first character when it starts a word (one marker only).
std::string_view stripWordBoundaryPrefix(std::string_view token);

namespace VocabularyText {

// A normalised spelling of a term: of its canonical text (no alias) or of one alias.
struct NormalizedForm {
  std::string normalized;                  // never empty
  std::int64_t wordCount = 0;              // pieces between single spaces, at least 1
  std::optional<std::string> matchedAlias;  // the alias as written, for an alias's form
  bool operator==(const NormalizedForm&) const = default;
};

// Half-open range of UTF-8 byte offsets.
struct ByteRange {
  std::int64_t lowerBound = 0;
  std::int64_t upperBound = 0;
  bool operator==(const ByteRange&) const = default;
};

// Lower-cases the text and keeps letters, marks, numbers, "'" and "-"; tab, line feed and
// space separate words (one space each run); everything else is dropped without separating
// ("U.S.A." gives "usa"). Trimmed; may be empty.
std::string normalizeForSimilarity(std::string_view text);

// 1 - distance / longer length over the lower-cased texts, in characters; 1 for two empty
// texts. Symmetric and case-insensitive; punctuation is compared as it is.
float stringSimilarity(std::string_view a, std::string_view b);
// The same score from a distance already measured.
float similarityOf(const StringUtils::CharacterEditDistance& measured);

// The forms of the canonical term, then of each alias in order, skipping texts that normalise
// to nothing or to a form already produced (the canonical form wins over an alias).
std::vector<NormalizedForm> normalizedForms(std::string_view canonicalTerm, const std::vector<std::string>& aliases);

// The forms of a term with the aliases of every vocabulary term that shares its lower-cased
// text (in vocabulary order), then its own.
std::vector<NormalizedForm> buildNormalizedForms(const CustomVocabularyTerm& term,
                                                 const std::vector<CustomVocabularyTerm>& vocabulary);

// The normalised texts of every term and alias of the vocabulary; empty ones are left out.
std::unordered_set<std::string> buildVocabularyNormalizedSet(const std::vector<CustomVocabularyTerm>& vocabulary);

// The replacement with its first character upper-cased when the original starts with an
// upper-case character and the replacement with a lower-case one; otherwise unchanged.
std::string preserveCapitalization(std::string_view original, std::string_view replacement);

// The slice between two UTF-8 offsets; nothing when the range is outside the text, reversed,
// or either offset is not a character boundary.
std::optional<std::string_view> substring(std::string_view text, ByteRange utf8Range);

// Where each transcript word (punctuation included) stands in the transcript text, as the
// byte range of the bare word (quotation marks and trailing sentence punctuation stripped).
// Every entry is absent unless the words align in exactly one way that accounts for every
// letter and number of the text, and absent for a word whose ends are not safe boundaries.
std::vector<std::optional<ByteRange>> alignBaseWordsToUTF8Ranges(std::string_view baseText,
                                                                 const std::vector<std::string>& baseWords);

// Whether a character may stand at either end of a word's range: a letter or number, a
// technical punctuation mark, or a run of math or currency symbols with combining marks.
bool isSafeLexicalBoundary(std::string_view character);

// The range [lower, upper) of `text` (character boundaries) trimmed of leading quotation marks
// and trailing quotation marks and sentence punctuation, as bytes; nothing when that leaves
// nothing or an unsafe end.
std::optional<ByteRange> lexicalUTF8Range(ByteRange range, std::string_view text);

// The character sets behind the rules above (single scalars).
bool isLeadingQuotationWrapper(std::string_view character);
bool isTrailingQuotationWrapper(std::string_view character);
bool isTrailingSentencePunctuation(std::string_view character);
bool isTechnicalPunctuation(std::string_view character);

}  // namespace VocabularyText
}  // namespace quenvox

template <>
struct std::hash<quenvox::VocabularyText::NormalizedForm> {
  std::size_t operator()(const quenvox::VocabularyText::NormalizedForm& form) const noexcept {
    std::size_t seed = std::hash<std::string>()(form.normalized);
    seed ^= std::hash<std::int64_t>()(form.wordCount) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    // An absent alias hashes apart from every present one, the empty alias included.
    const std::size_t alias = form.matchedAlias ? std::hash<std::string>()(*form.matchedAlias) : 0x51ed27u;
    seed ^= alias + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2) + (form.matchedAlias ? 1 : 0);
    return seed;
  }
};
