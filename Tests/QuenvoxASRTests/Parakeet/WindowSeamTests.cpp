/*
 * Tests the WindowSeam helpers that group token pieces into words and reconcile two windows at
 * their seam. Piece predicates decide what counts as a word marker or as punctuation. Word starts
 * and extents build on those predicates, as do normalised words with their frames.
 * reconcileFinalWindowSeam then uses all of these to decide how many trailing previous tokens and
 * how many leading current tokens to drop where two windows meet. A change in what counts as a
 * marker or as punctuation therefore shifts the expectations in every later test.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Quenvox/ASR/Parakeet/WindowSeam.hpp"

namespace quenvox {
namespace {

using Pieces = std::vector<std::string>;
using Frames = std::vector<std::int64_t>;
using WindowSeam::SeamReconciliation;
using WindowSeam::TimedWord;

TEST(WindowSeamTest, PiecePredicates) {
  struct Case {
    std::string piece;
    bool marker, punctuation;
  };
  // A leading ▁ or space is a word marker even when the rest is blank or punctuation. A piece
  // counts as punctuation only when all of it after the marker is punctuation, so ▁a. does not,
  // while the ideographic full stop does.
  const Case cases[] = {
      {"\u2581the", true, false}, {" the", true, false},    {"ing", false, false},  {"\u2581,", true, true},
      {",", false, true},         {"\u2581", true, false},  {"'", false, true},     {"\u2581\t", true, false},
      {"\u2581!?", true, true},   {"\u2581a.", true, false}, {"\u3002", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WindowSeam::hasWordMarker(c.piece), c.marker) << c.piece;
    EXPECT_EQ(WindowSeam::isPunctuationPiece(c.piece), c.punctuation) << c.piece;
  }
}

TEST(WindowSeamTest, WordStartsAndExtents) {
  struct Case {
    const char* name;
    Pieces pieces;
    std::size_t at;
    bool starts;
    std::size_t extent;
  };
  // The extent counts pieces from at to the end of the word. An apostrophe inside a word joins
  // pieces, while a full stop or a trailing joiner ends the word. Marked punctuation starts no
  // word but still runs over the unmarked piece after it.
  const Case cases[] = {
      {"a marked word runs to the next marker", {"\u2581a", "b", "c", "\u2581d"}, 0, true, 3},
      {"an unmarked piece starts nothing", {"ing", "\u2581x"}, 0, false, 1},
      {"a joiner inside a word", {"\u2581don", "'", "t", "\u2581go"}, 0, true, 3},
      {"a full stop ends the word", {"\u2581end", ".", "\u2581next"}, 0, true, 1},
      {"a joiner before a marked piece ends the word", {"\u2581rock", "-", "\u2581n"}, 0, true, 1},
      {"a joiner at the end ends the word", {"\u2581rock", "-"}, 0, true, 1},
      {"marked punctuation starts no word", {"\u2581,", "x"}, 0, false, 2},
      {"a marked joiner before a word piece starts one", {"\u2581'", "s"}, 0, true, 2},
      {"a marked joiner before a marked piece does not", {"\u2581'", "\u2581s"}, 0, false, 1},
      {"a blank unmarked piece carries the word", {"\u2581a", "\t", "b"}, 0, true, 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WindowSeam::startsWordPiece(c.pieces, c.at), c.starts) << c.name;
    EXPECT_EQ(WindowSeam::wordExtent(c.pieces, c.at), c.extent) << c.name;
  }
}

TEST(WindowSeamTest, WordCoresWordsAndTheTrailingWord) {
  // wordCore lowercases, non-ASCII letters too, turns the typographic apostrophe into a plain one,
  // and strips markers and outer punctuation; pieces of punctuation alone give an empty core.
  EXPECT_EQ(WindowSeam::wordCore(Pieces{"\u2581Don", "\u2019", "t", ","}), "don't");
  EXPECT_EQ(WindowSeam::wordCore(Pieces{"\u2581", "\u00C9t\u00C9", "!"}), "\u00E9t\u00E9");
  EXPECT_EQ(WindowSeam::wordCore(Pieces{"\u2581...", "\u2581"}), "");
  EXPECT_EQ(WindowSeam::wordCore(Pieces{"\u2581new", "\u2581york"}), "new york");  // inner space stays

  const Pieces pieces{",", "\u2581the", "\u2581cat", "s", "\u2581sat", "."};
  // One TimedWord per word start, timed at the frame of its first piece: the leading comma starts
  // nothing, ▁cat plus s gives cats at frame 2, and the final full stop is stripped.
  EXPECT_EQ(WindowSeam::words(pieces, Frames{0, 1, 2, 3, 4, 5}, 6),
            (std::vector<TimedWord>{{"the", 1}, {"cats", 2}, {"sat", 4}}));
  // Cut at the limit (and at the shorter of pieces and frames).
  EXPECT_EQ(WindowSeam::words(pieces, Frames{0, 1, 2, 3, 4, 5}, 3), (std::vector<TimedWord>{{"the", 1}, {"cat", 2}}));
  EXPECT_EQ(WindowSeam::words(pieces, Frames{0, 1}, 6), (std::vector<TimedWord>{{"the", 1}}));
  EXPECT_TRUE(WindowSeam::words(pieces, Frames{}, 6).empty());

  // Leading unmarked pieces are skipped, and an empty list comes back when no piece starts a word.
  EXPECT_EQ(WindowSeam::firstWordPieces(pieces), (Pieces{"\u2581the"}));
  EXPECT_EQ(WindowSeam::firstWordPieces(Pieces{",", "ing"}), Pieces{});

  // The last word starts at the last marked piece before any trailing punctuation; one word alone,
  // or none, gives no value.
  EXPECT_EQ(WindowSeam::trailingWordStartIndex(Pieces{"\u2581the", "\u2581cat", "\u2581sa"}), 2u);
  EXPECT_EQ(WindowSeam::trailingWordStartIndex(Pieces{"\u2581the", "\u2581cat", "s", "."}), 1u);
  EXPECT_EQ(WindowSeam::trailingWordStartIndex(Pieces{"\u2581hello", "lo"}), std::nullopt);  // one word
  EXPECT_EQ(WindowSeam::trailingWordStartIndex(Pieces{"lo", "la"}), std::nullopt);
  EXPECT_EQ(WindowSeam::trailingWordStartIndex(Pieces{}), std::nullopt);
}

// Tokens with ids, frames and pieces, for one side of a seam.
struct Side {
  std::vector<std::int64_t> ids;
  Frames frames;
  Pieces pieces;
};

// Maps one Side per window onto the argument order of reconcileFinalWindowSeam. Only the pieces
// and frames of the suppressed side are passed, and it defaults to empty.
SeamReconciliation reconcile(const Side& previous, std::size_t trailingWordStart, const Side& current,
                             const Side& suppressed = {}) {
  return WindowSeam::reconcileFinalWindowSeam(previous.ids, previous.frames, trailingWordStart, current.ids,
                                              current.frames, current.pieces, previous.pieces, suppressed.pieces,
                                              suppressed.frames);
}

TEST(WindowSeamTest, ReconcilingTheWordBothWindowsHold) {
  struct Case {
    const char* name;
    Side previous;
    std::size_t trailingWordStart;
    Side current;
    Side suppressed;
    // Compared as previous tokens dropped, then current tokens dropped, as the first two cases
    // show.
    SeamReconciliation expected;
  };
  const Side theCat{{1, 2}, {100, 110}, {"\u2581the", "\u2581cat"}};
  // ▁recognition at 112 extends the previous ▁recog at 110, so one previous token goes. When the
  // previous window ended in a full stop, the current ▁cat and its full stop both go. A suppressed
  // ▁cat at 108 makes the current ▁cat at 118 a new word, so nothing goes. Frames that do not
  // match the ids, or an empty current window, also drop nothing.
  const Case cases[] = {
      {"a longer reading of the trailing word replaces it",
       {{1, 2}, {100, 110}, {"\u2581the", "\u2581recog"}},
       1,
       {{12, 13, 14}, {112, 130, 140}, {"\u2581recognition", "\u2581is", "\u2581fun"}},
       {},
       {1, 0}},
      {"the current copy of the trailing word goes",
       theCat,
       1,
       {{2, 3}, {112, 120}, {"\u2581cat", "\u2581sat"}},
       {},
       {0, 1}},
      {"with the punctuation that followed it when the previous window ended in punctuation",
       {{1, 2, 9}, {100, 110, 111}, {"\u2581the", "\u2581cat", "."}},
       1,
       {{2, 9, 3}, {112, 113, 120}, {"\u2581cat", ".", "\u2581sat"}},
       {},
       {0, 2}},
      {"a suppressed copy before the seam makes the current one a new occurrence",
       theCat,
       1,
       {{2, 3}, {118, 125}, {"\u2581cat", "\u2581sat"}},
       {{2}, {108}, {"\u2581cat"}},
       {0, 0}},
      {"repeated earlier words are skipped, then a longer trailing word replaces the previous one",
       {{1, 2, 3}, {100, 110, 120}, {"\u2581the", "\u2581cat", "\u2581sa"}},
       2,
       {{2, 4, 5}, {111, 121, 130}, {"\u2581cat", "\u2581sat", "\u2581down"}},
       {},
       {1, 1}},
      {"tokens the kept previous tokens hold at that moment are dropped",
       {{1, 9, 3}, {100, 101, 110}, {"\u2581x", "\u2581", "\u2581z"}},
       2,
       {{9, 4}, {102, 130}, {"\u2581", "\u2581w"}},
       {},
       {0, 1}},
      {"a window that does not reach further keeps the previous word",
       {{1, 2}, {100, 110}, {"\u2581the", "\u2581recog"}},
       1,
       {{12}, {112}, {"\u2581recognition"}},
       {},
       {0, 0}},
      {"no trailing word after the first piece", theCat, 0, {{2}, {112}, {"\u2581cat"}}, {}, {0, 0}},
      {"frames that do not match the ids", {{1, 2}, {100}, {"\u2581the", "\u2581cat"}}, 1, {{2}, {112}, {"\u2581cat"}}, {},
       {0, 0}},
      {"an empty current window", theCat, 1, {}, {}, {0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reconcile(c.previous, c.trailingWordStart, c.current, c.suppressed), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace quenvox
