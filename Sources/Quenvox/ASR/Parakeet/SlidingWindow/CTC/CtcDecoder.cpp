/*
 * Converts per-frame CTC log-probabilities into text. ctcLogProbRows copies a model array into one
 * row per frame, and both decoders work on those rows. The greedy decoder takes each frame's
 * argmax, collapses repeats and drops blanks. The beam search keeps one CtcBeam per distinct
 * collapsed prefix in a BeamTable for each frame, merging paths with logAddExp. It uses wordStep
 * to add language-model scores whenever a piece carrying the word marker starts a new word. Both
 * decoders finish in decodeCtcTokenIds, which turns word markers into spaces.
 */
#include "Quenvox/ASR/Parakeet/SlidingWindow/CTC/CtcDecoder.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <unordered_map>

#include "Quenvox/Shared/ASRConstants.hpp"

namespace quenvox {
namespace {

constexpr float negativeInfinity = -std::numeric_limits<float>::infinity();
constexpr std::string_view wordMarker = ASRConstants::sentencePieceWordBoundary;

// A score as the search compares it: a missing column or a value that is not a number is
// -infinity, so that every ordering below is a strict weak ordering.
float scoreAt(const std::vector<float>& row, std::int64_t id) {
  // Ids outside the row score -infinity, including a negative blankId, so then no frame offers a
  // blank path.
  if (id < 0 || id >= static_cast<std::int64_t>(row.size())) return negativeInfinity;
  const float value = row[static_cast<std::size_t>(id)];
  return std::isnan(value) ? negativeInfinity : value;
}

const std::string* pieceOf(const TokenVocabulary& vocabulary, std::int64_t id) {
  // Ids outside int range cannot be vocabulary keys, so they give nullptr instead of a narrowing
  // cast that could land on another key.
  if (id < std::numeric_limits<int>::min() || id > std::numeric_limits<int>::max()) return nullptr;
  const auto found = vocabulary.find(static_cast<int>(id));
  return found == vocabulary.end() ? nullptr : &found->second;
}

std::string concatenated(const std::vector<std::string>& pieces) {
  std::string word;
  for (const auto& piece : pieces) word += piece;
  return word;
}

struct PrefixHash {
  std::size_t operator()(const std::vector<std::int64_t>& prefix) const noexcept {
    std::size_t seed = prefix.size();
    // Equal hashes are still told apart by the map's vector equality, so this only affects lookup
    // speed.
    for (const auto id : prefix) seed ^= std::hash<std::int64_t>()(id) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    return seed;
  }
};

// The beams of one step, in order of creation, found by prefix.
class BeamTable {
 public:
  std::vector<CtcBeam>& beams() { return beams_; }

  // The pointer stays valid only until the next add, because push_back may reallocate; callers use
  // it before adding again.
  CtcBeam* find(const std::vector<std::int64_t>& prefix) {
    const auto found = index_.find(prefix);
    return found == index_.end() ? nullptr : &beams_[found->second];
  }
  void add(CtcBeam beam) {
    // Callers always find before they add, so each prefix is indexed once.
    index_.emplace(beam.prefix, beams_.size());
    beams_.push_back(std::move(beam));
  }
  // The best `width` beams by total, the earlier first among equal totals.
  std::vector<CtcBeam> best(std::size_t width) && {
    // Infinite scores can still meet in a sum that is not a number; such a beam ranks last.
    const auto rank = [](const CtcBeam& beam) {
      const float total = beam.total();
      return std::isnan(total) ? negativeInfinity : total;
    };
    // The stable sort keeps creation order among equal ranks, so a beam's stay entry, made first,
    // wins ties over its extensions.
    std::stable_sort(beams_.begin(), beams_.end(), [&rank](const CtcBeam& a, const CtcBeam& b) { return rank(a) > rank(b); });
    if (beams_.size() > width) beams_.resize(width);
    // The && qualifier means the table is consumed here; its index is not used again.
    return std::move(beams_);
  }

