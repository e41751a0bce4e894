/*
 * Checks how vocabulary terms are found for a transcribed word, alone or joined with the words
 * after it. scan() runs findCandidateTermsForWord over the whole vocabulary, while passing a
 * BKTree limits the search to an edit-distance radius drawn from the threshold; the later tests
 * compare both paths. found() reduces each CandidateMatch to term text, similarity and span length
 * in returned order. The similarities in the cases follow 1 - edits / length, so 3 edits in 20
 * characters give 0.85.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>

#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/BKTree/BKTree.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/BKTree/CandidateMatching.hpp"

namespace quenvox {
namespace {

using Terms = std::vector<CustomVocabularyTerm>;

// A term's own minSimilarity, when set, replaces the threshold passed in the query.
CustomVocabularyTerm term(std::string text, std::optional<float> minSimilarity = std::nullopt) {
  return CustomVocabularyTerm({.text = std::move(text), .minSimilarity = minSimilarity});
}

// (text, similarity, span) of each match, in order.
using Found = std::vector<std::tuple<std::string, float, std::int64_t>>;
Found found(const std::vector<CandidateMatch>& matches) {
  Found result;
  for (const auto& match : matches) result.emplace_back(match.term.text(), match.similarity, match.spanLength);
  return result;
}

std::vector<CandidateMatch> scan(const Terms& vocabulary, std::string_view word, std::vector<std::string> adjacent,
                                 float minSimilarity) {
  // The query holds the word, the following words, the threshold, and a floor left empty here.
  return findCandidateTermsForWord({word, std::move(adjacent), minSimilarity, std::nullopt}, vocabulary);
}

TEST(CandidateMatching, ConcatenationsOfFollowingWordsMeetSingleWordTerms) {
  // "tensor" + "flow" matches "TensorFlow" exactly over 2 words; "tensor" alone is 4 edits in 10,
  // so 0.6 over 1 word, which a threshold of 0.61 then drops.
  const auto matches = scan({term("TensorFlow")}, "tensor", {"flow"}, 0.6f);
  EXPECT_EQ(found(matches), (Found{{"TensorFlow", 1.0f, 2}, {"TensorFlow", 0.6f, 1}}));
  EXPECT_EQ(found(scan({term("TensorFlow")}, "tensor", {"flow"}, 0.61f)), (Found{{"TensorFlow", 1.0f, 2}}));

  const auto notebook = scan({term("notebook")}, "note", {"books"}, 0.8f);
  ASSERT_EQ(notebook.size(), 1u);
  // "notebooks" is 1 edit from "notebook" over 9 characters, and the score is scaled by the square
  // root of the length ratio 8 / 9.
  EXPECT_NEAR(notebook[0].similarity, (1.0f - 1.0f / 9.0f) * std::sqrt(8.0f / 9.0f), 1e-6f);
  EXPECT_EQ(notebook[0].spanLength, 2);
}

TEST(CandidateMatching, ThreeWordConcatenationsNeedSixCharacters) {
  // "a" + "b" + "c" has fewer than six characters, so no three-word join is tried.
  EXPECT_EQ(found(scan({term("abc")}, "a", {"b", "c"}, 0.0f)).size(), 2u);  // spans 1 and 2 only
  const auto longer = scan({term("abcdef")}, "ab", {"cd", "ef", "gh"}, 0.0f);
  EXPECT_EQ(std::get<2>(found(longer).front()), 3) << "'abcdef' is tried and scores 1.0";
  // An empty first following word ends the joins, so spans 2 and 3 are both skipped.
  EXPECT_EQ(found(scan({term("abcdef")}, "ab", {"", "ef"}, 0.0f)).size(), 1u) << "an empty first word stops both";
}

TEST(CandidateMatching, MultiWordTermsMeetPhrasesOnly) {
  // A multi-word term is compared with phrases of 2, 3 and 4 words, never the single word.
  const auto matches = scan({term("New York City")}, "new", {"york", "city", "hall", "extra"}, 0.0f);
  const Found result = found(matches);
  ASSERT_EQ(result.size(), 3u);
  EXPECT_EQ(result[0], (std::tuple<std::string, float, std::int64_t>{"New York City", 1.0f, 3}));
  std::vector<std::int64_t> spans;
  for (const auto& match : matches) spans.push_back(match.spanLength);
  std::sort(spans.begin(), spans.end());
  EXPECT_EQ(spans, (std::vector<std::int64_t>{2, 3, 4}));
  EXPECT_TRUE(scan({term("New York")}, "new", {}, 0.0f).empty()) << "the word alone is never compared";
}

TEST(CandidateMatching, EqualScoresRankLongerSpansThenVocabularyOrder) {
  // "ab"+"cd" scores 1.0 against "abcd"; "abzz" scores 0.5 with both spans, as "abcd" does alone.
  const auto matches = scan({term("xyzw"), term("abzz"), term("abcd")}, "ab", {"cd"}, 0.0f);
  const Found result = found(matches);
  ASSERT_GE(result.size(), 3u);
  EXPECT_EQ(result[0], (std::tuple<std::string, float, std::int64_t>{"abcd", 1.0f, 2}));
  EXPECT_EQ(std::get<0>(result[1]), "abzz");
  EXPECT_EQ(std::get<2>(result[1]), 2);
  EXPECT_EQ(std::get<0>(result[2]), "abzz");
  EXPECT_EQ(std::get<2>(result[2]), 1);
  // Same score, same span: vocabulary order.
  const auto ties = scan({term("abx"), term("aby")}, "ab", {}, 0.0f);
  // "ab" is 1 edit from each three-letter term, giving 2 / 3 for both, so vocabulary order
  // decides.
  EXPECT_EQ(found(ties), (Found{{"abx", 1.0f - 1.0f / 3.0f, 1}, {"aby", 1.0f - 1.0f / 3.0f, 1}}));
}

TEST(CandidateMatching, TermThresholdsOverrideTheArgument) {
  // Similarity 0.85 (3 edits in 20) misses a term's own 0.9 although the argument is 0.5.
  EXPECT_TRUE(scan({term("abcdefghijklmnopqxyz", 0.9f)}, "abcdefghijklmnopqrst", {}, 0.5f).empty());
  EXPECT_EQ(scan({term("abcdefghijklmnopqxyz")}, "abcdefghijklmnopqrst", {}, 0.5f).size(), 1u);
  // Similarity 0.4 passes a term's own 0.3 although the argument is 0.8.
  EXPECT_EQ(scan({term("abcdzzzzzz", 0.3f)}, "abcdefghij", {}, 0.8f).size(), 1u);
  // After normalisation "?!" is empty and cannot match anything.
  EXPECT_TRUE(scan({term("?!")}, "a", {}, 0.0f).empty()) << "punctuation normalises to nothing";
  EXPECT_TRUE(scan({term("a")}, "", {}, 0.0f).empty());
}

TEST(CandidateMatching, TreeSearchesAreBoundedByTheirRadius) {
  const Terms vocabulary{term("abcdefghix"), term("abcdefghxx"), term("ax", 0.3f), term("abcdzzz")};
  const BKTree tree(vocabulary);
  const auto viaTree = [&](std::string_view word, float minSimilarity) {
    return found(findCandidateTermsForWord({word, {}, minSimilarity, std::nullopt}, vocabulary, &tree));
  };
  // 0.8: a 10-character word is searched with radius 1 (0.19999999 x 10), so the term two
  // edits away is not found although its similarity 0.8 would pass.
  EXPECT_EQ(viaTree("abcdefghij", 0.8f), (Found{{"abcdefghix", 0.9f, 1}}));
  // The full scan also finds "abcdefghxx", two edits away with similarity 0.8.
  EXPECT_EQ(found(scan(vocabulary, "abcdefghij", {}, 0.8f)).size(), 2u);
  // A 2-character word gets radius 0: exact texts only.
  EXPECT_TRUE(viaTree("ab", 0.8f).empty());
  // Only "ax" passes, through its own threshold of 0.3: 1 edit in 2 characters gives 0.5.
  EXPECT_EQ(found(scan(vocabulary, "ab", {}, 0.8f)), (Found{{"ax", 0.5f, 1}}));
  // 0.52: a 7-character word gets radius 3.
  const Terms threeAway{term("abcdzzz")};
  const BKTree small(threeAway);
  // (1 - 0.52) × 7 = 3.36 gives radius 3, just reaching "abcdzzz", 3 edits away.
  EXPECT_EQ(found(findCandidateTermsForWord({"abcdefg", {}, 0.52f, std::nullopt}, threeAway, &small)),
            (Found{{"abcdzzz", 1.0f - 3.0f / 7.0f, 1}}));
  // The floor widens the search: 0.1 and a cap of 3.
  const auto floored = findCandidateTermsForWord({"abcdefghij", {}, 0.8f, 0.1f}, vocabulary, &tree);
  EXPECT_EQ(found(floored).size(), 2u);
  // A threshold that is not a number searches exactly and does not fail.
  EXPECT_TRUE(findCandidateTermsForWord({"abcdefghij", {}, std::nanf(""), std::nullopt}, vocabulary, &tree).empty());
}

TEST(CandidateMatching, TreeAndScanAgreeWhereTheRadiusAllows) {
  const Terms vocabulary{term("Kubernetes"), term("Postgres"), term("TensorFlow"), term("New York"),
                         term("Okonkwo"),    term("GraphQL"),  term("Redis", 0.6f), term("New York City"),
                         term("notebook"),   term("kubectl")};
  const BKTree tree(vocabulary);
  // Sorting and removing duplicates turns each result into a set, so tree and scan compare without
  // regard to order.
  const auto sorted = [](std::vector<CandidateMatch> matches) {
    Found result = found(matches);
    std::sort(result.begin(), result.end());
    result.erase(std::unique(result.begin(), result.end()), result.end());
    return result;
  };
  // At 0.75 a word within the threshold of a term of its own length is within the radius.
  for (const char* word : {"kubernetis", "postgress", "tensorflo", "okonqo", "reddis", "notebok", "kubectl", "x"}) {
    const CandidateQuery query{word, {}, 0.75f, std::nullopt};
    EXPECT_EQ(sorted(findCandidateTermsForWord(query, vocabulary, &tree)), sorted(findCandidateTermsForWord(query, vocabulary)))
        << word;
  }
  // With following words the tree also scores phrases against single-word terms, so it finds
  // at least what the scan finds.
  const struct {
    const char* word;
    std::vector<std::string> adjacent;
  } queries[] = {{"tensor", {"flow"}}, {"new", {"york", "city"}}, {"graph", {"ql"}}, {"note", {"book"}}};
  for (const auto& q : queries) {
    const CandidateQuery query{q.word, q.adjacent, 0.75f, std::nullopt};
    const Found viaTree = sorted(findCandidateTermsForWord(query, vocabulary, &tree));
    const Found linear = sorted(findCandidateTermsForWord(query, vocabulary));
    ASSERT_FALSE(linear.empty()) << q.word;
    // std::includes needs both ranges sorted, which sorted() ensures.
    EXPECT_TRUE(std::includes(viaTree.begin(), viaTree.end(), linear.begin(), linear.end())) << q.word;
  }
}

TEST(BKTree, SearchFindsEveryTermWithinTheDistance) {
  // Distances ignore case: "AcMe" is 0 from "Acme" and "ACME" and 1 from "acne".
  const BKTree tree({term("Acme"), term("ACME"), term("acne"), term("xyz")});
  EXPECT_EQ(tree.count(), 4);
  EXPECT_FALSE(tree.isEmpty());
  std::vector<std::string> exact;
  for (const auto& result : tree.search("AcMe", 0)) exact.push_back(result.term.text());
  std::sort(exact.begin(), exact.end());
  EXPECT_EQ(exact, (std::vector<std::string>{"ACME", "Acme"}));
  EXPECT_EQ(tree.search("acme", 1).size(), 3u);
  // "xyz" is 4 edits from "acme", so radius 4 reaches all four terms.
  EXPECT_EQ(tree.search("acme", 4).size(), 4u);
  // A negative radius finds nothing; INT64_MAX finds every term.
  EXPECT_TRUE(tree.search("acme", -1).empty());
  EXPECT_EQ(tree.search("acme", INT64_MAX).size(), 4u);
  const BKTree empty(Terms{});
  EXPECT_TRUE(empty.isEmpty());
  EXPECT_TRUE(empty.search("a", 3).empty());
}

}  // namespace
}  // namespace quenvox
