#pragma once

// Transcription of audio longer than one model window (240000 samples, 15 s at 16 kHz): the
// audio is laid out in overlapping chunks whose starts are moved into quiet places, the
// chunks are decoded on a pool of recognisers that share one set of loaded models, their
// timed tokens are merged across the overlaps, and gaps that the seams lost are decoded again.
//
// Positions are sample indices of the whole audio at 16 kHz; timestamps are global encoder
// frames of 1280 samples (80 ms) counted from its start. The manager builds one processor per
// long transcription, field by field, and calls process(). A processor only reads its source,
// so one may serve several calls at once.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Platform/Concurrency/CancellationToken.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Quenvox/ASR/Parakeet/AsrModelVersion.hpp"
#include "Quenvox/ASR/Shared/ASRResult.hpp"
#include "Quenvox/ASR/Shared/TokenVocabulary.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/Shared/AudioSampleSource.hpp"
#include "Quenvox/Shared/Language.hpp"

namespace quenvox {

class AsrManager;

struct ChunkProcessor {
  // Receives fractions of the audio done (0 to 1), in order, on the calling thread.
  using ProgressHandler = std::function<void(double)>;

  // One decoded token on the timeline of the whole audio.
  struct TimedToken {
    std::int64_t token = 0;
    std::int64_t timestamp = 0;  // global encoder frame
    float confidence = 0;
    std::int64_t duration = 0;  // frames; 0 when the decoder gave none
    bool operator==(const TimedToken&) const = default;
  };
  using TimedTokens = std::vector<TimedToken>;

  // Where a chunk's own audio begins, and whether it is decoded after a warm-up prefix of the
  // audio before it whose tokens are not kept.
  struct ChunkStartDecision {
    std::int64_t start = 0;
    bool useWarmupPrefix = false;
    bool operator==(const ChunkStartDecision&) const = default;
  };

  // What one chunk decode hands back.
  struct TaskResult {
    std::int64_t index = 0;
    TimedTokens tokens;
    std::int64_t workerIndex = 0;
  };

  struct ChunkLayout {
    std::int64_t chunkSamples = 0;
    std::int64_t strideSamples = 0;
    std::int64_t melContextSamples = 0;
    std::int64_t warmupPrefixSamples = 0;
    bool operator==(const ChunkLayout&) const = default;
  };

  // Ids where a token list may be cut or joined without splitting a word; absent (every
  // splice rule off) for an empty vocabulary.
  using SpliceSafeIds = std::optional<std::unordered_set<std::int64_t>>;
  // Ids whose pieces differ only in case, mapped to one canonical id; absent when none do.
  using CaseVariantIds = std::optional<std::unordered_map<std::int64_t, std::int64_t>>;

  std::shared_ptr<const AudioSampleSource> sampleSource;
  std::int64_t totalSamples = 0;
  AppLogger logger{"ChunkProcessor"};
  // Nominal overlap of neighbouring chunks. A value that is not a number or negative counts
  // as no overlap.
  double overlapSeconds = 2.0;
  // Samples of context before each chunk but the first that its mel front end sees.
  std::int64_t melContextSamples = 1280;
  // Warm-up prefix, in encoder frames, for the models that decode without mel context.
  std::int64_t noMelWarmupPrefixFrames = 0;

  // --- The whole transcription ---

  // The whole source as one result, each chunk from a fresh decoder state, decoded on up to
  // config.parallelChunkConcurrency workers (the manager is the first one), with the
  // processing time measured from `startTime` on the manager's clock. The first error of a
  // chunk, of a sample read or of the repair is thrown after the other decodes were cancelled
  // and have ended; a cancelled `cancellation` ends the call with platform::CancellationError.
  // The manager's decoder state is neither used nor changed.
  ASRResult process(AsrManager& manager, platform::TimePoint startTime, const ProgressHandler& progressHandler,
                    std::optional<Language> language, const platform::CancellationToken& cancellation = {}) const;

  // --- Planning (reads audio; decodes nothing) ---

