/*
 * Scores how well a keyword's token sequence fits CTC log-probability frames. runProgramme aligns
 * the expanded sequence blank, k1, blank, …, kN, blank. It takes the best predecessor per state
 * instead of summing, and lets state 0 restart every frame so a match may begin anywhere. Each
 * state carries the frame where its path started and where its last keyword symbol was emitted.
 * column folds symbol i and its following blank into one cell. fillDPTable records every column
 * unnormalised; the two spotting functions read only the last column, divided by the non-wildcard
 * token count.
 */
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcDPAlgorithm.hpp"

#include <algorithm>

#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"

namespace quenvox::CtcDPAlgorithm {
namespace {

// -G marks an unreachable state score.
constexpr float G = std::numeric_limits<float>::max();
// Adding log probabilities to -G leaves it near -G, so anything at or below half of it is still
// treated as unreachable.
constexpr float unreachableBound = -G / 2;  // at or below: not a reachable path

enum class SymbolKind : std::uint8_t { token, blank, wildcard };

struct ExpandedSymbol {
  // A wildcard symbol emits with score 0 on every frame, so it matches anything for free.
  SymbolKind kind = SymbolKind::blank;
  std::int64_t token = 0;
};

// blank, k1, blank, k2, ..., kN, blank
std::vector<ExpandedSymbol> buildExpandedSequence(const std::vector<std::int64_t>& keywordTokens) {
  // 2N + 1 states; tokens [7, 9] give blank, 7, blank, 9, blank.
  std::vector<ExpandedSymbol> sequence;
  sequence.reserve(2 * keywordTokens.size() + 1);
  sequence.push_back({SymbolKind::blank, 0});
  for (const std::int64_t token : keywordTokens) {
    sequence.push_back(token == ContextBiasingConstants::wildcardTokenId ? ExpandedSymbol{SymbolKind::wildcard, 0}
                                                                         : ExpandedSymbol{SymbolKind::token, token});
    sequence.push_back({SymbolKind::blank, 0});
  }
  return sequence;
}

// A run of frames of the matrix.
struct FrameView {
  // Row-major: frame f, class c is at values[f * width + c].
  const float* values;
  std::int64_t frames;
  std::int64_t width;
};

// The state rows of one frame count: score, start frame and end frame per expanded state.
struct StateRow {
  std::vector<float> score;
  std::vector<std::int64_t> start, end;
  // Every state starts unreachable.
  explicit StateRow(std::size_t states) : score(states, -G), start(states, 0), end(states, 0) {}
};

// Runs the programme over the frames, two state rows at a time, and hands every row t = 0..T
// to `visit(t, row)`. No allocation happens per cell or per frame.
template <class Visit>
void runProgramme(const FrameView& frames, const std::vector<std::int64_t>& keywordTokens, std::int64_t blankId,
                  Visit&& visit) {
  const auto symbols = buildExpandedSequence(keywordTokens);
  const std::size_t states = symbols.size();
  // Whether state s may be entered from s - 2: a keyword symbol skips the blank before it
  // unless it repeats the symbol two states back (a repeated token needs a blank between).
  std::vector<bool> skipAllowed(states, false);
  // Tokens [5, 5] give states blank, 5, blank, 5, blank; state 3 may not be entered from state 1,
  // so a blank frame must separate the two 5s. Two wildcards in a row need a blank between them as
  // well.
  for (std::size_t s = 2; s < states; ++s) {
    const auto& here = symbols[s];
    const auto& before = symbols[s - 2];
    if (here.kind == SymbolKind::token) {
      skipAllowed[s] = !(before.kind == SymbolKind::token && before.token == here.token);
    } else if (here.kind == SymbolKind::wildcard) {
      skipAllowed[s] = before.kind != SymbolKind::wildcard;
    }
  }

  StateRow previous(states), current(states);
  // Row 0 has consumed no frames, and only the leading blank is reachable.
  previous.score[0] = 0;
  previous.start[0] = 0;
  visit(std::int64_t{0}, previous);
  // A blank id outside the frame width makes blanks free, with emission 0.
  const bool blankInRow = blankId >= 0 && blankId < frames.width;
  for (std::int64_t t = 1; t <= frames.frames; ++t) {
    const float* frame = frames.values + (t - 1) * frames.width;
    // State 0 is reset every frame with start t, so a match may begin after any frame at no cost.
    current.score[0] = 0;
    current.start[0] = t;
    current.end[0] = 0;
    for (std::size_t s = 1; s < states; ++s) {
      const auto& symbol = symbols[s];
      float emission = 0;
      if (symbol.kind == SymbolKind::token) {
        // Token ids outside the frame width can never be emitted.
        emission = symbol.token >= 0 && symbol.token < frames.width ? frame[symbol.token] : -G;
      } else if (symbol.kind == SymbolKind::blank) {
        emission = blankInRow ? frame[blankId] : 0;
      }
      const float stay = previous.score[s];
      const float advance = previous.score[s - 1];
      const float skip = skipAllowed[s] ? previous.score[s - 2] : -G;
      // Ties go to staying, then advancing, then skipping.
      std::size_t from = s;
      float chosen = stay;
      if (stay >= advance) {
        if (skip > stay) {
          chosen = skip;
          from = s - 2;
        }
      } else if (skip > advance) {
        chosen = skip;
        from = s - 2;
      } else {
        chosen = advance;
        from = s - 1;
      }
      // An unreachable predecessor leaves the state unreachable with zeroed frames, instead of
      // adding emission to -G.
      if (chosen <= unreachableBound) {
        current.score[s] = -G;
        current.start[s] = 0;
        current.end[s] = 0;
        continue;
      }
      current.score[s] = chosen + emission;
      // Row t consumes frame t - 1. Entering the first keyword symbol straight from state 0 starts
      // the match at that frame: first emitted in row 3, the start is frame 2. Any other entry
      // keeps its predecessor's start.
      current.start[s] = (s == 1 && from == 0) ? t - 1 : previous.start[from];
      // Blank states keep the end of the last keyword emission; symbol states end at t, one past
      // the frame just consumed.
      current.end[s] = symbol.kind == SymbolKind::blank ? previous.end[from] : t;
    }
    visit(t, current);
    // Swapping reuses both rows' storage.
    std::swap(previous, current);
  }
}

// Column i of a state row: the better of symbol i and the blank after it (symbol on ties).
struct Cell {
  float score;
  std::int64_t start, end;
};
Cell column(const StateRow& row, std::size_t i) {
  // State 2i - 1 is symbol i, and state 2i is the blank after it; i must be at least 1. For i = N
  // this is the final blank.
  const std::size_t a = 2 * i - 1, b = 2 * i;
  const std::size_t pick = row.score[a] >= row.score[b] ? a : b;
  return {row.score[pick], row.start[pick], row.end[pick]};
}

FrameView viewOf(const CtcLogProbMatrix& matrix) {
  return {matrix.values().data(), matrix.frameCount(), matrix.width()};
}

// Column N of every row, scores per non-wildcard token.
std::vector<Cell> lastColumn(const FrameView& frames, const std::vector<std::int64_t>& keywordTokens,
                             std::int64_t blankId) {
  const std::size_t n = keywordTokens.size();
  const std::int64_t count = nonWildcardCount(keywordTokens);
  // A keyword of only wildcards is left unnormalised.
  const float divisor = count > 0 ? static_cast<float>(count) : 1.0f;
  std::vector<Cell> cells(static_cast<std::size_t>(frames.frames) + 1);
  runProgramme(frames, keywordTokens, blankId, [&](std::int64_t t, const StateRow& row) {
    Cell cell = column(row, n);
    // A score of -6 over 3 non-wildcard tokens becomes -2, so keywords of different lengths
    // compare on one scale.
    if (count > 0) cell.score /= divisor;
    cells[static_cast<std::size_t>(t)] = cell;
  });
  return cells;
}

}  // namespace

DPTables fillDPTable(const CtcLogProbMatrix& logProbs, const std::vector<std::int64_t>& keywordTokens,
                     std::int64_t blankId) {
  DPTables tables;
  // One row per frame plus row 0, and one column per token plus column 0. Column 0 is 0 in every
  // row, since an empty prefix may end anywhere.
  tables.rows = logProbs.frameCount() + 1;
  tables.columns = static_cast<std::int64_t>(keywordTokens.size()) + 1;
  const auto cells = static_cast<std::size_t>(tables.rows * tables.columns);
  tables.dp.assign(cells, -G);
  tables.backtrack.assign(cells, 0);
  tables.lastMatch.assign(cells, 0);
  for (std::int64_t t = 0; t < tables.rows; ++t) tables.dp[static_cast<std::size_t>(t * tables.columns)] = 0;
  // An empty keyword leaves only column 0 filled.
  if (keywordTokens.empty()) return tables;
  runProgramme(viewOf(logProbs), keywordTokens, blankId, [&](std::int64_t t, const StateRow& row) {
    for (std::int64_t i = 1; i < tables.columns; ++i) {
      const Cell cell = column(row, static_cast<std::size_t>(i));
      const auto at = static_cast<std::size_t>(t * tables.columns + i);
      tables.dp[at] = cell.score;
      // backtrack holds the match's start frame, and lastMatch holds the end just past its last
      // emitted symbol.
      tables.backtrack[at] = cell.start;
      tables.lastMatch[at] = cell.end;
    }
  });
  return tables;
}

std::int64_t nonWildcardCount(const std::vector<std::int64_t>& keywordTokens) {
  return static_cast<std::int64_t>(std::count_if(keywordTokens.begin(), keywordTokens.end(), [](std::int64_t token) {
    return token != ContextBiasingConstants::wildcardTokenId;
  }));
}

std::vector<CtcHit> ctcWordSpotMultiple(const CtcLogProbMatrix& logProbs, const std::vector<std::int64_t>& keywordTokens,
                                        float minScore, bool mergeOverlap, std::int64_t blankId) {
  const auto n = static_cast<std::int64_t>(keywordTokens.size());
  const std::int64_t frames = logProbs.frameCount();
  // Each token needs at least one frame, so fewer frames than tokens cannot hold a match.
  if (n == 0 || frames == 0 || frames < n) return {};
  const auto cells = lastColumn(viewOf(logProbs), keywordTokens, blankId);
  const auto at = [&cells](std::int64_t t) -> const Cell& { return cells[static_cast<std::size_t>(t)]; };

  std::vector<CtcHit> hits;
  // Row n is the first row in which all n tokens can have been emitted.
  for (std::int64_t t = n; t <= frames; ++t) {
    const float d = at(t).score;
    const float previous = t > n ? at(t - 1).score : -G;
    const float next = t < frames ? at(t + 1).score : -G;
    // A plateau of equal scores qualifies only at its last row.
    if (previous <= d && next < d && d >= minScore) hits.push_back({d, at(t).start, at(t).end});
  }
  // When no local peak clears minScore, the single best row (earliest on ties) is taken if it
  // clears.
  if (hits.empty()) {
    std::int64_t best = n;
    for (std::int64_t t = n + 1; t <= frames; ++t) {
      if (at(t).score > at(best).score) best = t;
    }
    if (at(best).score >= minScore) hits.push_back({at(best).score, at(best).start, at(best).end});
  }
  if (!mergeOverlap) return hits;

  // Hits are merged in start order when one ends at or after the next starts. A merge keeps the
  // higher score, the start of the higher scorer (the earlier one on ties) and the later end: {-1,
  // 10, 20} with {-0.5, 15, 25} gives {-0.5, 15, 25}.
  std::stable_sort(hits.begin(), hits.end(), [](const CtcHit& a, const CtcHit& b) { return a.startFrame < b.startFrame; });
  std::vector<CtcHit> merged;
  for (const auto& hit : hits) {
    if (!merged.empty() && merged.back().endFrame >= hit.startFrame) {
      CtcHit& last = merged.back();
      const bool laterWins = hit.score > last.score;
      last = {std::max(last.score, hit.score), laterWins ? hit.startFrame : last.startFrame,
              std::max(last.endFrame, hit.endFrame)};
    } else {
      merged.push_back(hit);
    }
  }
  return merged;
}

CtcHit ctcWordSpotConstrained(const CtcLogProbMatrix& logProbs, const std::vector<std::int64_t>& keywordTokens,
                              std::int64_t searchStartFrame, std::int64_t searchEndFrame, std::int64_t blankId) {
  // The window is clamped to the matrix; frames lo up to hi - 1 are searched.
  const std::int64_t lo = std::max<std::int64_t>(0, searchStartFrame);
  const std::int64_t hi = std::min(searchEndFrame, logProbs.frameCount());
  const auto n = static_cast<std::int64_t>(keywordTokens.size());
  // The no-match result has score minus infinity and an empty span at lo.
  const CtcHit none{-std::numeric_limits<float>::infinity(), lo, lo};
  if (n == 0 || hi <= lo || hi - lo < n) return none;
  // The view starts at frame lo, so every start and end it yields is relative to the window.
  const FrameView window{logProbs.values().data() + lo * logProbs.width(), hi - lo, logProbs.width()};
  const auto cells = lastColumn(window, keywordTokens, blankId);
  // The best end row from N on, the earliest on ties; row 0 when nothing is reachable.
  std::size_t best = 0;
  float bestScore = cells[0].score;
  for (std::size_t t = static_cast<std::size_t>(n); t < cells.size(); ++t) {
    if (cells[t].score > bestScore) {
      best = t;
      bestScore = cells[t].score;
    }
  }
  // Frames are shifted back to the whole matrix: with lo = 40, a relative start of 3 becomes 43.
  return {cells[best].score, lo + cells[best].start, lo + cells[best].end};
}

}  // namespace quenvox::CtcDPAlgorithm
