// The vocabulary bias: which surfaces of a term are used and with what boost, their piece
// forms, the tokens that start a term, those that continue one after its first pieces were
// emitted, and the candidate list cached between emissions.

#include <gtest/gtest.h>

#include <cmath>

#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronVocabularyBias.hpp"
#include "Support/AllocationCounting.hpp"

namespace quenvox {
namespace {

using Bias = NemotronVocabularyBias;
using Candidates = std::vector<Bias::Candidate>;

CustomVocabularyTerm term(std::string text, std::optional<float> weight = std::nullopt,
                          std::optional<std::vector<std::string>> aliases = std::nullopt) {
  return CustomVocabularyTerm({.text = std::move(text), .weight = weight, .aliases = std::move(aliases)});
}

// Pieces of a small vocabulary: "kubernetes" splits as ▁ku|ber|netes, "kubectl" as ▁ku|be|ctl.
const std::map<std::int64_t, std::string> pieces{
    {0, "\u2581ku"}, {1, "ber"}, {2, "netes"}, {3, "\u2581k"}, {4, "\u2581kub"}, {5, "b"},     {6, "be"},
    {7, "<en>"},     {8, "ctl"}, {9, "\u2581New"}, {10, "\u2581york"}, {11, "\u2581"}, {12, "\u6771"}, {13, "\u4EAC"},
    {14, "\u2581K"}, {15, "\u2581hello"}};

TEST(NemotronVocabularyBiasTest, SurfacesNeedThreeVisibleCharactersOrTwoWithACJKScalar) {
  struct Case {
    CustomVocabularyTerm term;
    std::vector<std::string> surfaces;
    float boost;
  };
  const Case cases[] = {
      {term("ab"), {}, 4.5f},
      {term("a b"), {}, 4.5f},  // two letters and a space
      {term("abc"), {"abc"}, 4.5f},
      {term("\u6771\u4EAC"), {"\u6771\u4EAC"}, 4.5f},  // 東京
      {term("x\u3042"), {"x\u3042"}, 4.5f},            // a Latin letter and hiragana
      {term("New York", 2.0f, std::vector<std::string>{"NY", "Big Apple"}), {"New York", "Big Apple"}, 2.0f},
      {term("kubernetes", 6.0f), {"kubernetes"}, 6.0f},
      {term("kubernetes", 8.0f), {"kubernetes"}, 4.5f},  // a CTC rescoring weight takes the default
      {term("kubernetes", std::nanf("")), {"kubernetes"}, 4.5f},
      {term("kubernetes", 0.0f), {}, 0.0f},
      {term("kubernetes", -2.0f), {}, -2.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.term.text());
    EXPECT_EQ(Bias::usableSurfaces(c.term, 4.5f), c.surfaces);
    EXPECT_EQ(Bias::boost(c.term, 4.5f), c.boost);
  }
}

TEST(NemotronVocabularyBiasTest, PieceFormsAreLowerCaseComposedWithAMarkerBeforeEachWord) {
  const std::pair<const char*, const char32_t*> cases[] = {
      {"New York", U"\u2581new\u2581york"},
      {"  New\tYork ", U"\u2581new\u2581york"},
      {"Cafe\u0301", U"\u2581caf\u00E9"},                       // composed after lower-casing
      {"\u6771\u4EAC \u30BF\u30EF\u30FC", U"\u6771\u4EAC\u30BF\u30EF\u30FC"},  // CJK: no markers, words run together
      {"Tokyo \u6771\u4EAC", U"\u2581tokyo\u2581\u6771\u4EAC"},   // only a CJK first scalar drops them
  };
  for (const auto& [surface, form] : cases) {
    SCOPED_TRACE(surface);
    EXPECT_EQ(Bias::pieceForm(surface), std::u32string(form));
  }
}

TEST(NemotronVocabularyBiasTest, NoUsableTermMeansNoBias) {
  EXPECT_EQ(Bias::make({term("ab", std::nullopt, std::vector<std::string>{"xy", "z"}), term("kubernetes", 0.0f)},
                       pieces, 4.5f),
            nullptr);
  EXPECT_EQ(Bias::make({}, pieces, 4.5f), nullptr);
}

TEST(NemotronVocabularyBiasTest, ATermIsStartedByItsFirstPiecesAndContinuedAfterThem) {
  auto bias = Bias::make({term("Kubernetes", 3.0f)}, pieces, 4.5f);
  ASSERT_NE(bias, nullptr);
  EXPECT_EQ(bias->entries(), (std::vector<Bias::Entry>{{U"\u2581kubernetes", 3.0f}}));
  EXPECT_EQ(bias->tailCap(), 11u);
  // A fresh start never offers the marker and one letter ("▁k", nor "▁K", which normalises to it).
  const Candidates fresh{{0, 3.0f}, {4, 3.0f}};
  EXPECT_EQ(bias->freshStartCandidates(), fresh);
  EXPECT_EQ(bias->candidates(), fresh);

  bias->observe(0);  // "▁ku": now a single letter continues the term
  EXPECT_EQ(bias->candidates(), (Candidates{{0, 3.0f}, {1, 3.0f}, {4, 3.0f}, {5, 3.0f}, {6, 3.0f}}));
  bias->observe(1);  // "ber"
  EXPECT_EQ(bias->candidates(), (Candidates{{0, 3.0f}, {2, 3.0f}, {4, 3.0f}}));
  bias->observe(2);  // "netes": the term is complete
  EXPECT_EQ(bias->candidates(), fresh);

  bias->observe(15);  // "▁hello" leads nowhere
  EXPECT_EQ(bias->candidates(), fresh);
  bias->resetMatchState();
  EXPECT_TRUE(bias->tail().empty());
  EXPECT_EQ(bias->candidates(), fresh);
}

TEST(NemotronVocabularyBiasTest, TokensWithoutAPieceLeaveTailAndCacheAlone) {
  auto bias = Bias::make({term("kubernetes", 3.0f)}, pieces, 4.5f);
  bias->observe(0);
  const Candidates expected = bias->candidates();
  for (const std::int64_t id : {7, 16, -1, 999}) {  // a tag, the blank, ids outside the vocabulary
    bias->observe(id);
    EXPECT_EQ(bias->tail(), U"\u2581ku");
    EXPECT_EQ(bias->candidates(), expected);
  }
}

TEST(NemotronVocabularyBiasTest, TheLargerBoostWinsWhereTermsShareAPiece) {
  for (const bool reversed : {false, true}) {
    std::vector<CustomVocabularyTerm> terms{term("kubernetes", 3.0f), term("kubectl", 5.0f)};
    if (reversed) std::swap(terms[0], terms[1]);
    auto bias = Bias::make(terms, pieces, 4.5f);
    EXPECT_EQ(bias->candidates(), (Candidates{{0, 5.0f}, {4, 5.0f}}));
    bias->observe(0);  // "b" and "be" continue both terms, "ber" only the weaker one
    EXPECT_EQ(bias->candidates(), (Candidates{{0, 5.0f}, {1, 3.0f}, {4, 5.0f}, {5, 5.0f}, {6, 5.0f}}));
  }
}

TEST(NemotronVocabularyBiasTest, CJKTermsStartWithASingleCharacterAndMultiWordTermsContinueAcrossWords) {
  auto bias = Bias::make({term("\u6771\u4EAC"), term("New York", 2.0f)}, pieces, 4.5f);
  EXPECT_EQ(bias->freshStartCandidates(), (Candidates{{9, 2.0f}, {12, 4.5f}}));
  bias->observe(12);
  EXPECT_EQ(bias->candidates(), (Candidates{{9, 2.0f}, {12, 4.5f}, {13, 4.5f}}));
  bias->resetMatchState();
  bias->observe(9);  // "▁New", normalised to "▁new"
  EXPECT_EQ(bias->candidates(), (Candidates{{9, 2.0f}, {10, 2.0f}, {12, 4.5f}}));
}

TEST(NemotronVocabularyBiasTest, TheTailKeepsTheLongestPieceFormAndRefreshesAllocateNothing) {
  auto bias = Bias::make({term("kubernetes", 3.0f), term("kubectl", 5.0f)}, pieces, 4.5f);
  for (int round = 0; round < 3; ++round) {
    for (const std::int64_t id : {0, 1, 2, 15, 15, 4, 5}) {
      bias->observe(id);
      bias->candidates();
    }
  }
  EXPECT_LE(bias->tail().size(), bias->tailCap());
  EXPECT_EQ(bias->tail(), U"\u2581hello\u2581kubb");

  const auto before = testsupport::allocationCount();
  for (const std::int64_t id : {0, 1, 2, 15, 4, 5, 16}) {
    bias->observe(id);
    for (int step = 0; step < 3; ++step) bias->candidates();
  }
  bias->resetMatchState();
  bias->candidates();
  EXPECT_EQ(testsupport::allocationCount() - before, 0);
}

}  // namespace
}  // namespace quenvox
