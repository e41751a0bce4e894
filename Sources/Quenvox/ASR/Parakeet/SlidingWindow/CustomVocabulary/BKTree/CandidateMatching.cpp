/*
 * Finds vocabulary terms that a recognized word, alone or joined with its adjacent words, may
 * stand for. With a BKTree it runs edit-distance searches for the word, the word run together with
 * one or two adjacent words, and space-joined phrases. Without a tree it scores every term
 * directly. Both routes pass each score through a Matcher, which applies the term's own threshold
 * or the query's. The matches are then sorted by similarity, then by longer span.
 */
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/BKTree/CandidateMatching.hpp"

#include <algorithm>
#include <cmath>

#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyText.hpp"
#include "Quenvox/Shared/StringUtils.hpp"

namespace quenvox {
namespace {

namespace Text = platform::UnicodeText;
using VocabularyText::normalizeForSimilarity;
using VocabularyText::stringSimilarity;

// Only three adjacent words are used, so spans reach at most 4.
constexpr std::size_t adjacentWordsUsed = 3;
// For example, "a"+"b"+"cd" has 4 characters and yields no triple.
constexpr std::size_t minimumTripleLength = 6;  // characters of a three-word concatenation

class Matcher {
 public:
  Matcher(const CandidateQuery& query, std::vector<CandidateMatch>& matches) : query_(query), matches_(matches) {}

  void accept(const CustomVocabularyTerm& term, float similarity, std::int64_t span) const {
    // A term's own minimum overrides the query's.
    const float threshold = term.minSimilarity().value_or(query_.minSimilarity);
    // The same term may be accepted several times with different spans; nothing removes
    // duplicates.
    if (similarity >= threshold) matches_.push_back({term, similarity, span});
  }

