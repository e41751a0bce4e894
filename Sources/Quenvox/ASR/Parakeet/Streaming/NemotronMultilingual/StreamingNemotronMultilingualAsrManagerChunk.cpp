// The chunk pipeline of the multilingual Nemotron recogniser: the chunk energy gate, mel
// features with the carried mel frames, the stateful or explicit-cache encoder, decoding by
// the frame loop or speculatively, and the wrap-up that hands the state to the next chunk. While
// a chunk decodes, the next chunk's mel and encoder pass run ahead on another thread.
//
// A chunk is all or nothing: one that fails leaves the stream as it was before it (see
// ChunkCheckpoint), so the caller can feed it again.

#include <chrono>
#include <map>
#include <future>
#include <stop_token>

#include "Platform/NeuralRuntime/MLDictionaryFeatureProvider.hpp"
#include "Platform/NeuralRuntime/MLFeatureDescription.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualInputs.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualKernels.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualSwitches.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualTable.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/StreamingNemotronMultilingualAsrManager.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/StreamingArrays.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/StreamingAsrUtils.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"

namespace quenvox {

namespace table = NemotronMultilingualTable;
namespace kernels = NemotronMultilingualKernels;
namespace switches = NemotronMultilingualSwitches;
using platform::MLModel;
using platform::MLMultiArray;
using platform::MLPredictionOptions;
using Clock = std::chrono::steady_clock;

namespace {

void addNanos(std::uint64_t& counter, Clock::time_point since) {
  counter += static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - since).count());
}

// Low for the gate: empty, or quieter than the threshold.
bool isLow(std::span<const float> samples, float threshold) {
  return samples.empty() || kernels::rootMeanSquare(samples) < threshold;
}

// The encoder's inputs: the chunk's mel with its carried frames, and the caches (the channel
// and time caches live in the model state of a stateful encoder).
NemotronMultilingualInputs encoderInputs(std::shared_ptr<MLMultiArray> mel, std::int64_t totalMelFrames,
                                         std::int32_t promptId, const std::shared_ptr<MLMultiArray>& cacheChannel,
                                         const std::shared_ptr<MLMultiArray>& cacheTime,
                                         const std::shared_ptr<MLMultiArray>& cacheLen, bool stateful) {
  NemotronMultilingualInputs inputs{{table::mel, std::move(mel)},
                                    {table::melLength, StreamingArrays::lengthArray(static_cast<std::int32_t>(totalMelFrames))},
                                    {table::cacheLen, cacheLen},
                                    {table::promptId, StreamingArrays::lengthArray(promptId)}};
  if (!stateful) {
    inputs.add(table::cacheChannel, cacheChannel);
    inputs.add(table::cacheTime, cacheTime);
  }
  return inputs;
}

}  // namespace

// --- The next chunk's encoder pass, ahead of time ---

struct StreamingNemotronMultilingualAsrManager::PrefetchJob {
  std::vector<float> samples;  // the next chunk
  std::shared_ptr<MLModel> encoder;
  NemotronMelExtractor melExtractor;  // the prefetch's own front end
  EncoderCaches caches;               // as they stand after the current chunk's encoder pass
  std::int32_t promptId = 0;
  std::int64_t totalMelFrames = 0, melFeatures = 0, preEncodeCache = 0;
};

std::optional<StreamingNemotronMultilingualAsrManager::PrefetchedEncoderOutput>
StreamingNemotronMultilingualAsrManager::prefetchNextChunk(const PrefetchJob& job, std::stop_token stop) {
  if (stop.stop_requested()) return std::nullopt;
  auto extractor = job.melExtractor;
  const auto mel = extractor.melSpectrogram(job.samples);
  auto melIn = kernels::prependMelCachePure(job.caches.melCache.get(), *mel, job.totalMelFrames, job.melFeatures,
                                            job.preEncodeCache);
  if (stop.stop_requested()) return std::nullopt;
  // Fresh options: the current chunk's encoder options hold output arrays the actor still reads.
  const auto output = job.encoder->prediction(encoderInputs(std::move(melIn), job.totalMelFrames, job.promptId,
                                                            job.caches.cacheChannel, job.caches.cacheTime,
                                                            job.caches.cacheLen, false),
                                              MLPredictionOptions{});
  PrefetchedEncoderOutput result{.encoded = StreamingArrays::outputArray(*output, table::encoded),
                                 .encoderProj = StreamingArrays::outputArray(*output, table::encoderProj),
                                 .caches = {.cacheChannel = StreamingArrays::outputArray(*output, table::cacheChannelOut),
                                            .cacheTime = StreamingArrays::outputArray(*output, table::cacheTimeOut),
                                            .cacheLen = StreamingArrays::outputArray(*output, table::cacheLenOut)}};
  // Without all of these the next chunk runs its own pass.
  if (!result.encoded || !result.caches.cacheChannel || !result.caches.cacheTime || !result.caches.cacheLen) {
    return std::nullopt;
  }
  result.caches.melCache = kernels::extractMelCachePure(*mel, job.melFeatures, job.preEncodeCache);
  return result;
}

