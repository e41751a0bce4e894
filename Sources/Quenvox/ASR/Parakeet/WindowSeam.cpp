/*
 * Reconciles the overlap between a previous decoding window and the final window at their seam,
 * working on vocabulary pieces in which a leading word mark or space opens a word. The helpers
 * classify pieces as marked, punctuation or joiners, find how far a word's unmarked continuation
 * runs, and reduce a run of pieces to a lowercased, trimmed word core that is compared together
 * with its frame. reconcileFinalWindowSeam combines them to decide whether the previous trailing
 * word is replaced and how many leading current tokens are repeats to skip.
 */
#include "Quenvox/ASR/Parakeet/WindowSeam.hpp"

#include <algorithm>
#include <cstdlib>

#include "Platform/Text/UnicodeText.hpp"

namespace quenvox::WindowSeam {

namespace text = platform::UnicodeText;

namespace {

// U+2581 encoded as UTF-8; hasWordMarker also treats a leading ASCII space as a mark.
constexpr std::string_view wordMark = "\u2581";

bool isSpaceOrTab(char32_t c) { return c == U'\t' || text::isSpaceSeparator(c); }

std::string_view trimmedSpaces(std::string_view piece) { return text::trimmed(piece, isSpaceOrTab); }

// Drops one leading mark, then spaces and tabs at both ends, so a marked comma reduces to ','.
std::string_view core(std::string_view piece) {
  if (piece.starts_with(wordMark)) piece.remove_prefix(wordMark.size());
  return trimmedSpaces(piece);
}

// An empty value counts as all punctuation, so callers test for emptiness themselves; decode
// advances offset past each scalar.
bool allPunctuation(std::string_view value) {
  std::size_t offset = 0;
  while (offset < value.size()) {
    if (!text::isPunctuation(text::decode(value, offset))) return false;
  }
  return true;
}

bool isJoiner(std::string_view value) { return value == "'" || value == "\u2019" || value == "-"; }

// An unmarked piece that carries on the word before it: blank, or holding something other
// than punctuation.
bool carriesWord(std::string_view piece) {
  const auto trimmed = core(piece);
  // So 'ing' or a blank piece carries the word on, while ',' does not.
  return trimmed.empty() || !allPunctuation(trimmed);
}

// Where a word's continuation that begins at `from` ends: unmarked pieces that carry the word,
// and joiners between two such pieces.
std::size_t continuationEnd(std::span<const std::string> pieces, std::size_t from) {
  std::size_t at = from;
  while (at < pieces.size()) {
    const std::string& piece = pieces[at];
    if (hasWordMarker(piece)) break;
    if (carriesWord(piece)) {
      ++at;
    } else if (isJoiner(core(piece)) && at + 1 < pieces.size() && !hasWordMarker(pieces[at + 1]) &&
               carriesWord(pieces[at + 1])) {
      // A joiner is taken only together with the word piece after it: 'don', an apostrophe and 't'
      // run on, but a trailing hyphen with nothing after it ends the word.
      at += 2;
    } else {
      break;
    }
  }
  return at;
}

std::string withoutWordMarks(std::string_view piece) {
  std::string result;
  std::size_t at = 0;
  while (at < piece.size()) {
    const auto found = piece.find(wordMark, at);
    result.append(piece.substr(at, found == std::string_view::npos ? std::string_view::npos : found - at));
    if (found == std::string_view::npos) break;
    at = found + wordMark.size();
  }
  return result;
}

std::vector<std::string> slice(std::span<const std::string> pieces, std::size_t begin, std::size_t end) {
  return {pieces.begin() + static_cast<std::ptrdiff_t>(begin), pieces.begin() + static_cast<std::ptrdiff_t>(end)};
}

// An inclusive absolute difference: frames 10 and 12 match at tolerance 2.
bool within(std::int64_t a, std::int64_t b, std::int64_t tolerance) { return std::llabs(a - b) <= tolerance; }

}  // namespace

bool hasWordMarker(std::string_view piece) { return piece.starts_with(wordMark) || piece.starts_with(' '); }

bool isPunctuationPiece(std::string_view piece) {
  const auto trimmed = core(piece);
  return !trimmed.empty() && allPunctuation(trimmed);
}

// A plain word starts at any marked piece that is not punctuation; a marked punctuation piece
// starts a word only when it is a joiner followed by an unmarked, non-punctuation piece, as with a
// marked apostrophe before 's'.
bool startsWordPiece(std::span<const std::string> pieces, std::size_t index) {
  const std::string& piece = pieces[index];
  if (!hasWordMarker(piece)) return false;
  if (!isPunctuationPiece(piece)) return true;
  // A marked joiner starts a word when an unmarked word piece follows it.
  return isJoiner(trimmedSpaces(withoutWordMarks(piece))) && index + 1 < pieces.size() &&
         !hasWordMarker(pieces[index + 1]) && !isPunctuationPiece(pieces[index + 1]);
}

std::size_t wordExtent(std::span<const std::string> pieces, std::size_t from) {
  // Starts one past `from` because the opening piece is marked and would stop continuationEnd at
  // once.
  return continuationEnd(pieces, from + 1);
}

std::string wordCore(std::span<const std::string> pieces) {
  std::string joined;
  for (const auto& piece : pieces) joined += piece;
  std::string spaced;
  std::size_t offset = 0;
  while (offset < joined.size()) {
    const char32_t scalar = text::decode(joined, offset);
    // Word marks become spaces and the typographic apostrophe becomes ASCII. So the pieces 'Don',
    // that apostrophe and 't,' give "don't" after lowercasing and trimming spaces and punctuation
    // from both ends; punctuation inside the word stays.
    text::appendScalar(spaced, scalar == U'\u2581' ? U' ' : scalar == U'\u2019' ? U'\'' : scalar);
  }
  const std::string lower = text::lowercased(spaced);
  return std::string(text::trimmed(lower, [](char32_t c) { return isSpaceOrTab(c) || text::isPunctuation(c); }));
}

std::vector<TimedWord> words(std::span<const std::string> pieces, std::span<const std::int64_t> timestamps,
                             std::size_t upTo) {
  // Only the first n pieces count, n being the smallest of the two lengths and upTo; a word
  // running past n is cut at n, and each word takes the frame of its opening piece.
  const std::size_t n = std::min({pieces.size(), timestamps.size(), upTo});
  std::vector<TimedWord> result;
  const auto limited = pieces.first(n);
  std::size_t at = 0;
  while (at < n) {
    if (!startsWordPiece(limited, at)) {
      ++at;
      continue;
    }
    const std::size_t end = std::min(wordExtent(limited, at), n);
    result.push_back({wordCore(limited.subspan(at, end - at)), timestamps[at]});
    at = end;
  }
  return result;
}

std::vector<std::string> firstWordPieces(std::span<const std::string> pieces) {
  for (std::size_t at = 0; at < pieces.size(); ++at) {
    if (startsWordPiece(pieces, at)) return slice(pieces, at, wordExtent(pieces, at));
  }
  return {};
}

// Scans backward and stops before index 0, so a marked first piece with nothing marked after it
// gives nothing.
std::optional<std::size_t> trailingWordStartIndex(std::span<const std::string> pieces) {
  for (std::size_t at = pieces.size(); at-- > 1;) {
    if (hasWordMarker(pieces[at])) return at;
  }
  return std::nullopt;
}

// Returns how many trailing previous tokens to drop (the whole trailing word or none) and the
// index of the first current token to keep.
SeamReconciliation reconcileFinalWindowSeam(
    std::span<const std::int64_t> previousTokens, std::span<const std::int64_t> previousTimestamps,
    std::size_t trailingWordStart, std::span<const std::int64_t> currentTokens,
    std::span<const std::int64_t> currentTimestamps, std::span<const std::string> currentPieces,
    std::span<const std::string> previousPieces, std::span<const std::string> suppressedPieces,
    std::span<const std::int64_t> suppressedTimestamps, std::int64_t jitterFrames, std::int64_t frameTolerance) {
  const std::size_t k = trailingWordStart;
  const std::size_t count = currentTokens.size();
  // Mismatched lengths, an empty current window, or a trailing word start of 0 or past the end
  // give the default-constructed result.
  if (!(k > 0 && k < previousTokens.size()) || previousTimestamps.size() != previousTokens.size() ||
      currentTimestamps.size() != count || currentPieces.size() != count || count == 0 ||
      previousPieces.size() != previousTokens.size()) {
    return {};
  }
  const auto& P = previousTokens;
  const auto& PF = previousTimestamps;
  const auto& CF = currentTimestamps;
  const auto& CP = currentPieces;
  const std::int64_t trailingWordFrame = PF[k];  // W
  const std::int64_t lastPreviousFrame = PF.back();  // L
  const std::int64_t latestCurrentFrame = *std::max_element(CF.begin(), CF.end());  // M
  const std::string tail = wordCore(previousPieces.subspan(k));
  const auto tailCount = static_cast<std::int64_t>(P.size() - k);

  // A punctuation piece glued to the word before it, no later than the previous trailing word.
  const auto isGluedPunctuation = [&](std::size_t at) {
    return isPunctuationPiece(CP[at]) && !startsWordPiece(CP, at) && CF[at] <= trailingWordFrame;
  };

  // The current window may open inside a word (its leading continuation pieces).
  const std::size_t lead = continuationEnd(CP, 0);
  std::size_t v = lead;

  // Skip words the current window repeats from before the previous trailing word.
  const auto earlier = words(previousPieces, PF, k);
  while (v < count) {
    if (isGluedPunctuation(v)) {
      ++v;
      continue;
    }
    if (!startsWordPiece(CP, v)) break;
    const std::size_t end = wordExtent(CP, v);
    const std::string word = wordCore(CP.subspan(v, end - v));
    if (CF[v] > trailingWordFrame + jitterFrames || word.empty()) break;
    // A word counts as repeated when some word before the trailing word has the same core at a
    // frame within frameTolerance.
    const bool repeated = std::any_of(earlier.begin(), earlier.end(), [&](const TimedWord& previous) {
      return previous.core == word && within(previous.frame, CF[v], frameTolerance);
    });
    if (!repeated) break;
    v = end;
  }

  const auto remaining = CP.subspan(v);
  const std::string first = wordCore(firstWordPieces(remaining));
  // The current window reaches past the previous one only when its latest frame beats L by more
  // than the jitter: with L 50 and jitter 2, M 53 grows and M 52 does not.
  const bool grows = latestCurrentFrame > lastPreviousFrame + jitterFrames;
  std::optional<std::size_t> j;
  for (std::size_t at = v; at < count; ++at) {
    if (startsWordPiece(CP, at)) {
      j = at;
      break;
    }
  }

  // The current window's first word replaces the previous trailing word when it is a longer
  // reading of the same moment ("recog" -> "recognition") or a different word there.
  const bool dropPrevious = grows && j && CF[*j] <= lastPreviousFrame + jitterFrames && !first.empty() &&
                            !tail.empty() && first != tail &&
                            (first.starts_with(tail) || lead == 0 || CF[0] < trailingWordFrame);
  // Keeping k tokens drops the trailing word; otherwise every previous token is kept.
  const std::size_t kept = dropPrevious ? k : P.size();
  const std::int64_t lastKeptFrame = kept > 0 ? PF[kept - 1] : -1;

  bool suppressedHoldsTail = false;
  if (suppressedPieces.size() == suppressedTimestamps.size()) {
    for (const auto& word : words(suppressedPieces, suppressedTimestamps, suppressedPieces.size())) {
      if (word.core == tail && within(word.frame, trailingWordFrame, frameTolerance)) suppressedHoldsTail = true;
    }
  }

  // The current copy of the previous trailing word goes, unless the decoder saw that word
  // before the seam itself (then the current one is a new occurrence).
  if (!dropPrevious && !suppressedHoldsTail && j && first == tail && within(CF[*j], trailingWordFrame, frameTolerance)) {
    // Skips the current copy of the trailing word and, when the previous window ended on
    // punctuation, also the unmarked punctuation glued after that copy.
    v = wordExtent(CP, *j);
    if (isPunctuationPiece(previousPieces.back())) {
      while (v < count && isPunctuationPiece(CP[v]) && !startsWordPiece(CP, v)) ++v;
    }
  }

  // Drop leading current words whose every token the kept previous tokens hold at that moment.
  while (v < count) {
    if (isGluedPunctuation(v)) {
      ++v;
      continue;
    }
    if (CF[v] > lastKeptFrame + jitterFrames) break;
    // A piece that does not start a word is tested alone; a word is dropped only when each of its
    // tokens matches a kept previous token of equal id within frameTolerance.
    const std::size_t end = startsWordPiece(CP, v) ? wordExtent(CP, v) : v + 1;
    bool held = true;
    for (std::size_t i = v; i < end && held; ++i) {
      held = false;
      for (std::size_t p = 0; p < kept && !held; ++p) {
        held = P[p] == currentTokens[i] && within(PF[p], CF[i], frameTolerance);
      }
    }
    if (!held) break;
    v = end;
  }

  return {dropPrevious ? tailCount : 0, static_cast<std::int64_t>(v)};
}

}  // namespace quenvox::WindowSeam
