// The stream state of the multilingual Nemotron recogniser: its reset, the carried mel frames
// and the timing of emitted tokens.

#include <exception>

#include "Quenvox/ASR/Parakeet/Streaming/EncoderCacheManager.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualKernels.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualTable.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/StreamingNemotronMultilingualAsrManager.hpp"

namespace quenvox {

namespace table = NemotronMultilingualTable;
namespace kernels = NemotronMultilingualKernels;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using Role = NemotronMultilingualModelRole;

// The arrays of a fresh stream, made in this order: the caches (cacheLen 1), the encoder's
// model state when it declares one, the decoder's hidden and cell state. `failure` is the
// error of the first that could not be made after the caches (whose own error is thrown).
struct StreamingNemotronMultilingualAsrManager::FreshState {
  // Filled by createInitialCaches before the try block, so a cache failure throws out of
  // makeFreshState and no FreshState is returned.
  EncoderCacheManager::Caches caches;
  // True only when an encoder is loaded and its model description lists at least one state.
  bool stateful = false;
  // Stays null for a stateless encoder, and also when makeState threw.
  std::shared_ptr<platform::MLState> encoderState{};
  // Either may stay null when a throw inside the try block stops construction early; cell is made
  // last, so a non-null cell means every array was made.
  std::shared_ptr<MLMultiArray> hidden{}, cell{};
  // Copied from config.blankIdx; it becomes the lastToken of the new stream.
  std::int32_t blank = 0;
  std::exception_ptr failure{};
};

// Copies the config and the encoder under the lock, then builds every array outside it, so model
// calls never run while the lock is held.
StreamingNemotronMultilingualAsrManager::FreshState StreamingNemotronMultilingualAsrManager::makeFreshState() const {
  NemotronMultilingualStreamingConfig config;
  std::shared_ptr<platform::MLModel> encoder;
  {
    std::lock_guard guard(lock_);
    config = config_;
    encoder = models_.model(Role::encoder);
  }
  FreshState fresh{.caches = EncoderCacheManager::createInitialCaches({config.cacheChannelShape, config.cacheTimeShape, {1}}),
                   .blank = static_cast<std::int32_t>(config.blankIdx)};
  fresh.caches.len->setValue(0, 1);  // the cache length starts at 1, not 0
  // With no encoder loaded, this is false and no encoder state is attempted.
  fresh.stateful = encoder && !encoder->modelDescription().stateDescriptionsByName.empty();
  try {
    if (fresh.stateful) fresh.encoderState = encoder->makeState();
    // Both decoder arrays are zero-filled float32 with shape decoderLayers x 1 x decoderHidden.
    const std::vector<std::int64_t> decoderState{config.decoderLayers, 1, config.decoderHidden};
    fresh.hidden = EncoderCacheManager::createZeroArray(decoderState, MLMultiArrayDataType::float32);
    fresh.cell = EncoderCacheManager::createZeroArray(decoderState, MLMultiArrayDataType::float32);
  } catch (...) {
    fresh.failure = std::current_exception();
  }
  return fresh;
}

void StreamingNemotronMultilingualAsrManager::resetStates() {
  // Everything is made outside the lock and stored in one step, so no other thread sees half
  // a reset. A failure stores what was made before it and is thrown after.
  auto fresh = makeFreshState();
  {
    std::unique_lock guard(lock_);
    // The unique_lock is needed because awaitStream takes the guard itself.
    awaitStream(guard);
    state_.cacheChannel = std::move(fresh.caches.channel);
    state_.cacheTime = std::move(fresh.caches.time);
    state_.cacheLen = std::move(fresh.caches.len);
    // The carried mel frames and prefetched encoder outputs are cleared only when the encoder
    // state is replaced. If makeState failed for a stateful encoder, the old encoder state keeps
    // the frames it was built with.
    if (!fresh.stateful || fresh.encoderState) {
      state_.encoderState = std::move(fresh.encoderState);  // none for a stateless encoder
      state_.melCache.reset();
      state_.prefetchedEncoded.reset();
      state_.prefetchedEncoderProj.reset();
      state_.prefetchedFrom = {};
    }
    // If the hidden array could not be made, the previous one stays.
    if (fresh.hidden) state_.hState = std::move(fresh.hidden);
    // The cell is made last, so lastToken and rescue_ are reset only when the whole decoder state
    // was rebuilt.
    if (fresh.cell) {
      state_.cState = std::move(fresh.cell);
      state_.lastToken = fresh.blank;
      rescue_ = {};
    }
  }
  // Rethrown after the lock is released, once the parts that were made have been stored.
  if (fresh.failure) std::rethrow_exception(fresh.failure);
}

// Unlike resetStates, any failure throws before state_ is touched. On success the whole
// StreamState is replaced, so every field not set here takes its default, and rescue_ is left as
// it is.
void StreamingNemotronMultilingualAsrManager::resetStatesForRescue() {
  auto fresh = makeFreshState();
  if (fresh.failure) std::rethrow_exception(fresh.failure);
  StreamState state;  // no carried mel frames, nothing prefetched
  state.cacheChannel = std::move(fresh.caches.channel);
  state.cacheTime = std::move(fresh.caches.time);
  state.cacheLen = std::move(fresh.caches.len);
  state.encoderState = std::move(fresh.encoderState);
  state.hState = std::move(fresh.hidden);
  state.cState = std::move(fresh.cell);
  state.lastToken = fresh.blank;
  std::lock_guard guard(lock_);
  state_ = std::move(state);
}

// Snapshots the mel cache and config under the lock and runs the kernel outside it; after a reset,
// melCache is null and a null pointer is passed.
std::shared_ptr<MLMultiArray> StreamingNemotronMultilingualAsrManager::prependMelCache(const MLMultiArray& chunkMel) const {
  std::shared_ptr<MLMultiArray> melCache;
  NemotronMultilingualStreamingConfig config;
  {
    std::lock_guard guard(lock_);
    melCache = state_.melCache;
    config = config_;
  }
  return kernels::prependMelCachePure(melCache.get(), chunkMel, config.totalMelFrames, config.melFeatures,
                                      config.preEncodeCache);
}

std::shared_ptr<MLMultiArray> StreamingNemotronMultilingualAsrManager::extractMelCache(const MLMultiArray& chunkMel) const {
  const auto config = this->config();
  return kernels::extractMelCachePure(chunkMel, config.melFeatures, config.preEncodeCache);
}

// Locking wrapper around recordTokenTiming, which reads and writes shared members without taking
// the lock itself.
void StreamingNemotronMultilingualAsrManager::appendTokenTiming(std::int64_t tokenId, std::int64_t frameInChunk,
                                                                const NemotronMultilingualTokenizer* tokenizer) {
  std::unique_lock guard(lock_);
  awaitStream(guard);
  recordTokenTiming(tokenId, frameInChunk, tokenizer);
}

void StreamingNemotronMultilingualAsrManager::recordTokenTiming(std::int64_t tokenId, std::int64_t frameInChunk,
                                                                const NemotronMultilingualTokenizer* tokenizer) {
  // The bias sees every emitted id, including language tags, before the tag check returns.
  if (vocabularyBias_) vocabularyBias_->observe(tokenId);  // language tags included
  if (config_.langTagTokenIds.contains(tokenId)) return;   // tags are not timed
  // Timings are absolute: frame 3 of a chunk whose base is 100 is timed as frame 103.
  accumulatedTokenTimings_.push_back(tokenTiming(tokenId, absoluteFrameBase_ + frameInChunk, tokenizer));
}

std::vector<std::int64_t> StreamingNemotronMultilingualAsrManager::accumulatedTokenIds() const {
  std::unique_lock guard(lock_);
  awaitStream(guard);
  return accumulatedTokenIds_;
}

std::int64_t StreamingNemotronMultilingualAsrManager::absoluteFrameBase() const {
  std::unique_lock guard(lock_);
  awaitStream(guard);
  return absoluteFrameBase_;
}

std::int64_t StreamingNemotronMultilingualAsrManager::processedChunks() const {
  std::unique_lock guard(lock_);
  awaitStream(guard);
  return processedChunks_;
}

// Reads the buffer under the plain lock without awaiting the stream.
std::size_t StreamingNemotronMultilingualAsrManager::bufferedSampleCount() const {
  std::lock_guard guard(lock_);
  return audioBuffer_.size();
}

std::int64_t StreamingNemotronMultilingualAsrManager::audioBufferOffset() const {
  std::lock_guard guard(lock_);
  return audioBufferOffset_;
}

std::vector<TokenTiming> StreamingNemotronMultilingualAsrManager::getTokenTimings() const {
  std::unique_lock guard(lock_);
  awaitStream(guard);
  return accumulatedTokenTimings_;
}

TokenTiming StreamingNemotronMultilingualAsrManager::tokenTiming(std::int64_t tokenId, std::int64_t absoluteFrame,
                                                                 const NemotronMultilingualTokenizer* tokenizer) {
  // Each token spans exactly one encoder frame: frame n starts at n times secondsPerEncoderFrame
  // and ends one frame later.
  const double start = static_cast<double>(absoluteFrame) * table::secondsPerEncoderFrame;
  // Text is empty without a tokenizer or when the id has no raw piece; confidence is always 1.0.
  return {.token = tokenizer ? tokenizer->rawToken(tokenId).value_or("") : "",
          .tokenId = tokenId,
          .startTime = start,
          .endTime = start + table::secondsPerEncoderFrame,
          .confidence = 1.0f};
}

// A detected language tag is returned as its code in angle brackets, for example "en" gives
// "<en>". Otherwise the decoded text is returned, and an id that decodes to empty text gives
// nullopt.
std::optional<std::string> StreamingNemotronMultilingualAsrManager::tokenizerPiece(
    std::int64_t tokenId, const NemotronMultilingualTokenizer& tokenizer) {
  auto decoded = tokenizer.decode({tokenId});
  if (decoded.detectedLanguage) return "<" + *decoded.detectedLanguage + ">";
  if (!decoded.text.empty()) return std::move(decoded.text);
  return std::nullopt;
}

}  // namespace quenvox
