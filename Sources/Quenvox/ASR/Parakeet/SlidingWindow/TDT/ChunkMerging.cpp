// Merging the timed tokens of overlapping chunks into one list in transcript order.

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <string>

#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"
#include "Quenvox/ASR/Parakeet/TokenDeduplication/SequenceMatcher.hpp"
#include "Quenvox/Shared/ASRConstants.hpp"

namespace quenvox {

namespace text = platform::UnicodeText;
using TimedTokens = ChunkProcessor::TimedTokens;

namespace {

constexpr double frameSeconds = ASRConstants::secondsPerEncoderFrame;

// A piece opens a word when it starts with the SentencePiece word marker U+2581 or a plain space.
bool startsWord(std::string_view piece) { return piece.starts_with("\u2581") || piece.starts_with(' '); }

// A token of an overlap view: where it sits in its own list, and its start and end in seconds
// (one frame long).
struct IndexedToken {
  std::size_t index = 0;
  ChunkProcessor::TimedToken token;
  double start = 0;
  double end = 0;
};

// A token's timestamp counts encoder frames; it is taken to last exactly one frame, so timestamp
// 10 spans 10 to 11 frames in seconds.
IndexedToken indexed(const TimedTokens& tokens, std::size_t index) {
  const double start = static_cast<double>(tokens[index].timestamp) * frameSeconds;
  return {index, tokens[index], start, start + frameSeconds};
}

// Without a splice-safe set no id counts as safe.
bool isSafe(const ChunkProcessor::SpliceSafeIds& safe, std::int64_t id) { return safe && safe->contains(id); }

void append(TimedTokens& out, const TimedTokens& from, std::size_t begin, std::size_t end) {
  // An empty or reversed range appends nothing.
  if (begin < end) out.insert(out.end(), from.begin() + static_cast<std::ptrdiff_t>(begin), from.begin() + static_cast<std::ptrdiff_t>(end));
}

// The last position at or before `end` whose id may start a splice.
std::optional<std::size_t> wordInitialIndex(const TimedTokens& tokens, std::size_t end,
                                            const std::unordered_set<std::int64_t>& safeIds) {
  // Counts down from end to 0 inclusive; starting at end + 1 lets the post-decrement reach index 0
  // without unsigned wrap.
  for (std::size_t at = end + 1; at-- > 0;) {
    if (safeIds.contains(tokens[at].token)) return at;
  }
  return std::nullopt;
}

// Removes the last word (from the last splice-safe token on); false when there is none.
bool popSeamWord(TimedTokens& tokens, const std::unordered_set<std::int64_t>& safeIds) {
  for (std::size_t at = tokens.size(); at-- > 0;) {
    if (safeIds.contains(tokens[at].token)) {
      // Cuts at the found token, so the word's opening token and everything after it go.
      tokens.resize(at);
      return true;
    }
  }
  return false;
}

// Joins the two lists along matched (left view, right view) position pairs, ascending.
TimedTokens mergeUsingMatches(const std::vector<std::pair<std::size_t, std::size_t>>& matches,
                              const std::vector<IndexedToken>& overlapLeft, const std::vector<IndexedToken>& overlapRight,
                              const TimedTokens& left, const TimedTokens& right,
                              const ChunkProcessor::SpliceSafeIds& safe) {
  // Callers pass at least one match; L[0] and R[n - 1] below assume it.
  const std::size_t n = matches.size();
  std::vector<std::size_t> L(n), R(n);
  for (std::size_t k = 0; k < n; ++k) {
    L[k] = overlapLeft[matches[k].first].index;
    R[k] = overlapRight[matches[k].second].index;
  }
  TimedTokens out;
  // Everything in the left chunk before the first agreed token is kept as it is.
  append(out, left, 0, L[0]);
  for (std::size_t k = 0; k < n; ++k) {
    out.push_back(left[L[k]]);  // an agreed token is taken from the left chunk
    if (k + 1 == n) break;
    // Between two matches the longer unmatched stretch wins; the left one on a tie.
    const std::size_t leftGap = L[k + 1] > L[k] + 1 ? L[k + 1] - L[k] - 1 : 0;
    const std::size_t rightGap = R[k + 1] > R[k] + 1 ? R[k + 1] - R[k] - 1 : 0;
    if (rightGap > leftGap) {
      append(out, right, R[k] + 1, R[k + 1]);
    } else {
      append(out, left, L[k] + 1, L[k + 1]);
    }
  }

  // After the last match the rest of the right chunk follows, because it holds the newer audio.
  const std::size_t next = R[n - 1] + 1;
  if (next >= right.size()) return out;
  // Without a splice-safe set, or when the next right token opens a word or is punctuation, the
  // tail can be joined directly.
  if (!safe || safe->contains(right[next].token)) {
    append(out, right, next, right.size());
    return out;
  }
  // The join would split a word: take the seam word whole from the right chunk, or else finish
  // it from the left chunk and go on at the right chunk's next word.
  if (const auto word = wordInitialIndex(right, R[n - 1], *safe); word && popSeamWord(out, *safe)) {
    append(out, right, *word, right.size());
    return out;
  }
  // Otherwise the left chunk finishes its current word, up to its next safe token, and the right
  // chunk resumes at its next word start; with no such start its whole tail after the match is
  // appended.
  for (std::size_t at = L[n - 1] + 1; at < left.size() && !safe->contains(left[at].token); ++at) out.push_back(left[at]);
  std::size_t resume = next;
  while (resume < right.size() && !safe->contains(right[resume].token)) ++resume;
  append(out, right, resume < right.size() ? resume : next, right.size());
  return out;
}

}  // namespace

bool ChunkProcessor::isSpliceSafePiece(std::string_view piece) {
  // An empty piece is never splice-safe; a non-empty one is only when every scalar is punctuation
  // or a symbol.
  if (piece.empty()) return false;
  std::size_t offset = 0;
  while (offset < piece.size()) {
    // decode advances offset past the scalar it reads.
    const char32_t scalar = text::decode(piece, offset);
    if (!text::isPunctuation(scalar) && !text::isSymbol(scalar)) return false;
  }
  return true;
}

ChunkProcessor::SpliceSafeIds ChunkProcessor::spliceSafeTokenIds(const TokenVocabulary& vocabulary) {
  // An empty vocabulary yields no set, which turns off every word-boundary adjustment during
  // merging.
  if (vocabulary.empty()) return std::nullopt;
  std::unordered_set<std::int64_t> ids;
  for (const auto& [id, piece] : vocabulary) {
    // An id may start a splice when its piece opens a word or is made only of punctuation and
    // symbols.
    if (!piece.empty() && (startsWord(piece) || isSpliceSafePiece(piece))) ids.insert(id);
  }
  return ids;
}

ChunkProcessor::CaseVariantIds ChunkProcessor::caseVariantCanonicalIds(const TokenVocabulary& vocabulary) {
  if (vocabulary.empty()) return std::nullopt;
  // Ids in ascending order, so the canonical choice does not depend on the map's layout.
  std::map<int, const std::string*> ordered;
  for (const auto& [id, piece] : vocabulary) ordered.emplace(id, &piece);
  std::unordered_map<std::string, std::vector<int>> groups;
  // Ids are pushed in ascending order, since ordered is sorted by id.
  for (const auto& [id, piece] : ordered) groups[text::lowercased(*piece)].push_back(id);

  std::unordered_map<std::int64_t, std::int64_t> canonical;
  for (const auto& [key, ids] : groups) {
    // Pieces with no other casing need no canonical id.
    if (ids.size() < 2) continue;
    const auto lowerCase =
        std::find_if(ids.begin(), ids.end(), [&ordered, &lowered = key](int id) { return *ordered.at(id) == lowered; });
    // The id whose piece is already lower-case wins, else the smallest id: "▁The" as 5 and "▁the"
    // as 9 both map to 9; "▁The" as 5 and "▁THE" as 3 both map to 3.
    const int chosen = lowerCase != ids.end() ? *lowerCase : *std::min_element(ids.begin(), ids.end());
    for (const int id : ids) canonical[id] = chosen;
  }
  // No case groups at all gives no map, so merging compares ids only by equality.
  if (canonical.empty()) return std::nullopt;
  return canonical;
}

TimedTokens ChunkProcessor::mergeChunks(const TimedTokens& left, const TimedTokens& right,
                                        const SpliceSafeIds& spliceSafeTokenIds,
                                        const CaseVariantIds& caseVariantIds) const {
  // An empty side returns the other side unchanged.
  if (left.empty()) return right;
  if (right.empty()) return left;
  const double overlap = effectiveOverlapSeconds();
  // The left chunk ends one frame after its last token starts.
  const double leftEnd = static_cast<double>(left.back().timestamp) * frameSeconds + frameSeconds;
  const double rightStart = static_cast<double>(right.front().timestamp) * frameSeconds;
  // Chunks that do not overlap in time are simply concatenated.
  if (leftEnd <= rightStart) {
    TimedTokens joined = left;
    append(joined, right, 0, right.size());
    return joined;
  }

  std::vector<IndexedToken> overlapLeft, overlapRight;
  for (std::size_t i = 0; i < left.size(); ++i) {
    // The overlap views keep left tokens ending after the right start minus the overlap, and right
    // tokens starting before the left end plus the overlap.
    if (auto token = indexed(left, i); token.end > rightStart - overlap) overlapLeft.push_back(token);
  }
  for (std::size_t j = 0; j < right.size(); ++j) {
    if (auto token = indexed(right, j); token.start < leftEnd + overlap) overlapRight.push_back(token);
  }

  // Two tokens match when their ids agree, directly or through a shared canonical case variant,
  // and their starts are less than half the overlap apart.
  const double tolerance = overlap * 0.5;
  const auto agree = [&](std::int64_t a, std::int64_t b) {
    if (a == b) return true;
    if (!caseVariantIds) return false;
    const auto first = caseVariantIds->find(a), second = caseVariantIds->find(b);
    return first != caseVariantIds->end() && second != caseVariantIds->end() && first->second == second->second;
  };
  const auto match = [&](const IndexedToken& a, const IndexedToken& b) {
    return agree(a.token.token, b.token.token) && std::abs(a.start - b.start) < tolerance;
  };

  // Alignment is attempted only when each view holds at least two tokens; otherwise the midpoint
  // cut below is used.
  if (overlapLeft.size() >= 2 && overlapRight.size() >= 2) {
    // A contiguous run must cover about half the left view: 10 left tokens need a run of 5, while
    // 2 tokens still need 1 because the size is raised to 3 first.
    const std::size_t minimumRun = std::max<std::size_t>(overlapLeft.size(), 3) / 2;
    std::size_t bestI = 0, bestJ = 0, bestLength = 0;
    for (std::size_t i = 0; i < overlapLeft.size(); ++i) {
      for (std::size_t j = 0; j < overlapRight.size(); ++j) {
        std::size_t length = 0;
        while (i + length < overlapLeft.size() && j + length < overlapRight.size() &&
               match(overlapLeft[i + length], overlapRight[j + length])) {
          ++length;
        }
        // Strictly longer runs replace the best, so on a tie the run found first, with the lowest
        // left and then right start, wins.
        if (length > bestLength) {
          bestI = i;
          bestJ = j;
          bestLength = length;
        }
      }
    }
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    if (bestLength >= minimumRun) {
      for (std::size_t k = 0; k < bestLength; ++k) pairs.emplace_back(bestI + k, bestJ + k);
      return mergeUsingMatches(pairs, overlapLeft, overlapRight, left, right, spliceSafeTokenIds);
    }
    // When no run is long enough, the matches of a longest common subsequence under the same match
    // rule are used as the pairs, in the order returned.
    const auto common = SequenceMatcher::findLongestCommonSubsequence(std::span<const IndexedToken>(overlapLeft),
                                                                      std::span<const IndexedToken>(overlapRight), match);
    if (!common.empty()) {
      for (const auto& found : common) {
        pairs.emplace_back(static_cast<std::size_t>(found.leftStartIndex), static_cast<std::size_t>(found.rightStartIndex));
      }
      return mergeUsingMatches(pairs, overlapLeft, overlapRight, left, right, spliceSafeTokenIds);
    }
  }

  // No alignment: cut at the time midpoint, keeping the word that straddles it on the left.
  const double mid = (leftEnd + rightStart) / 2;
  // Returns the first index whose start lies at or after the midpoint, or the size when none does.
  const auto firstFrom = [&](const TimedTokens& tokens) {
    std::size_t at = 0;
    while (at < tokens.size() && static_cast<double>(tokens[at].timestamp) * frameSeconds < mid) ++at;
    return at;
  };
  std::size_t leftCut = firstFrom(left), rightCut = firstFrom(right);
  if (spliceSafeTokenIds) {
    // The left cut moves forward only when it falls inside the left chunk, to the next safe token,
    // so the word that straddles the midpoint finishes on the left.
    if (leftCut > 0 && leftCut < left.size()) {
      while (leftCut < left.size() && !isSafe(spliceSafeTokenIds, left[leftCut].token)) ++leftCut;
    }
    std::size_t resume = rightCut;
    while (resume < right.size() && !isSafe(spliceSafeTokenIds, right[resume].token)) ++resume;
    // The right cut moves forward to its next word start, and stays put when there is none.
    if (resume < right.size()) rightCut = resume;
  }
  TimedTokens joined(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(leftCut));
  append(joined, right, rightCut, right.size());
  return joined;
}

TimedTokens ChunkProcessor::enforceMonotonicTimestamps(TimedTokens tokens) {
  for (std::size_t i = 1; i < tokens.size(); ++i) {
    // Each timestamp is raised to at least the one before it: frames [3, 2, 5] become [3, 3, 5].
    tokens[i].timestamp = std::max(tokens[i].timestamp, tokens[i - 1].timestamp);
  }
  return tokens;
}

TimedTokens ChunkProcessor::collapseSeamWordDuplicates(const TimedTokens& tokens,
                                                       const TokenVocabulary& vocabulary) const {
  if (vocabulary.empty() || tokens.size() < 2) return tokens;
  // The overlap expressed in whole encoder frames bounds how far apart two repeated words may
  // start.
  const auto maxFrameGap = static_cast<std::int64_t>(std::llround(effectiveOverlapSeconds() / frameSeconds));

  struct Word {
    std::size_t begin = 0, end = 0;  // token positions
    std::string core;
    std::string lowerCore;
    std::int64_t startTimestamp = 0;
    bool endsSentence = false;
  };
  const auto pieceOf = [&](std::int64_t id) -> std::string_view {
    // Ids outside int range or missing from the vocabulary get an empty piece, which continues the
    // current word.
    const auto found = id >= INT_MIN && id <= INT_MAX ? vocabulary.find(static_cast<int>(id)) : vocabulary.end();
    return found != vocabulary.end() ? std::string_view(found->second) : std::string_view();
  };
  std::vector<Word> words;
  std::string wordText;
  const auto close = [&] {
    Word& word = words.back();
    // The core drops punctuation and white space at both ends; endsSentence looks at the untrimmed
    // text's last scalar.
    word.core = std::string(text::trimmed(wordText, [](char32_t c) { return text::isPunctuation(c) || text::isWhitespace(c); }));
    word.lowerCore = text::lowercased(word.core);
    const char32_t last = text::lastScalar(wordText);
    word.endsSentence = !wordText.empty() && (last == U'.' || last == U'?' || last == U'!' || last == U':');
  };
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    std::string_view piece = pieceOf(tokens[i].token);
    const bool opens = startsWord(piece);
    // The first token always opens a word, even without a word marker.
    if (i == 0 || opens) {
      if (i > 0) close();
      words.push_back({i, i, {}, {}, tokens[i].timestamp, false});
      wordText.clear();
    }
    // Only the word marker is stripped from the piece: one byte for a space, else the marker's
    // UTF-8 length.
    if (opens) piece.remove_prefix(piece.starts_with(' ') ? 1 : std::string_view("\u2581").size());
    wordText += piece;
    words.back().end = i + 1;
  }
  close();

