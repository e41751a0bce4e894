// The dual-decode path: the first chunks decoded under three layouts, the layout the probe
// favours used for the rest of the audio, one chunk at a time.

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "Quenvox/ASR/Parakeet/SlidingWindow/TDT/ChunkWindowDecoding.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"
#include "Quenvox/Shared/ASRConstants.hpp"
#include "Quenvox/Shared/DecimalText.hpp"

namespace quenvox {

using TimedTokens = ChunkProcessor::TimedTokens;
using TimedToken = ChunkProcessor::TimedToken;

namespace {

constexpr std::int64_t frameSamples = ASRConstants::samplesPerEncoderFrame;
// The nominal window of every decode of this path (187 frames), for all three layouts.
constexpr std::int64_t dualChunkSamples = 239360;
// The most audio a layout-B chunk prepends before its start (7 frames).
constexpr std::int64_t warmupLimitSamples = 8960;
// The number of probe chunks after the shared first one; there are fewer when the audio has fewer
// chunks.
constexpr std::int64_t maxProbeChunks = 3;

// The token lists one layout gave for the probe chunks, with their count and confidence sum.
struct Tally {
  std::vector<TimedTokens> lists;
  std::int64_t count = 0;
  float confidenceSum = 0;

  // Copies the list, because the chosen tally's lists later become chunks of the result.
  void add(const TimedTokens& tokens) {
    lists.push_back(tokens);
    count += static_cast<std::int64_t>(tokens.size());
    for (const auto& token : tokens) confidenceSum += token.confidence;
  }
  // No tokens gives minus infinity, so that tally fails the confidence range test for C and never
  // beats A's confidence for B.
  float meanConfidence() const {
    return count > 0 ? confidenceSum / static_cast<float>(count) : -std::numeric_limits<float>::infinity();
  }
};

enum class Layout { A, B, C };

const char* letter(Layout layout) {
  switch (layout) {
    case Layout::A: return "A";
    case Layout::B: return "B";
    case Layout::C: return "C";
  }
  return "A";
}

}  // namespace

ASRResult ChunkProcessor::processWithDualDecodeArbitration(AsrManager& manager, std::span<AsrManager* const> workers,
                                                           std::int64_t decoderLayers, std::int64_t maxModelSamples,
                                                           platform::TimePoint startTime,
                                                           const ProgressHandler& progressHandler,
                                                           std::optional<Language> language,
                                                           const platform::CancellationToken& cancellation) const {
  // Every decode of this path runs in turn on one recogniser: the first worker when there is a
  // non-null one, otherwise the manager.
  AsrManager& recogniser = workers.empty() || !workers.front() ? manager : *workers.front();
  const std::int64_t total = totalSamples;
  const std::int64_t stride = strideSamples(dualChunkSamples);
  const std::int64_t speechEnd = speechEndSamples();
  // A and B come from the same search. B differs in its warm-up flags and, through its early-pause
  // rule, sometimes in its starts, since each start depends on the one before.
  const auto startsA = silenceAlignedChunkStarts(dualChunkSamples, stride, false);
  const auto startsB = silenceAlignedChunkStarts(dualChunkSamples, stride, true);
  const auto startsC = regularChunkStarts(stride);

  // One window: the chunk's own audio after `warmup` samples of acoustic context; the chunk
  // that reaches the end of the audio borrows earlier audio in whole frames to fill its window
  // and ends at the speech end.
  const auto decodeOneChunk = [&](std::int64_t chunkStart, std::int64_t warmup) -> TimedTokens {
    std::int64_t body = std::max(dualChunkSamples - warmup, frameSamples);
    std::int64_t context = warmup;
    // Only the chunk that reaches the end, when it is not the first and audio remains before the
    // speech end, widens its context. Example: start 414720 with speech end and total both 500000
    // gives remaining 85280 and spare 153600 (120 frames), so context 153600 and body 85760.
    if (const std::int64_t remaining = std::min(total, speechEnd) - chunkStart;
        chunkStart + body >= total && chunkStart >= 1 && remaining >= 1) {
      if (const std::int64_t spare = (dualChunkSamples - remaining) / frameSamples * frameSamples; spare >= 1) {
        // The context never exceeds the whole frames before the start and never drops below the
        // warm-up.
        context = std::max(std::min(spare, chunkStart / frameSamples * frameSamples), warmup);
        body = dualChunkSamples - context;
      }
    }
    body = std::max(body, frameSamples);
    const std::int64_t nominalEnd = chunkStart + body;
    if (chunkStart >= std::min(nominalEnd, total)) return {};
    // Only the last chunk is cut at the speech end, so trailing quiet is not decoded; when quiet
    // covers the whole chunk, it gives no tokens.
    const std::int64_t end = nominalEnd < total ? nominalEnd : std::min(speechEnd, total);
    if (chunkStart >= end) return {};
    const auto samples = readSamples(chunkStart - context, end);
    const auto n = static_cast<std::int64_t>(samples.size());
    // The emit limit is the chunk's own start frame, and it is passed only when context comes
    // before the chunk.
    const auto prefixed = [&](std::int64_t value) { return context > 0 ? std::optional(value) : std::nullopt; };
    // The frame offset is the frame of the first sample read, which places timestamps on the
    // timeline of the whole audio.
    auto decoded = chunking::decodeWindow(recogniser, samples, decoderLayers, maxModelSamples,
                                          {.originalLength = n,
                                           .actualAudioFrames = ASRConstants::calculateEncoderFrames(n),
                                           .isLastChunk = nominalEnd >= total,
                                           .globalFrameOffset = (chunkStart - context) / frameSamples,
                                           .language = language,
                                           .emitTokensAfterGlobalFrame = prefixed(chunkStart / frameSamples),
                                           .initialTimeIndexOverride = prefixed(0),
                                           .cancellation = cancellation});
    if (!decoded) throw ASRError::processingFailed(chunking::misalignedArraysMessage);
    return std::move(*decoded);
  };
  // Progress counts chunks of layout A, and report clamps it to 1.
  const auto layoutACount = static_cast<double>(startsA.size());
  const auto report = [&](double fraction) {
    if (progressHandler) progressHandler(std::min(fraction, 1.0));
  };

  // Every layout starts at 0 without warm-up, so chunk 0 is decoded once.
  std::vector<TimedTokens> chunks{decodeOneChunk(startsA[0].start, 0)};
  report(1 / layoutACount);

  // Chunk 0 serves every layout; chunks 1 to 3 are the probe.
  const std::int64_t probes =
      static_cast<std::int64_t>(startsA.size()) > maxProbeChunks ? maxProbeChunks : static_cast<std::int64_t>(startsA.size()) - 1;
  Tally tallyA, tallyB, tallyC;
  // Cancellation is checked before the probes and between them, but not after the last one; the
  // next check opens the remaining loop.
  if (probes >= 1) cancellation.throwIfCancelled();
  for (std::int64_t i = 1; i <= probes; ++i) {
    const auto at = static_cast<std::size_t>(i);
    const TimedTokens a = decodeOneChunk(startsA[at].start, 0);
    tallyA.add(a);
    if (at >= startsB.size()) {
      tallyB.add(a);
    } else {
      const auto& b = startsB[at];
      // The warm-up is at most 7 frames and never reaches before sample 0.
      const std::int64_t warmup = b.useWarmupPrefix ? std::min(b.start, warmupLimitSamples) : 0;
      // When B's start matches A's and needs no warm-up, A's tokens are reused instead of decoding
      // again; C does the same below.
      tallyB.add(warmup == 0 && b.start == startsA[at].start ? a : decodeOneChunk(b.start, warmup));
    }
    if (at >= startsC.size() || startsC[at].start == startsA[at].start) {
      tallyC.add(a);
    } else {
      tallyC.add(decodeOneChunk(startsC[at].start, 0));
    }
    if (i != probes) cancellation.throwIfCancelled();
  }

  // Probe statistics, in single precision.
  const std::int64_t nA = tallyA.count, nB = tallyB.count, nC = tallyC.count;
  const float confA = tallyA.meanConfidence(), confB = tallyB.meanConfidence(), confC = tallyC.meanConfidence();
  float ratioB = 1, ratioC = 1, agreement = 1;
  if (nA > 0) {
    ratioB = static_cast<float>(nB) / static_cast<float>(nA);
    ratioC = static_cast<float>(nC) / static_cast<float>(nA);
    // Half the overlap in 80 ms frames, truncated: 2 s gives 25 frames, so the tolerance is 12.
    const std::int64_t tolerance = static_cast<std::int64_t>(effectiveOverlapSeconds() / 0.08) / 2;
    std::int64_t agreeing = 0;
    // Agreement is the share of A's tokens that C's list for the same chunk holds with the same id
    // within the tolerance; one C token may match several A tokens.
    for (std::size_t chunk = 0; chunk < tallyA.lists.size(); ++chunk) {
      const TimedTokens& inC = tallyC.lists[chunk];
      for (const auto& token : tallyA.lists[chunk]) {
        agreeing += std::any_of(inC.begin(), inC.end(), [&](const TimedToken& other) {
          return other.token == token.token && std::llabs(other.timestamp - token.timestamp) <= tolerance;
        });
      }
    }
    agreement = static_cast<float>(agreeing) / static_cast<float>(nA);
  }
  // C when it finds clearly more tokens, mostly the same ones, at about A's confidence; B when
  // it finds somewhat fewer with more confidence. A comparison with NaN fails: A.
  Layout layout = Layout::A;
  // Example: nA 100, nC 120, 80 agreeing, confA 0.90 and confC 0.92 give ratio 1.2 and agreement
  // 0.8, so C is chosen. If C failed, nB 70 and confB 0.905 would give B.
  if (nA == 0) {
    layout = Layout::A;
  } else if (ratioC >= 1.15f && agreement >= 0.75f && confA - 0.03f <= confC && confC <= confA + 0.03f) {
    layout = Layout::C;
  } else if (ratioB >= 0.6f && ratioB <= 0.9f && confB > confA + 0.001f) {
    layout = Layout::B;
  }
  logger.debug("[dual-decode probe] A=(n=" + std::to_string(nA) + ", conf=" + decimalText(confA) +
               ") B=(n=" + std::to_string(nB) + ", conf=" + decimalText(confB) + ") C=(n=" + std::to_string(nC) +
               ", conf=" + decimalText(confC) + ") B/A=" + decimalText(ratioB) + " C/A=" + decimalText(ratioC) +
               " C-agree=" + decimalText(agreement) + " -> " + letter(layout));

  // The chosen layout's probe lists join chunk 0, so the probes are not decoded again, and
  // decoding resumes at index probes + 1 of that layout's starts.
  const Tally& chosen = layout == Layout::A ? tallyA : layout == Layout::B ? tallyB : tallyC;
  const auto& starts = layout == Layout::A ? startsA : layout == Layout::B ? startsB : startsC;
  chunks.insert(chunks.end(), chosen.lists.begin(), chosen.lists.end());
  if (probes >= 1) report(static_cast<double>(probes + 1) / layoutACount);
  for (auto k = static_cast<std::size_t>(probes + 1); k < starts.size(); ++k) {
    cancellation.throwIfCancelled();
    const auto& decision = starts[k];
    const std::int64_t warmup =
        layout == Layout::B && decision.useWarmupPrefix ? std::min(decision.start, warmupLimitSamples) : 0;
    chunks.push_back(decodeOneChunk(decision.start, warmup));
    report(static_cast<double>(k + 1) / layoutACount);
  }

  // A stable sort keeps tokens with equal timestamps in their merged order.
  const auto byTimestamp = [](TimedTokens tokens) {
    std::stable_sort(tokens.begin(), tokens.end(),
                     [](const TimedToken& x, const TimedToken& y) { return x.timestamp < y.timestamp; });
    return tokens;
  };
  // A single chunk skips both merging and the duplicate collapse.
  if (chunks.size() == 1) return result(manager, byTimestamp(chunks.front()), startTime);
  const auto vocabulary = manager.vocabulary();
  const auto merged = byTimestamp(
      mergeAll(chunks, spliceSafeTokenIds(*vocabulary), caseVariantCanonicalIds(*vocabulary)));
  // Seam duplicates are collapsed after the sort, on the final order.
  return result(manager, collapseSeamWordDuplicates(merged, *vocabulary), startTime);
}

}  // namespace quenvox
