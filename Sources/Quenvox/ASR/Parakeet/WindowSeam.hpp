#pragma once

// Words over vocabulary pieces, and the reconciliation of the word that two overlapping
// streaming windows both hold at their seam. All pure.
//
// Pieces are SentencePiece texts: a piece with a word marker (a leading "▁" U+2581, or a
// leading space) begins a word textually. A piece's core is the piece without one leading
// "▁", trimmed of spaces and tabs (not of line breaks). A punctuation piece has a non-empty
// core of punctuation characters only. A joiner is "'", "’" or "-": it ties two pieces into
// one word ("don", "'", "t").

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quenvox::WindowSeam {

bool hasWordMarker(std::string_view piece);
bool isPunctuationPiece(std::string_view piece);
// Whether a word starts at `index` (which must be valid): a marked piece that is not
// punctuation, or a marked joiner followed by an unmarked, non-punctuation piece.
bool startsWordPiece(std::span<const std::string> pieces, std::size_t index);
// The exclusive end of the word that starts at `from`: the next marked piece, or the next
// punctuation piece that is not a joiner inside the word (at most the piece count).
std::size_t wordExtent(std::span<const std::string> pieces, std::size_t from);
// The pieces joined, "▁" made a space and "’" an apostrophe, lower-cased, with spaces, tabs
// and punctuation trimmed at both ends.
std::string wordCore(std::span<const std::string> pieces);

struct TimedWord {
  std::string core;
  std::int64_t frame = 0;  // the frame of the word's first piece
  bool operator==(const TimedWord&) const = default;
};
// The words that start within the first min(pieces, frames, upTo) pieces, each cut there.
std::vector<TimedWord> words(std::span<const std::string> pieces, std::span<const std::int64_t> timestamps,
                             std::size_t upTo);
// The pieces of the first word; empty when no piece starts one.
std::vector<std::string> firstWordPieces(std::span<const std::string> pieces);
// The last index whose piece has a word marker; absent when there is none or it is 0 (the
// pieces then hold a single word).
std::optional<std::size_t> trailingWordStartIndex(std::span<const std::string> pieces);

struct SeamReconciliation {
  // Trailing previous tokens (the previous copy of the seam word) the caller drops.
  std::int64_t droppedPrevious = 0;
  // Leading current tokens that repeat what the previous window already holds.
  std::int64_t droppedCurrent = 0;
  bool operator==(const SeamReconciliation&) const = default;
};

// What the previous window (ids with global frames and pieces; its trailing word starts at
// `trailingWordStart`) and the current one (ids, global frames, pieces; and the tokens the
// decoder suppressed before the seam, with their pieces and frames) both hold at the seam.
// Frames count as the same moment within `frameTolerance`; `jitterFrames` is the slack of
// "before" and "after". Inconsistent lists give (0, 0).
SeamReconciliation reconcileFinalWindowSeam(
    std::span<const std::int64_t> previousTokens, std::span<const std::int64_t> previousTimestamps,
    std::size_t trailingWordStart, std::span<const std::int64_t> currentTokens,
    std::span<const std::int64_t> currentTimestamps, std::span<const std::string> currentPieces,
    std::span<const std::string> previousPieces, std::span<const std::string> suppressedPieces,
    std::span<const std::int64_t> suppressedTimestamps, std::int64_t jitterFrames = 5, std::int64_t frameTolerance = 10);

}  // namespace quenvox::WindowSeam