 private:
  const CandidateQuery& query_;
  std::vector<CandidateMatch>& matches_;
};

// The similarity of a concatenation, lowered by the square root of the length ratio so that
// a long concatenation does not win on a short term's prefix. One edit-distance table gives
// both the similarity and the lengths.
float concatenationScore(std::string_view joined, std::string_view text) {
  const auto measured = StringUtils::characterEditDistance(Text::lowercased(joined), Text::lowercased(text));
  const std::size_t longer = std::max(measured.firstLength, measured.secondLength);
  // Two empty texts count as identical.
  if (longer == 0) return 1.0f;
  const std::size_t shorter = std::min(measured.firstLength, measured.secondLength);
  // For example, a similarity of 0.9 with lengths 4 and 9 gives 0.9 x sqrt(4/9) = 0.6.
  return VocabularyText::similarityOf(measured) * std::sqrt(static_cast<float>(shorter) / static_cast<float>(longer));
}

std::string phraseOf(std::string_view word, const std::vector<std::string>& adjacent, std::size_t count) {
  std::string phrase(word);
  for (std::size_t i = 0; i < count; ++i) phrase.append(" ").append(adjacent[i]);
  return phrase;
}

// word + first (+ second): the concatenations tried against single-word terms.
std::optional<std::string> pairOf(std::string_view word, const std::vector<std::string>& adjacent) {
  // The pair is joined without a space, to match a single-word term that was recognized as two
  // words.
  if (adjacent.empty() || adjacent[0].empty()) return std::nullopt;
  return std::string(word) + adjacent[0];
}

std::optional<std::string> tripleOf(std::string_view word, const std::vector<std::string>& adjacent) {
  if (adjacent.size() < 2 || adjacent[0].empty() || adjacent[1].empty()) return std::nullopt;
  std::string triple = std::string(word) + adjacent[0] + adjacent[1];
  if (Text::characterCount(triple) < minimumTripleLength) return std::nullopt;
  return triple;
}

void scan(const CandidateQuery& query, const std::vector<std::string>& adjacent,
          const std::vector<CustomVocabularyTerm>& vocabulary, const Matcher& matcher) {
  const auto pair = pairOf(query.normalizedWord, adjacent);
  const auto triple = tripleOf(query.normalizedWord, adjacent);
  for (const auto& term : vocabulary) {
    const std::string text = normalizeForSimilarity(term.text());
    if (text.empty()) continue;
    // Words are counted as spaces plus one, which sends single-word terms to the concatenation
    // scores and longer terms to the phrase scores.
    const std::size_t words = static_cast<std::size_t>(std::count(text.begin(), text.end(), ' ')) + 1;
    if (words == 1) {
      matcher.accept(term, stringSimilarity(query.normalizedWord, text), 1);
      if (pair) matcher.accept(term, concatenationScore(*pair, text), 2);
      if (triple) matcher.accept(term, concatenationScore(*triple, text), 3);
      continue;
    }
    // The phrases are the word plus 1, 2 or 3 adjacent words, with a span of i + 1.
    for (std::size_t i = 1; i <= adjacent.size(); ++i) {
      matcher.accept(term, stringSimilarity(phraseOf(query.normalizedWord, adjacent, i), text),
                     static_cast<std::int64_t>(i) + 1);
    }
  }
}

void searchTree(const CandidateQuery& query, const std::vector<std::string>& adjacent, const BKTree& tree,
                std::int64_t maxDistance, const Matcher& matcher) {
  // For minSimilarity 0.8 and searchFloor 0.6 the width is 0.4; the lower bound sets how far the
  // tree search reaches.
  const float width = 1.0f - std::min(query.minSimilarity, query.searchFloor.value_or(query.minSimilarity));
  // trunc(width x length) in single precision, capped; a non-finite product searches exactly.
  const auto radius = [width](std::size_t length, std::int64_t cap) {
    const float product = width * static_cast<float>(length);
    if (std::isnan(product)) return std::min<std::int64_t>(cap, 0);
    // Comparing before the cast keeps a huge product from overflowing the integer conversion.
    if (product >= static_cast<float>(cap)) return cap;
    return std::min(cap, static_cast<std::int64_t>(std::trunc(product)));
  };
  const auto lengthOf = [](std::string_view text) { return Text::characterCount(text); };

  // For width 0.4, "cat" gives 3 x 0.4 = 1.2, so the radius is 1; the minimum length of 3 keeps a
  // radius for very short words.
  for (const auto& found : tree.search(query.normalizedWord, radius(std::max<std::size_t>(lengthOf(query.normalizedWord), 3), maxDistance))) {
    matcher.accept(found.term, stringSimilarity(query.normalizedWord, found.normalizedText), 1);
  }
  if (adjacent.empty()) return;
  if (const auto pair = pairOf(query.normalizedWord, adjacent)) {
    for (const auto& found : tree.search(*pair, radius(std::max<std::size_t>(lengthOf(*pair), 3), maxDistance))) {
      matcher.accept(found.term, concatenationScore(*pair, found.normalizedText), 2);
    }
  }
  if (const auto triple = tripleOf(query.normalizedWord, adjacent)) {
    // The triple needs no minimum length, since tripleOf already requires at least 6 characters.
    for (const auto& found : tree.search(*triple, radius(lengthOf(*triple), maxDistance))) {
      matcher.accept(found.term, concatenationScore(*triple, found.normalizedText), 3);
    }
  }
  // n is the span length, from 2 up to the number of adjacent words plus one.
  for (std::size_t n = 2; n <= adjacent.size() + 1; ++n) {
    const std::string phrase = phraseOf(query.normalizedWord, adjacent, n - 1);
    // Phrases get one edit more than single words.
    for (const auto& found : tree.search(phrase, radius(std::max<std::size_t>(lengthOf(phrase), 3), maxDistance + 1))) {
      matcher.accept(found.term, stringSimilarity(phrase, found.normalizedText), static_cast<std::int64_t>(n));
    }
  }
}

}  // namespace

std::vector<CandidateMatch> findCandidateTermsForWord(const CandidateQuery& query,
                                                      const std::vector<CustomVocabularyTerm>& vocabulary,
                                                      const BKTree* tree, std::int64_t treeMaxDistance) {
  std::vector<CandidateMatch> matches;
  // An empty word yields no matches.
  if (query.normalizedWord.empty()) return matches;
  const std::vector<std::string> adjacent(
      query.adjacentNormalized.begin(),
      query.adjacentNormalized.begin() +
          static_cast<std::ptrdiff_t>(std::min(query.adjacentNormalized.size(), adjacentWordsUsed)));
  const Matcher matcher(query, matches);
  if (tree) {
    searchTree(query, adjacent, *tree, treeMaxDistance, matcher);
  } else {
    scan(query, adjacent, vocabulary, matcher);
  }
  // The stable sort keeps acceptance order among matches of equal similarity and span.
  std::stable_sort(matches.begin(), matches.end(), [](const CandidateMatch& a, const CandidateMatch& b) {
    if (a.similarity != b.similarity) return a.similarity > b.similarity;
    return a.spanLength > b.spanLength;
  });
  return matches;
}

}  // namespace quenvox