 private:
  std::vector<CtcBeam> beams_;
  std::unordered_map<std::vector<std::int64_t>, std::size_t, PrefixHash> index_;
};

// The language-model effect of extending a beam by a token: the score of the word the token
// finishes (when it starts a new one), and the word state after it.
struct WordStep {
  float delta = 0;
  std::vector<std::string> wordPieces;
  std::optional<std::string> prevWord;
};

WordStep wordStep(const CtcBeam& beam, const std::string* piece, const ARPALanguageModel* lm, float lmWeight,
                  float wordBonus) {
  // Without a model the word state is carried over unchanged and adds nothing.
  if (lm == nullptr) return {0, beam.wordPieces, beam.prevWord};
  const std::string_view text = piece ? std::string_view(*piece) : std::string_view();
  // A piece without the marker continues the current word; a token with no piece appends an empty
  // piece.
  if (!text.starts_with(wordMarker)) {
    WordStep step{0, beam.wordPieces, beam.prevWord};
    step.wordPieces.emplace_back(text);
    return step;
  }
  // A marker piece finishes the pending word. For pieces {"hel","lo"} and the piece
  // marker+"world", the word "hello" is scored against the old prevWord, becomes prevWord, and the
  // pending pieces become {"world"}.
  WordStep step{0, {}, beam.prevWord};
  const std::string word = concatenated(beam.wordPieces);
  // The first marker of an utterance has no pending word, so it adds nothing and keeps prevWord.
  if (!word.empty()) {
    step.delta = wordBonus + lmWeight * lm->score(word, beam.prevWord);
    step.prevWord = word;
  }
  const auto rest = text.substr(wordMarker.size());
  // A bare marker piece leaves the new word empty until later pieces arrive.
  if (!rest.empty()) step.wordPieces.emplace_back(rest);
  return step;
}

// The argmax of a row from -infinity at id 0: the lowest id among equal maxima, id 0 when no
// score is above -infinity (or every score is not a number).
std::int64_t argmax(const std::vector<float>& row) {
  std::int64_t best = 0;
  float bestScore = negativeInfinity;
  for (std::size_t id = 0; id < row.size(); ++id) {
    // The comparison is strict against a -infinity start, so NaN never wins and an all -infinity
    // row stays at id 0.
    if (row[id] > bestScore) {
      bestScore = row[id];
      best = static_cast<std::int64_t>(id);
    }
  }
  return best;
}

}  // namespace

float logAddExp(float a, float b) {
  // The early returns keep -infinity minus -infinity, which would be NaN, out of exp.
  if (a == negativeInfinity) return b;
  if (b == negativeInfinity) return a;
  const float m = std::max(a, b);
  // Subtracting the maximum keeps both exp arguments at or below 0, which avoids overflow; for a =
  // b = 0 the result is ln 2 ≈ 0.693.
  return m + std::log(std::exp(a - m) + std::exp(b - m));
}

std::string decodeCtcTokenIds(const std::vector<std::int64_t>& ids, const TokenVocabulary& vocabulary) {
  std::string joined;
  for (const auto id : ids) {
    if (const auto* piece = pieceOf(vocabulary, id)) joined += *piece;
  }
  std::string text;
  text.reserve(joined.size());
  for (std::size_t position = 0; position < joined.size();) {
    // Each marker becomes a single space, and all other bytes are copied as they are.
    if (std::string_view(joined).substr(position).starts_with(wordMarker)) {
      text.push_back(' ');
      position += wordMarker.size();
    } else {
      text.push_back(joined[position++]);
    }
  }
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  // A result of only spaces and tabs returns empty, since find_first_not_of gives npos.
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

CtcLogProbRows ctcLogProbRows(const platform::MLMultiArray& logProbs) {
  const auto& shape = logProbs.shape();
  // value(t x classes + c) reads the first frames x classes values, which in row-major order are
  // the first batch entry.
  if (shape.size() != 3 || shape[0] < 1) return {};
  const std::int64_t frames = shape[1], classes = shape[2];
  CtcLogProbRows rows(static_cast<std::size_t>(frames), std::vector<float>(static_cast<std::size_t>(classes)));
  for (std::int64_t t = 0; t < frames; ++t) {
    auto& row = rows[static_cast<std::size_t>(t)];
    for (std::int64_t c = 0; c < classes; ++c) row[static_cast<std::size_t>(c)] = static_cast<float>(logProbs.value(t * classes + c));
  }
  return rows;
}

std::string ctcGreedyDecode(const CtcLogProbRows& logProbs, const TokenVocabulary& vocabulary, std::int64_t blankId) {
  std::vector<std::int64_t> emitted;
  std::optional<std::int64_t> previous;
  for (const auto& row : logProbs) {
    if (row.empty()) continue;
    const std::int64_t id = argmax(row);
    // With blank 0, argmaxes 5,5,0,5 emit 5,5: the blank resets previous, so the second 5 counts.
    if (id != blankId && id != previous) emitted.push_back(id);
    previous = id;  // blanks included: a blank between two equal ids lets the second through
  }
  return decodeCtcTokenIds(emitted, vocabulary);
}

std::string ctcGreedyDecode(const platform::MLMultiArray& logProbs, const TokenVocabulary& vocabulary,
                            std::int64_t blankId) {
  return ctcGreedyDecode(ctcLogProbRows(logProbs), vocabulary, blankId);
}

std::string ctcBeamSearch(const CtcLogProbRows& logProbs, const TokenVocabulary& vocabulary,
                          const ARPALanguageModel* lm, std::int64_t beamWidth, float lmWeight, float wordBonus,
                          std::int64_t blankId, std::int64_t tokenCandidates) {
  if (logProbs.empty() || logProbs.front().empty()) return {};
  // The class count comes from the first row; ids beyond it in longer rows are never candidates.
  const auto classes = static_cast<std::int64_t>(logProbs.front().size());
  const auto width = static_cast<std::size_t>(std::max<std::int64_t>(beamWidth, 1));
  const auto candidateCount = static_cast<std::size_t>(std::max<std::int64_t>(tokenCandidates, 1));

  // The empty start prefix has pBlank = log 1 and pNonBlank = -infinity, so its acoustic total is
  // 0.
  std::vector<CtcBeam> beams{CtcBeam{{}, 0.0f, negativeInfinity, 0.0f, {}, std::nullopt}};
  std::vector<std::int64_t> ids;
  for (std::int64_t id = 0; id < classes; ++id) {
    // The blank is never a candidate, because blank paths are handled as the stay entry below.
    if (id != blankId) ids.push_back(id);
  }
  std::vector<std::int64_t> candidates;
  for (const auto& row : logProbs) {
    const float blankScore = scoreAt(row, blankId);
    // The best tokens of the frame; equal scores keep ascending id order.
    candidates = ids;
    const std::size_t kept = std::min(candidateCount, candidates.size());
    std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(kept), candidates.end(),
                      [&row](std::int64_t a, std::int64_t b) {
                        const float scoreA = scoreAt(row, a), scoreB = scoreAt(row, b);
                        // Ties are broken by id, so the kept candidates do not depend on
                        // partial_sort's internal order.
                        return scoreA != scoreB ? scoreA > scoreB : a < b;
                      });
    candidates.resize(kept);

    BeamTable next;
    for (const auto& beam : beams) {
      const float total = beam.totalAcoustic();
      // An earlier beam's extension may already have produced this prefix, and then the blank
      // paths merge into that entry.
      if (auto* entry = next.find(beam.prefix)) {
        entry->pBlank = logAddExp(entry->pBlank, total + blankScore);
      } else {
        CtcBeam stay = beam;
        stay.pBlank = total + blankScore;
        stay.pNonBlank = negativeInfinity;
        next.add(std::move(stay));
      }
      for (const auto token : candidates) {
        const float score = scoreAt(row, token);
        const bool repeat = beam.lastToken() == token;
        if (repeat) {
          // The same label again without a blank between collapses into the prefix.
          if (auto* entry = next.find(beam.prefix)) {
            // Only paths ending in the token itself collapse here; blank-ending paths start a new
            // label below.
            entry->pNonBlank = logAddExp(entry->pNonBlank, beam.pNonBlank + score);
          } else {
            CtcBeam stay = beam;
            stay.pBlank = negativeInfinity;
            stay.pNonBlank = beam.pNonBlank + score;
            next.add(std::move(stay));
          }
        }
        // For prefix [7] and token 7, only blank-ending paths ("7 _ 7") can yield [7,7]; otherwise
        // every path of the beam extends.
        const float extension = repeat ? beam.pBlank + score : total + score;
        std::vector<std::int64_t> extended = beam.prefix;
        extended.push_back(token);
        if (auto* entry = next.find(extended)) {
          entry->pNonBlank = logAddExp(entry->pNonBlank, extension);
        } else {
          // The language-model delta is computed only when a prefix is first created. lmScore and
          // the word state follow from the prefix alone, so merged paths add acoustic probability
          // only.
          auto step = wordStep(beam, pieceOf(vocabulary, token), lm, lmWeight, wordBonus);
          next.add(CtcBeam{std::move(extended), negativeInfinity, extension, beam.lmScore + step.delta,
                           std::move(step.wordPieces), std::move(step.prevWord)});
        }
      }
    }
    // Pruning keeps at most `width` beams for the next frame.
    beams = std::move(next).best(width);
  }

  // The last word never meets a following marker, so it is scored here.
  if (lm != nullptr) {
    for (auto& beam : beams) {
      const std::string word = concatenated(beam.wordPieces);
      if (!word.empty()) beam.lmScore += wordBonus + lmWeight * lm->score(word, beam.prevWord);
    }
  }
  const CtcBeam* best = nullptr;
  for (const auto& beam : beams) {
    // The comparison is strict, so the first beam wins among equal totals, and a NaN total never
    // replaces the current best.
    if (best == nullptr || beam.total() > best->total()) best = &beam;
  }
  return best ? decodeCtcTokenIds(best->prefix, vocabulary) : std::string();
}

std::string ctcBeamSearch(const platform::MLMultiArray& logProbs, const TokenVocabulary& vocabulary,
                          const ARPALanguageModel* lm, std::int64_t beamWidth, float lmWeight, float wordBonus,
                          std::int64_t blankId, std::int64_t tokenCandidates) {
  return ctcBeamSearch(ctcLogProbRows(logProbs), vocabulary, lm, beamWidth, lmWeight, wordBonus, blankId,
                       tokenCandidates);
}

}  // namespace quenvox
