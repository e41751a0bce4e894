// The whole long transcription: the worker pool, the scheduling of chunk decodes on it, and
// the merged, repaired result.

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <stop_token>
#include <variant>

#include "Platform/Concurrency/WorkQueue.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/TDT/ChunkWindowDecoding.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"
#include "Quenvox/Shared/ASRConstants.hpp"

namespace quenvox {

using TaskResult = ChunkProcessor::TaskResult;
using TimedTokens = ChunkProcessor::TimedTokens;

namespace {

constexpr std::int64_t frameSamples = ASRConstants::samplesPerEncoderFrame;
constexpr std::int64_t maxModelSamples = ASRConstants::maxModelSamples;

// Chunk decodes, each on a thread of its own, collected in the order they finish. The group's
// token is cancelled with the caller's; when the group goes away it cancels what still runs
// and waits for it, so an error leaves no decode behind.
class ChunkDecodeGroup {
 public:
  explicit ChunkDecodeGroup(const platform::CancellationToken& caller)
      : caller_(caller), link_(caller.stopToken(), Cancel{&source_}) {}
  ~ChunkDecodeGroup() { source_.cancel(); }  // queue_, declared last, then waits for the threads
  ChunkDecodeGroup(const ChunkDecodeGroup&) = delete;
  ChunkDecodeGroup& operator=(const ChunkDecodeGroup&) = delete;

  platform::CancellationToken token() const { return source_.token(); }

  void start(std::function<TaskResult()> decode) {
    queue_.submit([this, decode = std::move(decode)] {
      Outcome outcome;
      try {
        outcome = decode();
      } catch (...) {
        outcome = std::current_exception();
      }
      {
        std::lock_guard guard(lock_);
        finished_.push_back(std::move(outcome));
      }
      changed_.notify_all();
    });
  }

  // The next decode to finish; its error is thrown here. Throws platform::CancellationError
  // when the caller cancels while it waits.
  TaskResult next() {
    std::unique_lock lock(lock_);
    if (!changed_.wait(lock, caller_.stopToken(), [&] { return !finished_.empty(); })) caller_.throwIfCancelled();
    Outcome outcome = std::move(finished_.front());
    finished_.pop_front();
    lock.unlock();
    if (auto* error = std::get_if<std::exception_ptr>(&outcome)) std::rethrow_exception(*error);
    return std::move(std::get<TaskResult>(outcome));
  }

 private:
  using Outcome = std::variant<TaskResult, std::exception_ptr>;
  struct Cancel {
    platform::CancellationSource* source;
    void operator()() const { source->cancel(); }
  };

