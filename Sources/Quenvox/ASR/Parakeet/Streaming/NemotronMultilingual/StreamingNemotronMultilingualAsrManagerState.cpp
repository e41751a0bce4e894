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

void StreamingNemotronMultilingualAsrManager::resetStates() {
  NemotronMultilingualStreamingConfig config;
  std::shared_ptr<platform::MLModel> encoder;
  {
    std::lock_guard guard(lock_);
    config = config_;
    encoder = models_.model(Role::encoder);
  }
  const bool stateful = encoder && !encoder->modelDescription().stateDescriptionsByName.empty();
  // Everything is made outside the lock and stored in one step, so no other thread sees half
  // a reset. A failure stores what was made before it, in this order (caches, encoder state,
  // hidden, cell), and is thrown after.
  auto caches = EncoderCacheManager::createInitialCaches({config.cacheChannelShape, config.cacheTimeShape, {1}});
  caches.len->setValue(0, 1);  // the cache length starts at 1, not 0
  std::shared_ptr<platform::MLState> encoderState;
  std::shared_ptr<MLMultiArray> hidden, cell;
  std::exception_ptr failure;
  try {
    if (stateful) encoderState = encoder->makeState();
    const std::vector<std::int64_t> decoderState{config.decoderLayers, 1, config.decoderHidden};
    hidden = EncoderCacheManager::createZeroArray(decoderState, MLMultiArrayDataType::float32);
    cell = EncoderCacheManager::createZeroArray(decoderState, MLMultiArrayDataType::float32);
  } catch (...) {
    failure = std::current_exception();
  }
  {
    std::lock_guard guard(lock_);
    state_.cacheChannel = std::move(caches.channel);
    state_.cacheTime = std::move(caches.time);
    state_.cacheLen = std::move(caches.len);
    if (!stateful || encoderState) {
      state_.encoderState = std::move(encoderState);  // none for a stateless encoder
      state_.melCache.reset();
      state_.prefetchedEncoded.reset();
      state_.prefetchedEncoderProj.reset();
    }
    if (hidden) state_.hState = std::move(hidden);
    if (cell) {
      state_.cState = std::move(cell);
      state_.lastToken = static_cast<std::int32_t>(config.blankIdx);
      rescue_ = {};
    }
  }
  if (failure) std::rethrow_exception(failure);
}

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

void StreamingNemotronMultilingualAsrManager::appendTokenTiming(std::int64_t tokenId, std::int64_t frameInChunk,
                                                                const NemotronMultilingualTokenizer* tokenizer) {
  std::lock_guard guard(lock_);
  recordTokenTiming(tokenId, frameInChunk, tokenizer);
}

void StreamingNemotronMultilingualAsrManager::recordTokenTiming(std::int64_t tokenId, std::int64_t frameInChunk,
                                                                const NemotronMultilingualTokenizer* tokenizer) {
  if (vocabularyBias_) vocabularyBias_->observe(tokenId);  // language tags included
  if (config_.langTagTokenIds.contains(tokenId)) return;   // tags are not timed
  accumulatedTokenTimings_.push_back(tokenTiming(tokenId, absoluteFrameBase_ + frameInChunk, tokenizer));
}

std::vector<std::int64_t> StreamingNemotronMultilingualAsrManager::accumulatedTokenIds() const {
  std::lock_guard guard(lock_);
  return accumulatedTokenIds_;
}

std::int64_t StreamingNemotronMultilingualAsrManager::absoluteFrameBase() const {
  std::lock_guard guard(lock_);
  return absoluteFrameBase_;
}

std::int64_t StreamingNemotronMultilingualAsrManager::processedChunks() const {
  std::lock_guard guard(lock_);
  return processedChunks_;
}

std::size_t StreamingNemotronMultilingualAsrManager::bufferedSampleCount() const {
  std::lock_guard guard(lock_);
  return audioBuffer_.size();
}

std::int64_t StreamingNemotronMultilingualAsrManager::audioBufferOffset() const {
  std::lock_guard guard(lock_);
  return audioBufferOffset_;
}

std::vector<TokenTiming> StreamingNemotronMultilingualAsrManager::getTokenTimings() const {
  std::lock_guard guard(lock_);
  return accumulatedTokenTimings_;
}

TokenTiming StreamingNemotronMultilingualAsrManager::tokenTiming(std::int64_t tokenId, std::int64_t absoluteFrame,
                                                                 const NemotronMultilingualTokenizer* tokenizer) {
  const double start = static_cast<double>(absoluteFrame) * table::secondsPerEncoderFrame;
  return {.token = tokenizer ? tokenizer->rawToken(tokenId).value_or("") : "",
          .tokenId = tokenId,
          .startTime = start,
          .endTime = start + table::secondsPerEncoderFrame,
          .confidence = 1.0f};
}

std::optional<std::string> StreamingNemotronMultilingualAsrManager::tokenizerPiece(
    std::int64_t tokenId, const NemotronMultilingualTokenizer& tokenizer) {
  auto decoded = tokenizer.decode({tokenId});
  if (decoded.detectedLanguage) return "<" + *decoded.detectedLanguage + ">";
  if (!decoded.text.empty()) return std::move(decoded.text);
  return std::nullopt;
}

}  // namespace quenvox
