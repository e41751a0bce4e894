/*
 * Advances the streaming state after each model call. It checks the state's buffer sizes, takes
 * the chunk's core frames (the frames between the left and right context), and appends them to the
 * FIFO along with the FIFO's rows. The oldest candidates are popped into the speaker cache when
 * the FIFO overflows, or all of them when the chunk has no core frames. When the cache would then
 * exceed its capacity, `compressSpkcache` scores every cache frame per speaker. It disables weak
 * ones, boosts each speaker's best, and keeps the top rows through `topKIndices`, reserving
 * silence slots filled with `silenceEmbedding`. The caller gets back the high-resolution
 * probabilities of the core frames only.
 */
#include "Quenvox/Diarizer/Nemotron3/Nemotron3StateUpdater.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numeric>
#include <string>

#include "Quenvox/Diarizer/Nemotron3/Nemotron3Error.hpp"

namespace quenvox::nemotron3 {
namespace {

// ln 2. It is added once to every score and as multiples of itself to boosted scores.
constexpr float ln2 = 0.6931472f;
// Marks a disabled frame. Disabled frames are excluded from boosting and from selection.
constexpr float negativeInfinity = -std::numeric_limits<float>::infinity();

// Multiplies in size_t so that large row counts times widths do not overflow int.
std::size_t rows(int count, int width) { return static_cast<std::size_t>(count) * static_cast<std::size_t>(width); }

// Too-short model outputs raise `inferenceFailed`. Longer outputs are accepted and only their
// prefix is read.
void requireCovers(std::span<const float> values, std::size_t needed, const char* what) {
  if (values.size() < needed) {
    throw Nemotron3Error::inferenceFailed(std::string(what) + " holds " + std::to_string(values.size()) +
                                          " values, the chunk needs " + std::to_string(needed));
  }
}

// Unlike `requireCovers`, this demands an exact size, and a mismatch is the state's fault
// (`invalidState`).
void requireSize(std::size_t size, std::size_t expected, const char* what) {
  if (size != expected) {
    throw Nemotron3Error::invalidState(std::string(what) + " holds " + std::to_string(size) + " values, expected " +
                                       std::to_string(expected));
  }
}

}  // namespace

Nemotron3ChunkResult Nemotron3StateUpdater::update(Nemotron3StreamingState& state,
                                                   std::span<const float> chunkEmbeddings, int chunkEncLength,
                                                   std::span<const float> predictions,
                                                   std::span<const float> highResPredictions, int lc, int rc) const {
  const int N = config.numSpeakers, D = config.preEncoderDims, U = config.upsampleFactor;
  const int L = config.spkcacheLen, Q = config.fifoLen, P = config.spkcacheUpdatePeriod;
  const int G = config.chunkEncFrames();
  const int S = state.spkcacheLength, F = state.fifoLength;

  requireSize(silenceEmbedding.size(), rows(1, D), "the silence embedding");
  requireSize(state.spkcache.size(), rows(L, D), "the speaker cache");
  requireSize(state.spkcachePreds.size(), rows(L, N), "the speaker-cache predictions");
  requireSize(state.fifo.size(), rows(Q, D), "the FIFO");
  requireSize(state.fifoPreds.size(), rows(Q, N), "the FIFO predictions");
  if (S < 0 || S > L || F < 0 || F > Q || lc < 0 || rc < 0) {
    throw Nemotron3Error::invalidState("cache length " + std::to_string(S) + ", FIFO length " + std::to_string(F) +
                                       ", contexts " + std::to_string(lc) + " and " + std::to_string(rc));
  }

  // Core frames: a full chunk gives chunkLen; a last short one what follows its left context.
  const int a = std::max(0, std::min(std::max(chunkEncLength - lc, 0), G - lc - rc));
  // The code reads the model's prediction rows as cache (S rows), then FIFO (F rows), then the
  // chunk. The core therefore starts after the left-context rows of the chunk.
  const int coreStart = S + F + lc;
  requireCovers(predictions, rows(coreStart + a, N), "speaker_preds");
  requireCovers(highResPredictions, rows(U * (coreStart + a), N), "speaker_preds_10ms");
  // The embeddings cover only the chunk, starting at its left context, not the cache or FIFO rows.
  requireCovers(chunkEmbeddings, rows(lc + a, D), "the chunk embeddings");

  // FIFO candidates: the valid FIFO rows, then the core rows, with this call's probabilities.
  const int candidates = F + a;
  std::vector<float> candidateEmbs(rows(candidates, D));
  std::copy_n(state.fifo.begin(), rows(F, D), candidateEmbs.begin());
  std::copy_n(chunkEmbeddings.begin() + static_cast<std::ptrdiff_t>(rows(lc, D)), rows(a, D),
              candidateEmbs.begin() + static_cast<std::ptrdiff_t>(rows(F, D)));
  std::vector<float> candidatePreds(rows(candidates, N));
  // FIFO probabilities come from this call's `speaker_preds` rows S..S+F-1, not from the stored
  // `fifoPreds`. The FIFO's scores are therefore refreshed on every call.
  std::copy_n(predictions.begin() + static_cast<std::ptrdiff_t>(rows(S, N)), rows(F, N), candidatePreds.begin());
  std::copy_n(predictions.begin() + static_cast<std::ptrdiff_t>(rows(coreStart, N)), rows(a, N),
              candidatePreds.begin() + static_cast<std::ptrdiff_t>(rows(F, N)));

  // With no core frames, the whole FIFO moves to the cache. On overflow at least P rows move, more
  // if needed to fit. For example, F = 10, a = 6, Q = 12 and P = 5 gives 16 candidates, pops 5 and
  // keeps 11. The result never exceeds `candidates`, so `kept` stays between 0 and Q.
  int pop = 0;
  if (a == 0) {
    pop = F;
  } else if (candidates > Q) {
    pop = std::min(std::max(P, candidates - Q), candidates);
  }

  Nemotron3ChunkResult result;
  result.numSpeakers = N;
  // Each core encoder frame gives U output frames, so the output rows start at U x coreStart.
  result.frameCount = U * a;
  const auto highResBegin = highResPredictions.begin() + static_cast<std::ptrdiff_t>(rows(U * coreStart, N));
  result.probabilities.assign(highResBegin, highResBegin + static_cast<std::ptrdiff_t>(rows(U * a, N)));

  const int Y = S + pop;
  // Appending would pass capacity L, so the existing rows and the popped rows are compressed back
  // into exactly L rows.
  if (Y > L) {
    std::vector<float> cacheEmbs(rows(Y, D));
    std::copy_n(state.spkcache.begin(), rows(S, D), cacheEmbs.begin());
    std::copy_n(candidateEmbs.begin(), rows(pop, D), cacheEmbs.begin() + static_cast<std::ptrdiff_t>(rows(S, D)));
    std::vector<float> cachePreds(rows(Y, N));
    // Before the first compression the model's latest view of the cache frames counts.
    const float* storedPreds = state.spkcacheCompressed ? state.spkcachePreds.data() : predictions.data();
    std::copy_n(storedPreds, rows(S, N), cachePreds.begin());
    std::copy_n(candidatePreds.begin(), rows(pop, N), cachePreds.begin() + static_cast<std::ptrdiff_t>(rows(S, N)));
    auto [embs, preds] = compressSpkcache(cacheEmbs, cachePreds, Y);
    state.spkcache = std::move(embs);
    state.spkcachePreds = std::move(preds);
    state.spkcacheLength = L;
    state.spkcacheCompressed = true;
  } else if (pop >= 1) {
    std::copy_n(candidateEmbs.begin(), rows(pop, D), state.spkcache.begin() + static_cast<std::ptrdiff_t>(rows(S, D)));
    std::copy_n(candidatePreds.begin(), rows(pop, N),
                state.spkcachePreds.begin() + static_cast<std::ptrdiff_t>(rows(S, N)));
    state.spkcacheLength = Y;
  }

  const int kept = candidates - pop;
  // Rows past `kept` are zeroed rather than left holding stale frames from earlier calls.
  std::fill(state.fifo.begin(), state.fifo.end(), 0.0f);
  std::fill(state.fifoPreds.begin(), state.fifoPreds.end(), 0.0f);
  std::copy_n(candidateEmbs.begin() + static_cast<std::ptrdiff_t>(rows(pop, D)), rows(kept, D), state.fifo.begin());
  std::copy_n(candidatePreds.begin() + static_cast<std::ptrdiff_t>(rows(pop, N)), rows(kept, N),
              state.fifoPreds.begin());
  state.fifoLength = kept;
  return result;
}

std::pair<std::vector<float>, std::vector<float>> Nemotron3StateUpdater::compressSpkcache(
    std::span<const float> embs, std::span<const float> preds, int frameCount) const {
  const int N = config.numSpeakers, D = config.preEncoderDims, L = config.spkcacheLen;
  const int sil = config.spkcacheSilFramesPerSpk;
  // Per-speaker slot count, using integer division. For example, L = 188, N = 8 and sil = 3 gives
  // 23 - 3 = 20, so a strong rate of 0.75 boosts 15 frames per speaker.
  const float budget = static_cast<float>(L / N - sil);
  const int strongK = static_cast<int>(config.strongBoostRate * budget);
  const int weakK = static_cast<int>(config.weakBoostRate * budget);
  const int minPos = static_cast<int>(config.minPosScoresRate * budget);

  auto scores = logPredScores(preds, frameCount);
  disableLowScores(preds, scores, frameCount, minPos);
  if (config.scoresBoostLatest > 0) {
    // Frames from index L on lie beyond the cache's capacity. Since S is at most L, all of them
    // are freshly popped FIFO frames.
    for (std::size_t i = rows(L, N); i < scores.size(); ++i) {
      if (scores[i] != negativeInfinity) scores[i] += config.scoresBoostLatest;
    }
  }
  // The strong boost runs first. The weak top-K is then ranked on the already boosted scores, so
  // it can add ln 2 again to the same frames.
  boostTopKScores(scores, frameCount, strongK, 2.0f);
  boostTopKScores(scores, frameCount, weakK, 1.0f);
  // Appends sil placeholder frames per speaker with a score of +infinity. They outrank every real
  // frame, so each speaker's silence slots are reserved.
  scores.resize(rows(frameCount + sil, N), std::numeric_limits<float>::infinity());
  const auto selection = topKIndices(scores, frameCount + sil, L);

  // Prediction rows of silence slots stay zero.
  std::vector<float> newEmbs(rows(L, D), 0.0f), newPreds(rows(L, N), 0.0f);
  for (int slot = 0; slot < L; ++slot) {
    auto embRow = newEmbs.begin() + static_cast<std::ptrdiff_t>(rows(slot, D));
    if (selection.isDisabled[static_cast<std::size_t>(slot)]) {
      std::copy(silenceEmbedding.begin(), silenceEmbedding.end(), embRow);
      continue;
    }
    const int frame = selection.indices[static_cast<std::size_t>(slot)];
    std::copy_n(embs.begin() + static_cast<std::ptrdiff_t>(rows(frame, D)), D, embRow);
    std::copy_n(preds.begin() + static_cast<std::ptrdiff_t>(rows(frame, N)), N,
                newPreds.begin() + static_cast<std::ptrdiff_t>(rows(slot, N)));
  }
  return {std::move(newEmbs), std::move(newPreds)};
}

// The score equals log p_s + sum over the other speakers of log(1 - p_j) + ln 2. For N = 2 and p =
// (0.9, 0.1), speaker 0 gets about -0.105 - 0.105 + 0.693 = 0.48, and speaker 1 gets about -2.30 -
// 2.30 + 0.693 = -3.91. The threshold clamp keeps log away from zero.
std::vector<float> Nemotron3StateUpdater::logPredScores(std::span<const float> preds, int frameCount) const {
  const int N = config.numSpeakers;
  const float threshold = config.predScoreThreshold;
  const float largest = std::numeric_limits<float>::max();
  std::vector<float> scores(rows(frameCount, N));
  std::vector<float> lp(static_cast<std::size_t>(N)), l1p(static_cast<std::size_t>(N));
  for (int t = 0; t < frameCount; ++t) {
    float silentSum = 0;
    for (int s = 0; s < N; ++s) {
      const float p = preds[rows(t, N) + static_cast<std::size_t>(s)];
      lp[static_cast<std::size_t>(s)] = std::log(std::fmin(std::fmax(p, threshold), largest));
      l1p[static_cast<std::size_t>(s)] = std::log(std::fmin(std::fmax(1.0f - p, threshold), largest));
      silentSum += l1p[static_cast<std::size_t>(s)];
    }
    for (int s = 0; s < N; ++s) {
      scores[rows(t, N) + static_cast<std::size_t>(s)] =
          silentSum + (lp[static_cast<std::size_t>(s)] - l1p[static_cast<std::size_t>(s)]) + ln2;
    }
  }
  return scores;
}

// Counting runs as a full pass before any score is changed. A speaker whose count of positive
// scores is below `minPos` therefore keeps its weak but active frames.
void Nemotron3StateUpdater::disableLowScores(std::span<const float> preds, std::vector<float>& scores, int frameCount,
                                             int minPos) const {
  const int N = config.numSpeakers;
  std::vector<int> positive(static_cast<std::size_t>(N), 0);
  for (int t = 0; t < frameCount; ++t) {
    for (int s = 0; s < N; ++s) {
      const std::size_t i = rows(t, N) + static_cast<std::size_t>(s);
      if (preds[i] > 0.5f && scores[i] > 0) ++positive[static_cast<std::size_t>(s)];
    }
  }
  for (int t = 0; t < frameCount; ++t) {
    for (int s = 0; s < N; ++s) {
      const std::size_t i = rows(t, N) + static_cast<std::size_t>(s);
      // The negated test disables NaN probabilities as well as those at or below 0.5.
      if (!(preds[i] > 0.5f)) {
        scores[i] = negativeInfinity;
      } else if (scores[i] <= 0 && positive[static_cast<std::size_t>(s)] >= minPos) {
        scores[i] = negativeInfinity;
      }
    }
  }
}

// Only still-enabled frames compete, so a disabled frame is never revived. A speaker with fewer
// than k enabled frames boosts them all.
void Nemotron3StateUpdater::boostTopKScores(std::vector<float>& scores, int frameCount, int k,
                                            float scaleFactor) const {
  if (k <= 0 || frameCount <= 0) return;
  const int N = config.numSpeakers;
  std::vector<int> frames;
  for (int s = 0; s < N; ++s) {
    frames.clear();
    for (int t = 0; t < frameCount; ++t) {
      if (scores[rows(t, N) + static_cast<std::size_t>(s)] != negativeInfinity) frames.push_back(t);
    }
    // Highest first; equal scores keep time order, so the earlier frame wins the last place.
    std::stable_sort(frames.begin(), frames.end(), [&](int x, int y) {
      return scores[rows(x, N) + static_cast<std::size_t>(s)] > scores[rows(y, N) + static_cast<std::size_t>(s)];
    });
    const auto chosen = std::min<std::size_t>(static_cast<std::size_t>(std::min(k, frameCount)), frames.size());
    for (std::size_t i = 0; i < chosen; ++i) {
      scores[rows(frames[i], N) + static_cast<std::size_t>(s)] += scaleFactor * ln2;
    }
  }
}

Nemotron3StateUpdater::TopK Nemotron3StateUpdater::topKIndices(const std::vector<float>& scores, int frameCount,
                                                               int k) const {
  const int N = config.numSpeakers, M = frameCount;
  const int sil = config.spkcacheSilFramesPerSpk;
  // Position g is speaker-major: speaker g / M, frame g % M.
  const auto score = [&](int g) { return scores[rows(g % M, N) + static_cast<std::size_t>(g / M)]; };
  // Positions speaker-major, so ties go to the smaller position.
  std::vector<int> positions(rows(M, N));
  std::iota(positions.begin(), positions.end(), 0);
  const auto selected = std::min<std::size_t>(positions.size(), static_cast<std::size_t>(std::max(k, 0)));
  std::stable_sort(positions.begin(), positions.end(), [&](int x, int y) { return score(x) > score(y); });

  // Slots that are not filled, or whose best remaining score is disabled, hold `maxIndex` and come
  // out disabled.
  std::vector<int> list(static_cast<std::size_t>(std::max(k, 0)), config.maxIndex);
  for (std::size_t i = 0; i < selected; ++i) {
    if (score(positions[i]) != negativeInfinity) list[i] = positions[i];
  }
  // Sorting the positions puts the kept frames in speaker order and, within a speaker, in time
  // order.
  std::sort(list.begin(), list.end());
  TopK result{std::vector<int>(list.size(), 0), std::vector<bool>(list.size(), true)};
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i] == config.maxIndex) continue;
    const int frame = list[i] % M;
    // Frames at M - sil and later are the padded placeholders, so their slots stay disabled and
    // take the silence embedding.
    if (frame >= M - sil) continue;  // a silence placeholder
    result.indices[i] = frame;
    result.isDisabled[i] = false;
  }
  return result;
}

}  // namespace quenvox::nemotron3