namespace {

// The prefetch's thread, never outliving the chunk: destroyed with the chunk's call on every
// path, it asks the job to stop and waits for it.
class PrefetchTask {
 public:
  using Output = std::optional<StreamingNemotronMultilingualAsrManager::PrefetchedEncoderOutput>;

  template <class Job>
  void start(Job job) {
    result_ = std::async(std::launch::async, std::move(job), stop_.get_token());
  }
  // The job's result, or its error; nothing when no job ran.
  Output take() {
    if (!result_.valid()) return std::nullopt;
    return result_.get();
  }
  ~PrefetchTask() {
    if (!result_.valid()) return;
    stop_.request_stop();
    result_.wait();
  }

 private:
  std::stop_source stop_;
  std::future<Output> result_;
};

}  // namespace

// --- One chunk ---

void StreamingNemotronMultilingualAsrManager::processChunk(std::span<const float> chunk,
                                                           std::optional<std::span<const float>> nextChunkSamples) {
  {
    std::unique_lock guard(lock_);
    awaitStream(guard);
    if (!melExtractor_ || !models_.model(Role::encoder) || !state_.cacheChannel || !state_.cacheTime ||
        !state_.cacheLen || !state_.hState || !state_.cState || !tokenizer_) {
      throw ASRError::notInitialized();
    }
    ++counters_.chunkCount;
  }
  auto checkpoint = captureCheckpoint();
  try {
    runChunk(chunk, nextChunkSamples, checkpoint);
  } catch (...) {
    restoreCheckpoint(checkpoint);
    throw;
  }
}