  std::vector<bool> kept(words.size(), true);
  std::optional<std::size_t> reference;
  for (std::size_t cur = 0; cur < words.size(); ++cur) {
    const Word& current = words[cur];
    // The reference is the last kept word compared against; empty cores and exact repetitions make
    // the current word the new reference without dropping anything.
    if (!reference || words[*reference].core.empty() || current.core.empty() || words[*reference].core == current.core) {
      reference = cur;  // an exact repetition ("the the") is left alone
      continue;
    }
    const Word& previous = words[*reference];
    // Example: "The" at frame 40 then "the" at frame 44 is a duplicate when 4 frames is within the
    // gap, the first word does not end a sentence, and "the" starts with a letter.
    const bool duplicate = previous.lowerCore == current.lowerCore && text::isLetter(text::firstScalar(current.core)) &&
                           !previous.endsSentence && current.startTimestamp - previous.startTimestamp <= maxFrameGap;
    if (!duplicate) {
      reference = cur;
      continue;
    }
    // The lower-case form survives; of two capitalised forms, the earlier one.
    if (current.lowerCore != current.core || previous.lowerCore == previous.core) {
      kept[cur] = false;
    } else {
      kept[*reference] = false;
      reference = cur;
    }
  }

  TimedTokens result;
  result.reserve(tokens.size());
  for (std::size_t w = 0; w < words.size(); ++w) {
    // Kept words are copied back as their whole token spans, in their original order.
    if (kept[w]) append(result, tokens, words[w].begin, words[w].end);
  }
  return result;
}

}  // namespace quenvox