  ChunkLayout chunkLayout(bool melChunkContext, std::optional<AsrModelVersion> modelVersion) const;
  // The chunk length less the overlap (at most half a chunk), in whole frames, at least one.
  std::int64_t strideSamples(std::int64_t forChunkSamples) const;
  // Where trailing quiet begins, in whole 1280-sample blocks back from the end (blocks of RMS
  // below 0.0005); the whole length when everything is quiet.
  std::int64_t speechEndSamples() const;
  std::vector<ChunkStartDecision> regularChunkStarts(std::int64_t strideSamples) const;
  // Starts on the regular grid, each moved to the quietest frame boundary near it (a wide
  // then a narrow search) while neighbouring chunks still overlap by at least 6 frames.
  std::vector<ChunkStartDecision> silenceAlignedChunkStarts(std::int64_t chunkSamples, std::int64_t strideSamples,
                                                            bool canUseWarmupPrefix) const;
  // Whether speech (RMS 0.003 or more in a 320-sample block) begins within 0.2 s after `at`.
  bool shouldUseWarmupPrefix(std::int64_t at) const;
  // Mean square of the samples within `halfWindowSamples` of `centeredAt`.
  float boundaryEnergyScore(std::int64_t centeredAt, std::int64_t halfWindowSamples) const;

  // --- Merging ---

  // Non-empty pieces that start a word or hold only punctuation and symbols.
  static SpliceSafeIds spliceSafeTokenIds(const TokenVocabulary& vocabulary);
  static CaseVariantIds caseVariantCanonicalIds(const TokenVocabulary& vocabulary);
  static bool isSpliceSafePiece(std::string_view piece);
  // The accumulated list joined with the next chunk's list across their overlap: aligned by
  // the longest contiguous agreeing run, else a longest common subsequence, else cut at the
  // time midpoint; matched tokens come from the left, and words are kept whole at the cut.
  TimedTokens mergeChunks(const TimedTokens& left, const TimedTokens& right, const SpliceSafeIds& spliceSafeTokenIds,
                          const CaseVariantIds& caseVariantIds) const;
  // Every timestamp raised to at least the one before it.
  static TimedTokens enforceMonotonicTimestamps(TimedTokens tokens);
  // Drops a word that follows the same word within one overlap but in other capitals (the
  // lower-case form survives), across the whole list.
  TimedTokens collapseSeamWordDuplicates(const TimedTokens& tokens, const TokenVocabulary& vocabulary) const;

  // --- Seam gap repair ---

  // 0.3 x the 75th percentile of the RMS of the audible 1280-sample blocks, within
  // 0.0005...0.008 (0.008 when no block is audible).
  float adaptiveSpeechRmsThreshold() const;
  // 80 ms for every whole 1280-sample window from `from` up to `to` louder than `threshold`.
  double speechLikeSeconds(std::int64_t from, std::int64_t to, float threshold) const;
  // Gaps of at least `minGapSeconds` between neighbouring tokens with at least 0.5 s of
  // speech in the audio are decoded again in a fresh window, and the new tokens inside the gap
  // spliced in; at most three passes and 32 gaps. Ordered by timestamp.
  TimedTokens repairSeamGaps(const TimedTokens& tokens, AsrManager& manager, std::int64_t decoderLayers,
                             std::int64_t maxModelSamples, double minGapSeconds, float speechRmsThreshold,
                             const SpliceSafeIds& spliceSafeTokenIds, const TokenVocabulary& vocabulary,
                             std::optional<Language> language,
                             const platform::CancellationToken& cancellation = {}) const;

  // --- Dual-decode arbitration ---

  // The first chunks decoded under three layouts (silence-aligned, silence-aligned with
  // warm-up prefixes, regular); the layout the probe favours decodes the rest, one chunk at a
  // time on the first worker (or the manager).
  ASRResult processWithDualDecodeArbitration(AsrManager& manager, std::span<AsrManager* const> workers,
                                             std::int64_t decoderLayers, std::int64_t maxModelSamples,
                                             platform::TimePoint startTime, const ProgressHandler& progressHandler,
                                             std::optional<Language> language,
                                             const platform::CancellationToken& cancellation = {}) const;

  // --- Shared by the decoding paths ---

  // The samples [from, to), zeros where the source holds none.
  std::vector<float> readSamples(std::int64_t from, std::int64_t to) const;
  // The overlap in seconds as the rules use it: 0 when not a number or negative.
  double effectiveOverlapSeconds() const;
  // The chunk lists folded with mergeChunks in order (none: no tokens).
  TimedTokens mergeAll(const std::vector<TimedTokens>& chunks, const SpliceSafeIds& spliceSafeTokenIds,
                       const CaseVariantIds& caseVariantIds) const;
  // Text, timings and confidence of the final list, on the manager, with the processing time
  // taken now.
  ASRResult result(const AsrManager& manager, const TimedTokens& tokens, platform::TimePoint startTime) const;
};

}  // namespace quenvox