void StreamingNemotronMultilingualAsrManager::runChunk(std::span<const float> chunk,
                                                       std::optional<std::span<const float>> nextChunkSamples,
                                                       ChunkCheckpoint& checkpoint) {
  const std::uint64_t generation = checkpoint.generation;
  const float threshold = runtime_.vadRmsThreshold;
  if (threshold > 0) {
    const bool low = isLow(chunk, threshold);
    const std::int64_t hangover = runtime_.vadHangoverChunks;
    std::lock_guard guard(lock_);
    if (generation_ != generation) return;
    if (!low) {
      vadConsecutiveLowChunks_ = 0;
    } else if (++vadConsecutiveLowChunks_ >= hangover) {
      // Skipped: the frame clock moves on by the chunk's frames, nothing else does. The run
      // is not reset, so every further quiet chunk is skipped until a loud one.
      ++counters_.vadSkipCount;
      absoluteFrameBase_ += static_cast<std::int64_t>(chunk.size()) / table::samplesPerEncoderFrame;
      return;
    }
  }

  const auto start = Clock::now();
  std::optional<NemotronMelExtractor> melExtractor, prefetchMelExtractor;
  std::shared_ptr<MLModel> encoder;
  std::shared_ptr<const MLPredictionOptions> encoderOptions;
  StreamState state;
  std::int32_t promptId = 0;
  std::int64_t totalMelFrames = 0, melFeatures = 0, preEncodeCache = 0, blank = 0;
  std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer;
  {
    std::lock_guard guard(lock_);
    melExtractor = melExtractor_;
    prefetchMelExtractor = prefetchMelExtractor_;
    encoder = models_.model(Role::encoder);
    encoderOptions = predictionOptions_[static_cast<std::size_t>(Role::encoder)];
    state = state_;
    promptId = currentPromptId_;
    totalMelFrames = config_.totalMelFrames;
    melFeatures = config_.melFeatures;
    preEncodeCache = config_.preEncodeCache;
    blank = config_.blankIdx;
    tokenizer = tokenizer_;
  }
  if (!melExtractor || !encoder || !tokenizer) throw ASRError::notInitialized();  // released meanwhile
  const bool stateful = state.encoderState != nullptr;

  // The encoder output of this chunk: prefetched by the previous chunk, or from a pass now.
  // `next` is what the caches become after it.
  EncoderCaches next{state.cacheChannel, state.cacheTime, state.cacheLen, state.melCache};
  std::shared_ptr<MLMultiArray> encoded, encoderProj;
  if (state.prefetchedEncoded) {
    encoded = state.prefetchedEncoded;
    encoderProj = state.prefetchedEncoderProj;
    std::lock_guard guard(lock_);
    addNanos(counters_.prepNanos, start);
  } else {
    const auto mel = melExtractor->melSpectrogram(chunk);
    {
      std::lock_guard guard(lock_);
      addNanos(counters_.prepNanos, start);
    }
    const auto encodeStart = Clock::now();
    auto inputs = encoderInputs(
        kernels::prependMelCachePure(state.melCache.get(), *mel, totalMelFrames, melFeatures, preEncodeCache),
        totalMelFrames, promptId, state.cacheChannel, state.cacheTime, state.cacheLen, stateful);
    const MLPredictionOptions& options = optionsOrDefault(encoderOptions);
    if (stateful) keepEncoderState(checkpoint);
    const auto output =
        stateful ? encoder->prediction(inputs, *state.encoderState, options) : encoder->prediction(inputs, options);
    const auto replace = [&](std::shared_ptr<MLMultiArray>& cache, const char* name) {
      if (auto array = StreamingArrays::outputArray(*output, name)) cache = std::move(array);
    };
    if (!stateful) {
      replace(next.cacheChannel, table::cacheChannelOut);
      replace(next.cacheTime, table::cacheTimeOut);
    }
    replace(next.cacheLen, table::cacheLenOut);
    encoded = StreamingArrays::outputArray(*output, table::encoded);
    if (!encoded) throw ASRError::processingFailed("Encoder failed to produce output");
    encoderProj = StreamingArrays::outputArray(*output, table::encoderProj);
    {
      std::lock_guard guard(lock_);
      addNanos(counters_.encNanos, encodeStart);
    }
    next.melCache = kernels::extractMelCachePure(*mel, melFeatures, preEncodeCache);
  }
  if (encoded->shape().size() != 3 || encoded->shape()[0] != 1) {
    throw ASRError::processingFailed("Encoder output \"encoded\" must be [1, D, T], got " +
                                     platform::describeShape(encoded->shape()));
  }

  // The next chunk's mel and encoder pass, on the caches after this chunk, while this one
  // decodes. A stateful encoder carries its caches in its one model state: no prefetch.
  PrefetchTask prefetch;
  if (nextChunkSamples && !switches::tripleStageDisabled() && !stateful && prefetchMelExtractor &&
      next.cacheChannel && next.cacheTime && next.cacheLen && !(threshold > 0 && isLow(*nextChunkSamples, threshold))) {
    prefetch.start([job = PrefetchJob{.samples = {nextChunkSamples->begin(), nextChunkSamples->end()},
                                      .encoder = encoder,
                                      .melExtractor = *prefetchMelExtractor,
                                      .caches = next,
                                      .promptId = promptId,
                                      .totalMelFrames = totalMelFrames,
                                      .melFeatures = melFeatures,
                                      .preEncodeCache = preEncodeCache}](std::stop_token stop) {
      return prefetchNextChunk(job, std::move(stop));
    });
  }

  const auto decodeStart = Clock::now();
  const std::int64_t frames = encoded->shape()[2];
  ChunkDecoding decoding{.generation = generation,
                         .tokenizer = tokenizer,
                         .blank = blank,
                         .currentToken = state.lastToken,
                         .currentH = state.hState,
                         .currentC = state.cState};
  std::shared_ptr<MLModel> decoder, batched;
  {
    std::lock_guard guard(lock_);
    decoder = models_.model(Role::decoder);
    batched = models_.model(Role::jointNoEncProjBatched);
  }
  if (!switches::smartSpeculativeDisabled() && batched && decoder && encoderProj) {
    runSpeculativeBlankDecodeV2(*encoded, *encoderProj, frames, decoder, batched, decoding);
  } else {
    decodeFrames(decoding, *encoded, encoderProj.get(), frames);
  }
  {
    std::lock_guard guard(lock_);
    addNanos(counters_.decNanos, decodeStart);
  }

  // The chunk is whole once the next chunk's pass has ended too: its failure fails this chunk.
  const auto prefetched = prefetch.take();

  PartialCallback callback;
  std::string transcript;
  {
    std::lock_guard guard(lock_);
    if (generation_ != generation) return;  // reset meanwhile: this chunk belongs to no stream
    state_.lastToken = decoding.currentToken;
    state_.hState = decoding.currentH;
    state_.cState = decoding.currentC;
    if (prefetched) {
      // The live caches move to the state after the next chunk, whose output waits.
      state_.prefetchedEncoded = prefetched->encoded;
      state_.prefetchedEncoderProj = prefetched->encoderProj;
      state_.prefetchedFrom = next;
      setCaches(prefetched->caches);
    } else {
      state_.prefetchedEncoded.reset();
      state_.prefetchedEncoderProj.reset();
      state_.prefetchedFrom = {};
      setCaches(next);
    }
    absoluteFrameBase_ += frames;
    ++processedChunks_;
    if (decoding.emitted > 0 && partialCallback_) {
      callback = partialCallback_;
      transcript = tokenizer->decode(accumulatedTokenIds_).text;
    }
  }
  StreamingAsrUtils::deliver(callback, transcript, logger_);
}

