/*
 * Checks CTC decoding from token ids to text, the log-sum-exp helper, greedy decoding of per-frame
 * log-probability rows, and beam search with and without an ARPA bigram model. saying() builds
 * rows that put log(0.9) on one id per frame, and asArray() copies the same rows into a [1,
 * frames, classes] float32 array, so each decoder is checked on both inputs with the same expected
 * text. The LanguageModelDecision fixture writes and loads a small ARPA file in its constructor;
 * its rows let "▁cap" beat "▁cat" acoustically, 0.5 to 0.45, so only the model can change the
 * middle word.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Quenvox/ASR/Parakeet/SlidingWindow/CTC/CtcDecoder.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace quenvox {
namespace {

// Used negated as the log-probability of an impossible class.
constexpr float inf = std::numeric_limits<float>::infinity();
// Id 0 is the blank in most tests; it is still passed explicitly, and some cases pass a different
// id.
constexpr std::int64_t blank = 0;

// Rows in which each frame says one id at log-probability log(0.9), the rest share the remainder.
CtcLogProbRows saying(const std::vector<std::int64_t>& ids, std::size_t classes) {
  CtcLogProbRows rows;
  for (const auto id : ids) {
    // The other classes share 0.1: with 8 classes each gets log(0.1 / 7), about log(0.0143); the
    // spoken id must be below classes.
    std::vector<float> row(classes, std::log(0.1f / static_cast<float>(classes - 1)));
    row[static_cast<std::size_t>(id)] = std::log(0.9f);
    rows.push_back(row);
  }
  return rows;
}

std::shared_ptr<platform::MLMultiArray> asArray(const CtcLogProbRows& rows) {
  // The class count comes from the first row, so rows must be non-empty and of equal width for the
  // copy below to fill the array exactly.
  auto array = platform::MLMultiArray::make(
      {1, static_cast<std::int64_t>(rows.size()), static_cast<std::int64_t>(rows.front().size())},
      platform::MLMultiArrayDataType::float32);
  std::int64_t index = 0;
  for (const auto& row : rows) {
    // Values go in row-major order: frame f, class c lands at flat index f * classes + c.
    for (const float value : row) array->setValue(index++, value);
  }
  return array;
}

// Ids 4 and 6 have no piece; "▁" marks the start of a word.
const TokenVocabulary pieces{{1, "▁hel"}, {2, "lo"}, {3, "▁world"}, {5, "a"}, {7, "b"}};

TEST(CtcDecoding, IdsBecomeTextWithWordMarksAsSpaces) {
  // "▁hel" + "lo" + "▁world" gives "▁hello▁world"; the marks become spaces and the leading one is
  // trimmed.
  EXPECT_EQ(decodeCtcTokenIds({1, 2, 3}, pieces), "hello world");
  EXPECT_EQ(decodeCtcTokenIds({1, 99, 2, -4}, pieces), "hello") << "ids without a piece contribute nothing";
  EXPECT_EQ(decodeCtcTokenIds({}, pieces), "");
  // After joining, "\t a\n \t" is trimmed of spaces and tabs at both ends, but the line feed
  // stays.
  EXPECT_EQ(decodeCtcTokenIds({1, 2}, {{1, "\t▁a\n"}, {2, "▁\t"}}), "a\n") << "spaces and tabs trimmed, not line breaks";
}

TEST(CtcDecoding, LogAddExpHandlesMinusInfinity) {
  EXPECT_EQ(logAddExp(-inf, -2.0f), -2.0f);
  EXPECT_EQ(logAddExp(-3.0f, -inf), -3.0f);
  EXPECT_EQ(logAddExp(-inf, -inf), -inf);
  EXPECT_NEAR(logAddExp(std::log(0.25f), std::log(0.5f)), std::log(0.75f), 1e-6f);
  // exp(-1000) is 0 in float, so a direct log(exp + exp) would give -inf; the expected value shows
  // the sum is kept.
  EXPECT_NEAR(logAddExp(-1000.0f, -1000.0f), -1000.0f + std::log(2.0f), 1e-3f);
}

TEST(CtcDecoding, GreedyCollapsesRepeatsAndDropsBlanks) {
  // Argmax ids blank, 5, 5, blank, 5, 7, 7 collapse to 5, 5, 7 because the blank separates the two
  // runs of 5.
  const auto rows = saying({blank, 5, 5, blank, 5, 7, 7}, 8);
  EXPECT_EQ(ctcGreedyDecode(rows, pieces, blank), "aab");
  EXPECT_EQ(ctcGreedyDecode(*asArray(rows), pieces, blank), "aab");

  CtcLogProbRows ragged{{-1.0f, -0.1f, -2.0f}, {}, {-1.0f, -0.1f, -2.0f}, {-3.0f, -3.0f}};
  EXPECT_EQ(ctcGreedyDecode(ragged, pieces, blank), "hel")
      << "an empty frame is passed over, so the repeat still collapses; equal maxima take the lowest id (the blank)";
  // With blank id 1, rows of -inf and of NaN both pick id 0, and the two equal picks collapse to
  // one "x".
  EXPECT_EQ(ctcGreedyDecode(CtcLogProbRows{{-inf, -inf}, {NAN, NAN}}, {{0, "x"}}, 1), "x") << "id 0, once";
  EXPECT_EQ(ctcGreedyDecode(CtcLogProbRows{}, pieces, blank), "");
  // A 2-D array does not have the [batch, frames, classes] shape and decodes to nothing.
  EXPECT_EQ(ctcGreedyDecode(*platform::MLMultiArray::make({4, 2}, platform::MLMultiArrayDataType::float32), pieces, blank),
            "")
      << "not [batch, frames, classes]";
}

TEST(CtcBeamSearching, WithoutAModelTheAcousticsDecide) {
  const auto rows = saying({1, 1, blank, 2, 3, 3}, 4);
  // Frames 1, 1 collapse to one "▁hel", the blank ends it, and 3, 3 collapse to one "▁world".
  EXPECT_EQ(ctcBeamSearch(rows, pieces, nullptr, 8, 1.0f, 0.0f, blank, 3), "hello world");
  EXPECT_EQ(ctcBeamSearch(*asArray(rows), pieces, nullptr, 8, 1.0f, 0.0f, blank, 3), "hello world");
  EXPECT_EQ(ctcBeamSearch(saying({5, blank, 5}, 8), pieces, nullptr, 4, 1.0f, 0.0f, blank, 4), "aa")
      << "a blank between equal ids keeps both";
  EXPECT_EQ(ctcBeamSearch(CtcLogProbRows{}, pieces, nullptr, 4, 1.0f, 0.0f, blank, 4), "");
  // One frame with no classes yields no text.
  EXPECT_EQ(ctcBeamSearch(CtcLogProbRows{{}}, pieces, nullptr, 4, 1.0f, 0.0f, blank, 4), "");
}

// "the cap sat" by a hair acoustically; the language model knows "the cat".
class LanguageModelDecision : public ::testing::Test {
 protected:
  LanguageModelDecision() {
    const auto file = folder.path() / "lm.arpa";
    testsupport::writeFile(file,
                           "\\data\\\nngram 1=4\nngram 2=2\n\n\\1-grams:\n-1.0\tthe\t-0.3\n-1.5\tcat\t-0.3\n"
                           "-1.5\tcap\t-0.3\n-1.5\tsat\t-0.3\n\n\\2-grams:\n-0.1\tthe cat\n-0.2\tcat sat\n\n\\end\\\n");
    lm = ARPALanguageModel::load(file);
    // low = log(0.02) for every id a frame does not favour.
    const float low = std::log(0.02f);
    rows = {{low, std::log(0.9f), low, low, low},  // ▁the
            {std::log(0.9f), low, low, low, low},  // blank
            {low, low, std::log(0.45f), std::log(0.5f), low},  // ▁cat or ▁cap
            {std::log(0.9f), low, low, low, low},
            {low, low, low, low, std::log(0.9f)}};  // ▁sat
  }

  testsupport::TemporaryDirectory folder;
  ARPALanguageModel lm;
  const TokenVocabulary words{{1, "▁the"}, {2, "▁cat"}, {3, "▁cap"}, {4, "▁sat"}};
  CtcLogProbRows rows;
};

TEST_F(LanguageModelDecision, TheBigramModelChangesTheWordAtTheBoundary) {
  EXPECT_EQ(ctcGreedyDecode(rows, words, blank), "the cap sat");
  EXPECT_EQ(ctcBeamSearch(rows, words, nullptr, 8, 1.0f, 0.0f, blank, 4), "the cap sat");
  // In log10 the model gives "the cat" -0.1 but "the cap" only backoff -0.3 plus unigram -1.5 =
  // -1.8, about 3.9 nats apart, far more than the acoustic margin log(0.5 / 0.45) ≈ 0.105.
  EXPECT_EQ(ctcBeamSearch(rows, words, &lm, 8, 1.0f, 0.0f, blank, 4), "the cat sat");
  // A language model weight of 0 removes the model's share, so the acoustics decide again.
  EXPECT_EQ(ctcBeamSearch(rows, words, &lm, 8, 0.0f, 0.0f, blank, 4), "the cap sat") << "a weight of 0";
}

TEST_F(LanguageModelDecision, WidthsBelowOneCountAsOneAndShortRowsAreMinusInfinity) {
  // Reference decode with beam width 1 and a last argument of 1, compared below against the values
  // under one.
  const auto one = ctcBeamSearch(rows, words, &lm, 1, 1.0f, 0.0f, blank, 1);
  for (const std::int64_t width : {0, -5}) {
    EXPECT_EQ(ctcBeamSearch(rows, words, &lm, width, 1.0f, 0.0f, blank, 4),
              ctcBeamSearch(rows, words, &lm, 1, 1.0f, 0.0f, blank, 4))
        << "beam width " << width;
    EXPECT_EQ(ctcBeamSearch(rows, words, &lm, width, 1.0f, 0.0f, blank, width), one) << "candidates " << width;
  }
  // Rows shorter than the first: the ids past their end score -inf, never read.
  CtcLogProbRows ragged = rows;
  // This frame keeps only the blank; ids 1 to 4 are past its end.
  ragged[1] = {std::log(0.9f)};
  ragged[3] = {std::log(0.9f), std::log(0.02f)};
  // The sixth entry is id 5, which has no piece in words.
  ragged[4] = {std::log(0.05f), std::log(0.05f), std::log(0.05f), std::log(0.05f), std::log(0.9f), 0.0f};
  EXPECT_EQ(ctcBeamSearch(ragged, words, &lm, 8, 1.0f, 0.0f, blank, 4), "the cat sat");
  EXPECT_EQ(ctcBeamSearch(ragged, words, nullptr, 8, 1.0f, 0.0f, blank, 4), "the cap sat");
  // Blank id 9 lies beyond every row.
  EXPECT_EQ(ctcBeamSearch(rows, words, nullptr, 8, 1.0f, 0.0f, 9, 4), "the cap sat") << "a blank outside the rows";
  // A score that is not a number counts as -inf too.
  CtcLogProbRows unusable = rows;
  // Making "▁cap" NaN leaves "▁cat" as the best acoustic choice even without a model.
  unusable[2][3] = NAN;
  EXPECT_EQ(ctcBeamSearch(unusable, words, nullptr, 8, 1.0f, 0.0f, blank, 4), "the cat sat");
}

}  // namespace
}  // namespace quenvox
