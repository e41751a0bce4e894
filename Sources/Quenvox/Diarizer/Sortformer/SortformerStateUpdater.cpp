/*
 * Advances the streaming speaker state by one model call. streamingUpdate refreshes the FIFO's
 * probabilities from the new predictions, checks every slice, appends the chunk's core frames to
 * the FIFO, and once the FIFO passes fifoLen spills its oldest frames into the speaker cache,
 * feeding them to the silence mean on the way. When the cache passes spkcacheLen, compressSpkcache
 * scores each frame per speaker (getLogPredScores, disableLowScores, a bonus for the newest
 * frames, boostTopKScores), and getTopKIndices picks exactly spkcacheLen slots. Every array is
 * frame-major: preEncoderDims floats per embedding frame and numSpeakers floats per prediction
 * frame.
 */
#include "Quenvox/Diarizer/Sortformer/SortformerStateUpdater.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>

#include "Quenvox/Diarizer/Sortformer/SortformerError.hpp"

namespace quenvox {
namespace {

constexpr int stateSpeakers = SortformerConfig::numSpeakers;
constexpr std::int64_t stateDims = SortformerConfig::preEncoderDims;
constexpr float negativeInfinity = -std::numeric_limits<float>::infinity();
// log 2 is added to every score and is also the boost unit, so a boost of k adds k·ln2 to a log
// score, which doubles the scored product k times.
constexpr float ln2 = 0.6931471805599453f;

std::string shortfall(const char* what, std::size_t needed, std::size_t available) {
  return std::string("Not enough ") + what + " in streaming update: " + std::to_string(needed) + " > " +
         std::to_string(available);
}

std::size_t sz(std::int64_t value) { return static_cast<std::size_t>(value); }

void append(std::vector<float>& to, std::span<const float> values) { to.insert(to.end(), values.begin(), values.end()); }

// The count is clamped to the size, so dropping more than is held just empties the vector.
void dropFront(std::vector<float>& values, std::size_t count) {
  values.erase(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(std::min(count, values.size())));
}

}  // namespace

SortformerStateUpdater::SortformerStateUpdater(SortformerConfig config) : config_(config) {}

StreamingUpdateResult SortformerStateUpdater::streamingUpdate(SortformerStreamingState& state,
                                                              std::span<const float> chunk,
                                                              std::span<const float> preds, std::int64_t leftContext,
                                                              std::int64_t rightContext) const {
  const std::int64_t n = stateSpeakers;
  // These are the lengths from before this chunk, and they describe how `preds` is laid out,
  // because the model saw the cache and FIFO as they were then.
  const std::int64_t cached = state.spkcacheLength;
  const std::int64_t queued = state.fifoLength;
  if (leftContext < 0 || rightContext < 0) {
    throw SortformerError::invalidState("negative chunk context in streaming update");
  }

  // 1. The FIFO's probabilities are those of the latest model call.
  if (queued > 0) {
    // Prediction frames [cached, cached+queued) belong to the FIFO: with cached 2 and queued 3
    // these are frames 2 to 4. With an empty FIFO, fifoPreds is left as it was.
    const auto needed = sz((cached + queued) * n);
    if (preds.size() < needed) throw SortformerError::insufficientPredsLength(shortfall("predictions for FIFO", needed, preds.size()));
    state.fifoPreds = std::vector<float>(preds.begin() + static_cast<std::ptrdiff_t>(cached * n),
                                         preds.begin() + static_cast<std::ptrdiff_t>(needed));
  }

  // 2. and 3. Check every slice before anything else changes.
  const auto frames = static_cast<std::int64_t>(chunk.size()) / stateDims;
  // Whole frames only: a tail of `chunk` shorter than preEncoderDims is dropped by the division.
  // For example, 10 frames with left 1 and right 1 leave a core of 8.
  const std::int64_t core = frames - leftContext - rightContext;
  const auto chunkNeeded = sz((leftContext + std::max<std::int64_t>(core, 0)) * stateDims);
  if (core < 0 || chunk.size() < chunkNeeded) {
    throw SortformerError::insufficientChunkLength(shortfall(
        "chunk embeddings", sz((leftContext + rightContext + std::max<std::int64_t>(core, 0)) * stateDims), chunk.size()));
  }
  // The first core frame in `preds` comes after the cache, the FIFO and the left context. With
  // cached 2, queued 3 and left 1 it is frame 6; with core 4 and right 1, preds must hold 11
  // frames, where 6 to 9 are confirmed and 10 is tentative.
  const std::int64_t first = queued + cached + leftContext;
  const auto coreEnd = sz((first + core) * n);
  if (preds.size() < coreEnd) {
    throw SortformerError::insufficientPredsLength(shortfall("predictions for chunk", coreEnd, preds.size()));
  }
  const auto tentativeEnd = sz((first + core + rightContext) * n);
  if (preds.size() < tentativeEnd) {
    throw SortformerError::insufficientPredsLength(
        shortfall("predictions for tentative predictions", tentativeEnd, preds.size()));
  }
  const auto coreEmbeddings = chunk.subspan(sz(leftContext * stateDims), sz(core * stateDims));
  const auto confirmed = preds.subspan(sz(first * n), sz(core * n));
  const auto tentative = preds.subspan(coreEnd, tentativeEnd - coreEnd);

  // 4. The core joins the FIFO.
  append(state.fifo, coreEmbeddings);
  // The FIFO holds fifoLength·preEncoderDims embedding floats and fifoLength·numSpeakers
  // prediction floats; the spill below slices both by this count.
  state.fifoLength += core;
  if (!state.fifoPreds) state.fifoPreds.emplace();
  append(*state.fifoPreds, confirmed);

  // 5. Spill the oldest frames into the cache once the FIFO overflows.
  if (state.fifoLength > config_.fifoLen) {
    // The spill takes at least spkcacheUpdatePeriod frames, so spills come in batches, and at
    // least the overflow, but never more than the FIFO holds. With fifoLen 10 and period 4, a FIFO
    // of 12 pops 4 and keeps 8, a FIFO of 17 pops 7 and keeps 10, and with period 20 a FIFO of 12
    // pops all 12.
    const std::int64_t pop = std::min(
        state.fifoLength, std::max<std::int64_t>(config_.spkcacheUpdatePeriod, state.fifoLength - config_.fifoLen));
    // These frames are copied here because dropFront removes them from the FIFO before the cache
    // receives them.
    const std::vector<float> spilled(state.fifo.begin(), state.fifo.begin() + static_cast<std::ptrdiff_t>(pop * stateDims));
    const std::vector<float> spilledPreds(state.fifoPreds->begin(),
                                          state.fifoPreds->begin() + static_cast<std::ptrdiff_t>(pop * n));
    // Frames feed the silence mean only as they leave the FIFO, judged by their last FIFO
    // predictions.
    updateSilenceProfile(state, spilled, spilledPreds, pop);
    dropFront(state.fifo, sz(pop * stateDims));
    dropFront(*state.fifoPreds, sz(pop * n));
    state.fifoLength -= pop;

    append(state.spkcache, spilled);
    state.spkcacheLength += pop;
    // Until the first compression the cache keeps no predictions, so spilled predictions are
    // dropped here and rebuilt below when the cache first overflows.
    if (state.spkcachePreds) append(*state.spkcachePreds, spilledPreds);
    if (state.spkcacheLength > config_.spkcacheLen) {
      if (!state.spkcachePreds) {
        // The model's current view of the frames cached before this spill, then the spilled ones.
        std::vector<float> built(preds.begin(), preds.begin() + static_cast<std::ptrdiff_t>(cached * n));
        append(built, spilledPreds);
        state.spkcachePreds = std::move(built);
      }
      // This cuts the cache back to exactly spkcacheLen frames; frames that are not chosen are
      // lost.
      compressSpkcache(state);
    }
  }
  // The result holds copies, so it stays valid after the caller's prediction buffer is gone.
  return StreamingUpdateResult{.confirmed = std::vector<float>(confirmed.begin(), confirmed.end()),
                               .tentative = std::vector<float>(tentative.begin(), tentative.end()),
                               .numSpeakers = stateSpeakers};
}

std::vector<float> SortformerStateUpdater::applySigmoid(std::span<const float> logits) {
  std::vector<float> result(logits.size());
  // Logistic 1/(1+e^-x): 0 gives 0.5, and a large negative x gives 0 once exp overflows to
  // infinity.
  std::transform(logits.begin(), logits.end(), result.begin(), [](float x) { return 1.0f / (1.0f + std::exp(-x)); });
  return result;
}

void SortformerStateUpdater::updateSilenceProfile(SortformerStreamingState& state, std::span<const float> embs,
                                                  std::span<const float> preds, std::int64_t frameCount) const {
  if (state.meanSilenceEmbedding.size() != sz(stateDims)) return;  // a cleaned-up state keeps no profile
  for (std::int64_t f = 0; f < frameCount; ++f) {
    const auto row = preds.subspan(sz(f * stateSpeakers), sz(stateSpeakers));
    const float sum = std::accumulate(row.begin(), row.end(), 0.0f);
    // Only frames whose probabilities sum below silenceThreshold count. The negated form also
    // skips a NaN sum.
    if (!(config_.silenceThreshold > sum)) continue;
    const auto count = static_cast<float>(state.silenceFrameCount);
    const auto embedding = embs.subspan(sz(f * stateDims), sz(stateDims));
    for (std::size_t d = 0; d < sz(stateDims); ++d) {
      // Running mean: with count 3, a mean of 0.2 and a new value of 0.6, the result is (0.6 +
      // 0.6) / 4 = 0.3.
      state.meanSilenceEmbedding[d] = (state.meanSilenceEmbedding[d] * count + embedding[d]) / (count + 1);
    }
    state.silenceFrameCount += 1;
  }
}

void SortformerStateUpdater::compressSpkcache(SortformerStreamingState& state) const {
  // Without stored predictions there is nothing to score, so the cache is left unchanged;
  // streamingUpdate builds them before it calls this.
  if (!state.spkcachePreds) return;
  const std::int64_t n = stateSpeakers;
  const std::int64_t capacity = config_.spkcacheLen;
  const std::int64_t silenceSlots = config_.spkcacheSilFramesPerSpk;
  const std::int64_t total = state.spkcacheLength;
  const auto& preds = *state.spkcachePreds;

  // Slots per speaker once the silence slots are taken, with integer division first: capacity 20,
  // 4 speakers and 2 silence slots give 5 − 2 = 3. The boost counts are this budget times their
  // rates, truncated.
  const auto budget = static_cast<float>(capacity / n - silenceSlots);
  const auto strongK = static_cast<std::int64_t>(config_.strongBoostRate * budget);
  const auto weakK = static_cast<std::int64_t>(config_.weakBoostRate * budget);
  const auto minPos = static_cast<std::int64_t>(config_.minPosScoresRate * budget);

  auto scores = getLogPredScores(preds, total);
  disableLowScores(preds, scores, total, minPos);
  // Frames from index capacity onward are the most recently spilled ones; they get the
  // latest-frame bonus. Scores already at negative infinity stay there.
  for (std::int64_t f = capacity; f < total; ++f) {
    for (std::int64_t s = 0; s < n; ++s) scores[sz(f * n + s)] += config_.scoresBoostLatest;
  }
  if (total > 0) {
    // The top strongK frames per speaker get 2·ln2. Then the top weakK frames, ranked after that
    // boost, get ln2 more.
    if (strongK > 0) boostTopKScores(scores, total, std::min(strongK, total), 2);
    if (weakK > 0) boostTopKScores(scores, total, std::min(weakK, total), 1);
  }
  // Each speaker gets silenceSlots placeholder frames after the real ones. Their infinite score
  // ranks them above every real frame, and getTopKIndices marks them disabled.
  scores.insert(scores.end(), sz(silenceSlots * n), std::numeric_limits<float>::infinity());
  const auto topK = getTopKIndices(scores, total + silenceSlots, capacity);

  std::vector<float> cache(sz(capacity * stateDims), 0.0f);
  std::vector<float> cachePreds(sz(capacity * n), 0.0f);
  const bool hasSilence = state.meanSilenceEmbedding.size() == sz(stateDims);
  // A disabled slot gets the silence mean (zeros when the state has no profile) and zero
  // predictions. Any other slot copies its frame's embedding and predictions. Slots come speaker
  // by speaker, each in time order, so a frame chosen for two speakers is stored twice.
  for (std::int64_t j = 0; j < capacity; ++j) {
    auto row = cache.begin() + static_cast<std::ptrdiff_t>(j * stateDims);
    if (topK.isDisabled[sz(j)]) {
      if (hasSilence) std::copy(state.meanSilenceEmbedding.begin(), state.meanSilenceEmbedding.end(), row);
      continue;
    }
    const std::int64_t frame = topK.indices[sz(j)];
    std::copy_n(state.spkcache.begin() + static_cast<std::ptrdiff_t>(frame * stateDims), stateDims, row);
    std::copy_n(preds.begin() + static_cast<std::ptrdiff_t>(frame * n), n,
                cachePreds.begin() + static_cast<std::ptrdiff_t>(j * n));
  }
  state.spkcache = std::move(cache);
  // The length is set to capacity even when some slots are empty.
  state.spkcacheLength = capacity;
  state.spkcachePreds = std::move(cachePreds);
}

std::vector<float> SortformerStateUpdater::getLogPredScores(std::span<const float> preds,
                                                            std::int64_t frameCount) const {
  const float threshold = config_.predScoreThreshold;
  const std::int64_t n = stateSpeakers;
  std::vector<float> scores(sz(frameCount * n));
  for (std::int64_t f = 0; f < frameCount; ++f) {
    float negativeSum = 0;
    for (std::int64_t s = 0; s < n; ++s) {
      const float p = preds[sz(f * n + s)];
      // p is clamped to [0, 1 − threshold], so 1 − p never drops below the threshold.
      const float negative = std::log(1.0f - std::min(std::max(p, 0.0f), 1.0f - threshold));
      // Adding every speaker's term and removing this one's own gives log(2·p_s·∏ over the other
      // speakers of (1 − p)). With p 0.9 here and 0.1 for one other, that is log(1.62) ≈ 0.48;
      // with p 0.4 here and 0.9 for another, it is log(0.08) ≈ −2.53.
      scores[sz(f * n + s)] = std::log(std::max(p, threshold)) - negative + ln2;
      negativeSum += negative;
    }
    for (std::int64_t s = 0; s < n; ++s) {
      float& score = scores[sz(f * n + s)];
      score += negativeSum;
      if (std::isnan(score)) score = negativeInfinity;  // a non-finite prediction never wins a slot
    }
  }
  return scores;
}

void SortformerStateUpdater::disableLowScores(std::span<const float> preds, std::vector<float>& scores,
                                              std::int64_t frameCount, std::int64_t minPos) const {
  const std::int64_t n = stateSpeakers;
  std::vector<std::int64_t> positive(sz(n), 0);
  for (std::int64_t f = 0; f < frameCount; ++f) {
    for (std::int64_t s = 0; s < n; ++s) {
      // For each speaker, counts the frames that are active (p > 0.5) and also score above zero.
      if (preds[sz(f * n + s)] > 0.5f && scores[sz(f * n + s)] > 0) ++positive[sz(s)];
    }
  }
  for (std::int64_t f = 0; f < frameCount; ++f) {
    for (std::int64_t s = 0; s < n; ++s) {
      float& score = scores[sz(f * n + s)];
      // Inactive frames and NaN probabilities are always dropped. An active frame with a
      // non-positive score is dropped only if its speaker already has minPos positive frames, so
      // with minPos 3 and only 2 positive frames, the weaker active frames stay.
      if (!(preds[sz(f * n + s)] > 0.5f)) {
        score = negativeInfinity;
      } else if (score <= 0 && positive[sz(s)] >= minPos) {
        score = negativeInfinity;
      }
    }
  }
}

void SortformerStateUpdater::boostTopKScores(std::vector<float>& scores, std::int64_t frameCount, std::int64_t k,
                                             float scaleFactor) const {
  const std::int64_t n = stateSpeakers;
  const float boost = scaleFactor * ln2;
  std::vector<std::int64_t> frames;
  frames.reserve(sz(frameCount));
  for (std::int64_t s = 0; s < n; ++s) {
    frames.clear();
    for (std::int64_t f = 0; f < frameCount; ++f) {
      // Only enabled frames are ranked, so a boost never revives a disabled frame, and a k above
      // their count boosts them all.
      if (scores[sz(f * n + s)] != negativeInfinity) frames.push_back(f);
    }
    const auto chosen = std::min<std::size_t>(sz(std::max<std::int64_t>(k, 0)), frames.size());
    std::partial_sort(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(chosen), frames.end(),
                      [&](std::int64_t a, std::int64_t b) {
                        const float sa = scores[sz(a * n + s)];
                        const float sb = scores[sz(b * n + s)];
                        // Higher scores come first, and ties go to the earlier frame, so the
                        // choice is deterministic.
                        return sa > sb || (sa == sb && a < b);
                      });
    for (std::size_t i = 0; i < chosen; ++i) scores[sz(frames[i] * n + s)] += boost;
  }
}

SortformerStateUpdater::TopK SortformerStateUpdater::getTopKIndices(const std::vector<float>& scores,
                                                                    std::int64_t frameCount, std::int64_t k) const {
  const std::int64_t n = stateSpeakers;
  const std::int64_t positions = frameCount * n;
  // An empty slot sorts after every position; the configured sentinel unless a hand-made
  // geometry has more positions than it.
  const std::int64_t sentinel = std::max<std::int64_t>(SortformerConfig::maxIndex, positions);
  // Global index g is speaker-major: g / frameCount is the speaker and g % frameCount is the
  // frame. With frameCount 5, g 7 is speaker 1, frame 2.
  const auto scoreAt = [&](std::int64_t g) { return scores[sz((g % frameCount) * n + g / frameCount)]; };

  std::vector<std::int64_t> order(sz(positions));
  std::iota(order.begin(), order.end(), 0);
  const auto selected = sz(std::min(positions, std::max<std::int64_t>(k, 0)));
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(selected), order.end(),
                    [&](std::int64_t a, std::int64_t b) {
                      const float sa = scoreAt(a);
                      const float sb = scoreAt(b);
                      return sa > sb || (sa == sb && a < b);
                    });

  TopK result;
  // All k slots start empty; a winner whose score is negative infinity leaves its slot empty.
  result.indices.assign(sz(std::max<std::int64_t>(k, 0)), sentinel);
  for (std::size_t i = 0; i < selected; ++i) {
    if (scoreAt(order[i]) != negativeInfinity) result.indices[i] = order[i];
  }
  // Sorting orders the slots by speaker and by time within each speaker, with empty slots last.
  std::sort(result.indices.begin(), result.indices.end());
  result.isDisabled.assign(result.indices.size(), false);
  const std::int64_t placeholders = config_.spkcacheSilFramesPerSpk;
  for (std::size_t j = 0; j < result.indices.size(); ++j) {
    auto& index = result.indices[j];
    if (index == sentinel) {
      result.isDisabled[j] = true;
    } else {
      index %= frameCount;
      // The last `placeholders` frames of each speaker are the appended silence frames. These and
      // empty slots are disabled and get index 0, so callers must check isDisabled before trusting
      // an index.
      result.isDisabled[j] = index >= frameCount - placeholders;
    }
    if (result.isDisabled[j]) index = 0;
  }
  return result;
}

}  // namespace quenvox