void StreamingNemotronMultilingualAsrManager::discardPrefetchedOutput() {
  if (state_.prefetchedEncoded) setCaches(state_.prefetchedFrom);
  state_.prefetchedEncoded.reset();
  state_.prefetchedEncoderProj.reset();
  state_.prefetchedFrom = {};
}

void StreamingNemotronMultilingualAsrManager::setCaches(const EncoderCaches& caches) {
  state_.cacheChannel = caches.cacheChannel;
  state_.cacheTime = caches.cacheTime;
  state_.cacheLen = caches.cacheLen;
  state_.melCache = caches.melCache;
}

// --- All or nothing ---

StreamingNemotronMultilingualAsrManager::ChunkCheckpoint StreamingNemotronMultilingualAsrManager::captureCheckpoint() {
  ChunkCheckpoint checkpoint;
  {
    std::lock_guard guard(lock_);
    checkpoint.generation = generation_;
    checkpoint.state = state_;
    checkpoint.tokenCount = accumulatedTokenIds_.size();
    checkpoint.timingCount = accumulatedTokenTimings_.size();
    checkpoint.absoluteFrameBase = absoluteFrameBase_;
    checkpoint.processedChunks = processedChunks_;
    checkpoint.vadConsecutiveLowChunks = vadConsecutiveLowChunks_;
    checkpoint.vadSkipCount = counters_.vadSkipCount;
    checkpoint.firstDetectedLanguage = firstDetectedLanguage_;
    checkpoint.bias = vocabularyBias_;
    if (vocabularyBias_) checkpoint.biasTail = vocabularyBias_->tail();
  }
  return checkpoint;
}

void StreamingNemotronMultilingualAsrManager::keepEncoderState(ChunkCheckpoint& checkpoint) {
  const auto& live = checkpoint.state.encoderState;
  if (!live || checkpoint.encoderStateCopy) return;
  std::shared_ptr<platform::MLState> spare;
  {
    std::lock_guard guard(lock_);
    spare = encoderStateSpare_;
  }
  checkpoint.encoderStateCopy = copyModelState(*live, std::move(spare));
}

void StreamingNemotronMultilingualAsrManager::restoreCheckpoint(const ChunkCheckpoint& checkpoint) {
  std::lock_guard guard(lock_);
  if (!returnToCheckpoint(checkpoint)) return;
  // The chunk's own prefetched output goes too: its retry encodes it again.
  discardPrefetchedOutput();
  accumulatedTokenIds_.resize(std::min(accumulatedTokenIds_.size(), checkpoint.tokenCount));
  accumulatedTokenTimings_.resize(std::min(accumulatedTokenTimings_.size(), checkpoint.timingCount));
}

bool StreamingNemotronMultilingualAsrManager::returnToCheckpoint(const ChunkCheckpoint& checkpoint) {
  if (generation_ != checkpoint.generation) return false;  // a reset replaced the stream meanwhile
  state_ = checkpoint.state;
  if (checkpoint.encoderStateCopy) {
    encoderStateSpare_ = state_.encoderState;
    state_.encoderState = checkpoint.encoderStateCopy;
  }
  absoluteFrameBase_ = checkpoint.absoluteFrameBase;
  processedChunks_ = checkpoint.processedChunks;
  vadConsecutiveLowChunks_ = checkpoint.vadConsecutiveLowChunks;
  counters_.vadSkipCount = checkpoint.vadSkipCount;
  firstDetectedLanguage_ = checkpoint.firstDetectedLanguage;
  if (checkpoint.bias && checkpoint.bias == vocabularyBias_) checkpoint.bias->restoreMatchState(checkpoint.biasTail);
  return true;
}

std::shared_ptr<platform::MLState> StreamingNemotronMultilingualAsrManager::copyModelState(
    const platform::MLState& state, std::shared_ptr<platform::MLState> into) {
  const auto& buffers = state.buffers();
  const auto fits = [&] {
    if (!into || into->owner() != state.owner() || into->buffers().size() != buffers.size()) return false;
    for (const auto& [name, buffer] : buffers) {
      const auto found = into->buffers().find(name);
      if (found == into->buffers().end() || found->second->shape() != buffer->shape() ||
          found->second->dataType() != buffer->dataType()) {
        return false;
      }
    }
    return true;
  };
  if (!fits()) {
    std::map<std::string, std::shared_ptr<MLMultiArray>> copies;
    for (const auto& [name, buffer] : buffers) copies.emplace(name, MLMultiArray::make(buffer->shape(), buffer->dataType()));
    into = std::make_shared<platform::MLState>(state.owner(), std::move(copies));
  }
  for (const auto& [name, buffer] : buffers) MLMultiArray::copyElements(*buffer, *into->buffers().at(name));
  return into;
}

}  // namespace quenvox