  platform::CancellationToken caller_;
  platform::CancellationSource source_;
  std::stop_callback<Cancel> link_;
  std::mutex lock_;
  std::condition_variable_any changed_;
  std::deque<Outcome> finished_;
  platform::ThreadWorkQueue queue_;
};

// What one chunk decode is given.
struct ChunkJob {
  std::int64_t index = 0;
  std::int64_t workerIndex = 0;
  // The samples [from, to): the chunk's own audio and the context before it.
  std::int64_t from = 0;
  std::int64_t to = 0;
  std::int64_t contextSamples = 0;
  std::int64_t decodeOrigin = 0;  // the sample whose frame is the chunk's global frame offset
  bool isLastChunk = false;
  std::optional<std::int64_t> emitAfterFrame;
};

// Reads the chunk's audio just before it is decoded, on the decoding thread, so that the loop
// that starts the chunks does no per-sample work.
TaskResult decodeChunk(const ChunkProcessor& chunker, AsrManager& worker, const ChunkJob& job,
                       std::int64_t decoderLayers, std::optional<Language> language,
                       const platform::CancellationToken& cancellation) {
  const auto samples = chunker.readSamples(job.from, job.to);
  const auto n = static_cast<std::int64_t>(samples.size());
  const auto frames = static_cast<std::int64_t>(
      std::ceil(static_cast<double>(n - job.contextSamples) / static_cast<double>(frameSamples)));
  auto decoded = chunking::decodeWindow(
      worker, samples, decoderLayers, maxModelSamples,
      {.originalLength = n,
       .actualAudioFrames = frames,
       .contextFrameAdjustment = job.contextSamples / frameSamples,
       .isLastChunk = job.isLastChunk,
       .globalFrameOffset = job.decodeOrigin / frameSamples,
       .language = language,
       .emitTokensAfterGlobalFrame = job.emitAfterFrame,
       .initialTimeIndexOverride = job.emitAfterFrame ? std::optional<std::int64_t>(0) : std::nullopt,
       .cancellation = cancellation,
       .recoveryLogDecimals = 2});
  if (!decoded) throw ASRError::processingFailed(chunking::misalignedArraysMessage);
  return {job.index, std::move(*decoded), job.workerIndex};
}

// The workers beside the manager: `count - 1` recognisers over its loaded models (sharing
// them, not loading them again); none when it holds no models.
std::vector<std::unique_ptr<AsrManager>> makeWorkerPool(AsrManager& manager, std::int64_t count,
                                                        const AppLogger& logger) {
  std::vector<std::unique_ptr<AsrManager>> extra;
  const auto models = manager.asrModels();
  if (count < 2 || !models) return extra;
  for (std::int64_t i = 1; i < count; ++i) extra.push_back(std::make_unique<AsrManager>(manager.config(), *models));
  logger.debug("ChunkProcessor using worker pool of size " + std::to_string(count));
  return extra;
}

}  // namespace

ASRResult ChunkProcessor::process(AsrManager& manager, platform::TimePoint startTime,
                                  const ProgressHandler& progressHandler, std::optional<Language> language,
                                  const platform::CancellationToken& cancellation) const {
  if (!sampleSource || totalSamples < 0 || totalSamples > sampleSource->sampleCount()) {
    throw ASRError::processingFailed("The audio source does not hold the samples to transcribe");
  }
  const ASRConfig& config = manager.config();
  const std::int64_t decoderLayers = manager.decoderLayerCount();
  const bool melContext = manager.melChunkContext();
  const auto version = manager.modelVersion();
  const bool v3Family = version && isV3Family(*version);
  const ChunkLayout layout = chunkLayout(melContext, version);

  // No more workers than the audio has chunks: more would idle, and a huge setting would
  // exhaust memory and threads.
  const std::int64_t chunkLimit = totalSamples / layout.strideSamples + 1;
  const std::int64_t requested = config.parallelChunkConcurrency < 2 ? 1 : config.parallelChunkConcurrency;
  const auto extraWorkers = makeWorkerPool(manager, std::min(requested, chunkLimit), logger);
  std::vector<AsrManager*> workers{&manager};
  for (const auto& worker : extraWorkers) workers.push_back(worker.get());

  if (config.dualDecodeArbitration && !melContext && v3Family) {
    return processWithDualDecodeArbitration(manager, workers, decoderLayers, maxModelSamples, startTime,
                                            progressHandler, language, cancellation);
  }
  const auto starts = (!melContext && v3Family) || layout.warmupPrefixSamples >= 1
                          ? silenceAlignedChunkStarts(layout.chunkSamples, layout.strideSamples,
                                                      layout.warmupPrefixSamples > 0)
                          : regularChunkStarts(layout.strideSamples);
  // Models that end a window at the speech end rather than at the end of the audio.
  const bool trimming = v3Family || version == AsrModelVersion::tdtJa;
  const std::int64_t speechEnd = trimming ? speechEndSamples() : totalSamples;
  const std::int64_t total = totalSamples;
  const std::int64_t chunk = layout.chunkSamples;

  std::vector<std::optional<TimedTokens>> slots;
  {
    ChunkDecodeGroup group(cancellation);
    std::deque<std::int64_t> freeWorkers;
    for (std::size_t w = 0; w < workers.size(); ++w) freeWorkers.push_back(static_cast<std::int64_t>(w));
    std::int64_t inFlight = 0;
    const auto collectNextResult = [&] {
      if (inFlight < 1) return;
      TaskResult finished = group.next();
      slots[static_cast<std::size_t>(finished.index)] = std::move(finished.tokens);
      freeWorkers.push_back(finished.workerIndex);
      --inFlight;
    };

    ChunkStartDecision decision = starts.front();
    std::int64_t nextStart = decision.start;
    std::int64_t chunkIndex = 0;
    while (nextStart < total) {
      cancellation.throwIfCancelled();
      std::int64_t prefix = chunkIndex > 0 && decision.useWarmupPrefix ? std::min(nextStart, layout.warmupPrefixSamples) : 0;
      if (trimming) {
        // The last chunk borrows audio before its start, in whole frames, rather than being
        // decoded short.
        const std::int64_t remaining = std::min(total, speechEnd) - nextStart;
        if (nextStart + std::max(chunk - prefix, frameSamples) >= total && nextStart >= 1 && remaining >= 1) {
          const std::int64_t spare = (chunk - remaining) / frameSamples * frameSamples;
          if (spare >= 1) prefix = std::max(prefix, std::min(spare, nextStart / frameSamples * frameSamples));
        }
      }
      const std::int64_t nominalEnd = nextStart + std::max(chunk - prefix, frameSamples);
      const std::int64_t clippedEnd = std::min(nominalEnd, total);
      if (nextStart >= clippedEnd) break;
      const std::int64_t end = trimming && nominalEnd >= total ? std::min(speechEnd, clippedEnd) : clippedEnd;
      if (nextStart >= end) break;  // the speech ended before this chunk

      const std::int64_t context = prefix > 0 ? prefix : chunkIndex > 0 ? layout.melContextSamples : 0;
      ChunkJob job{.index = chunkIndex,
                   .from = nextStart - context,
                   .to = end,
                   .contextSamples = prefix == 0 && chunkIndex > 0 ? layout.melContextSamples : 0,
                   .decodeOrigin = prefix > 0 ? nextStart - prefix : nextStart,
                   .isLastChunk = nominalEnd >= total,
                   .emitAfterFrame = prefix > 0 ? std::optional(nextStart / frameSamples) : std::nullopt};
      if (freeWorkers.empty()) collectNextResult();
      if (freeWorkers.empty()) freeWorkers.push_back(0);
      job.workerIndex = freeWorkers.front();
      freeWorkers.pop_front();
      slots.emplace_back();
      AsrManager* worker = workers[static_cast<std::size_t>(job.workerIndex)];
      group.start([this, worker, job, decoderLayers, language, token = group.token()] {
        return decodeChunk(*this, *worker, job, decoderLayers, language, token);
      });
      ++inFlight;
      ++chunkIndex;

      if (progressHandler && nominalEnd < total) {
        const double fraction = static_cast<double>(clippedEnd) / static_cast<double>(total);
        progressHandler(std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0));
      }
      if (nominalEnd >= total) break;  // this chunk reaches the end of the audio
      if (chunkIndex < static_cast<std::int64_t>(starts.size())) {
        decision = starts[static_cast<std::size_t>(chunkIndex)];
      } else {
        decision = {nextStart + layout.strideSamples, false};
      }
      nextStart = decision.start;
      if (freeWorkers.empty() && inFlight >= 1) collectNextResult();
    }
    while (inFlight >= 1) {
      cancellation.throwIfCancelled();
      collectNextResult();
    }
  }

  // Every chunk is in: the result no longer depends on the order they finished in.
  std::vector<TimedTokens> chunks;
  for (auto& slot : slots) chunks.push_back(std::move(*slot));
  TimedTokens merged;
  if (chunks.size() == 1) {
    merged = enforceMonotonicTimestamps(std::move(chunks.front()));
  } else if (chunks.size() > 1) {
    const auto vocabulary = manager.vocabulary();
    const auto safeIds = spliceSafeTokenIds(*vocabulary);
    merged = enforceMonotonicTimestamps(mergeAll(chunks, safeIds, caseVariantCanonicalIds(*vocabulary)));
    merged = collapseSeamWordDuplicates(merged, *vocabulary);
    if (merged.size() > 1 && config.seamGapRepair) {
      const float threshold = adaptiveSpeechRmsThreshold();
      merged = repairSeamGaps(merged, *workers.front(), decoderLayers, maxModelSamples,
                              config.seamGapRepairMinGapSeconds, threshold, safeIds, *vocabulary, language,
                              cancellation);
    }
  }
  return result(manager, merged, startTime);
}

}  // namespace quenvox
