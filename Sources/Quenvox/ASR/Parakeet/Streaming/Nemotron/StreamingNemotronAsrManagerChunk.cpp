// The chunk pipeline of the English Nemotron recogniser: mel with carried frames, the
// cache-aware encoder, greedy decoding with the carried recurrent state, absolute timings.

#include "Platform/NeuralRuntime/MLDictionaryFeatureProvider.hpp"
#include "Quenvox/ASR/Parakeet/ParakeetShapes.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingTable.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/StreamingArrays.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/StreamingAsrUtils.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"

namespace quenvox {

namespace table = NemotronStreamingTable;
using platform::MLDictionaryFeatureProvider;
using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

// Allocates the encoder input once, as [1, melFeatures, totalMelFrames], and refills that same
// array for every chunk: config.preEncodeCache carried frames first, then this chunk's frames.
void StreamingNemotronAsrManager::prependMelCache(const MLMultiArray& chunkMel, const MLMultiArray* melCache) {
  const auto& config = loaded_.models->config;
  if (!encoderInput_) {
    encoderInput_ = MLMultiArray::make({1, config.melFeatures, config.totalMelFrames}, MLMultiArrayDataType::float32);
  }
  // 9 carried frames, then 224 of the 225 frames of a full 2240 ms chunk.
  StreamingArrays::prependMelCache(*encoderInput_, melCache, chunkMel, config.preEncodeCache);
}

// Keeps the last config.preEncodeCache frames of this chunk's mel for the next chunk and offers
// spareMelCache_ for reuse. The array offered is the one the committed state no longer holds, so a
// chunk that throws after this call leaves the committed cache as it was.
std::shared_ptr<MLMultiArray> StreamingNemotronAsrManager::extractMelCache(const MLMultiArray& chunkMel) {
  const auto& config = loaded_.models->config;
  spareMelCache_ = StreamingArrays::extractMelCache(chunkMel, config.melFeatures, config.preEncodeCache, spareMelCache_);
  return spareMelCache_;
}

// Builds the whole new state in `next` and commits it only at the end. A throw before the commit
// leaves state_, absoluteFrameBase_, processedChunks_ and the accumulated tokens unchanged.
void StreamingNemotronAsrManager::processChunk(std::span<const float> samples) {
  requireModels();
  if (!state_) throw ASRError::notInitialized();
  const StreamingNemotronModels& models = *loaded_.models;
  const NemotronStreamingConfig& config = models.config;
  const StreamState& current = *state_;

  const auto chunkMel = loaded_.melExtractor->melSpectrogram(samples);  // [1, F, chunkMelFrames + 1]
  prependMelCache(*chunkMel, current.melCache.get());
  const auto output = models.encoder->prediction(encoderInputs(encoderInput_, config, current));

  // The state after this chunk; it replaces the engine's only once every frame decoded.
  StreamState next = current;
  // An encoder cache output that is missing keeps the cache carried in; one that is present
  // replaces it.
  const auto replace = [&](std::shared_ptr<MLMultiArray>& cache, const char* name) {
    if (auto array = StreamingArrays::outputArray(*output, name)) cache = std::move(array);
  };
  replace(next.cacheChannel, table::cacheChannelOut);
  replace(next.cacheTime, table::cacheTimeOut);
  replace(next.cacheLen, table::cacheLenOut);
  const auto encoded = StreamingArrays::outputArray(*output, table::encoded);
  if (!encoded) throw ASRError::processingFailed("Encoder failed to produce output");
  if (encoded->shape().size() != 3 || encoded->shape()[0] != 1) {
    throw ASRError::processingFailed("Encoder output must be [1, D, T], got " + parakeet::listText(encoded->shape()));
  }
  // The carried frames are cut from this chunk's own mel, not from the encoder input, which still
  // starts with the older carried frames.
  next.melCache = extractMelCache(*chunkMel);

  const std::int64_t frames = encoded->shape()[2];
  const auto tokenLength = StreamingArrays::lengthArray(1);
  std::vector<std::int64_t> tokens;
  std::vector<TokenTiming> timings;
  for (std::int64_t t = 0; t < frames; ++t) {
    const auto frame = StreamingArrays::timeStep(*encoded, t, "The encoder output");
    // `emitted` counts tokens, not steps. A frame ends at its first blank or after
    // maxSymbolsPerFrame tokens, whichever comes first, so a frame that keeps answering tokens
    // cannot loop forever.
    for (std::int64_t emitted = 0; emitted < table::maxSymbolsPerFrame;) {
      // The prediction network is fed the last emitted token and the recurrent state. Both carry
      // across frames and chunks through `next`.
      const auto token = StreamingArrays::tokenArray(next.lastToken);
      std::shared_ptr<MLMultiArray> logits, hOut, cOut;
      if (models.decoderJoint) {
        const auto fused = models.decoderJoint->prediction(MLDictionaryFeatureProvider({
            {table::token, MLFeatureValue(token)},
            {table::tokenLength, MLFeatureValue(tokenLength)},
            {table::hiddenIn, MLFeatureValue(next.hState)},
            {table::cellIn, MLFeatureValue(next.cState)},
            {table::encoderStep, MLFeatureValue(frame)},
        }));
        logits = StreamingArrays::outputArray(*fused, table::logits);
        hOut = StreamingArrays::outputArray(*fused, table::hiddenOut);
        cOut = StreamingArrays::outputArray(*fused, table::cellOut);
        if (!logits || !hOut || !cOut) throw ASRError::processingFailed("Fused decoder_joint failed");
      } else {
        const auto decoded = models.decoder->prediction(MLDictionaryFeatureProvider({
            {table::token, MLFeatureValue(token)},
            {table::tokenLength, MLFeatureValue(tokenLength)},
            {table::hiddenIn, MLFeatureValue(next.hState)},
            {table::cellIn, MLFeatureValue(next.cState)},
        }));
        const auto decoderOut = StreamingArrays::outputArray(*decoded, table::decoderOut);
        hOut = StreamingArrays::outputArray(*decoded, table::hiddenOut);
        cOut = StreamingArrays::outputArray(*decoded, table::cellOut);
        if (!decoderOut || !hOut || !cOut) throw ASRError::processingFailed("Decoder failed");
        const auto joined = models.joint->prediction(MLDictionaryFeatureProvider({
            {table::encoderStep, MLFeatureValue(frame)},
            {table::decoderStep, MLFeatureValue(StreamingArrays::timeStep(*decoderOut, 0, "The decoder output"))},
        }));
        logits = StreamingArrays::outputArray(*joined, table::logits);
        if (!logits) throw ASRError::processingFailed("Joint failed");
      }
      const std::int64_t best = StreamingArrays::argmax(*logits, "The joint's logits");
      if (best == config.blankIdx) break;  // the state stays as it was before this step
      tokens.push_back(best);
      // Times are absolute: earlier chunks' frames plus t, and each lasts one frame. For example,
      // a base of 28 and t = 3 gives frame 31. Tokens emitted on the same frame share a start and
      // an end, and the confidence is fixed at 1.
      const double start = static_cast<double>(absoluteFrameBase_ + t) * table::secondsPerFrame;
      timings.push_back({models.tokenizer->piece(best).value_or(""), best, start, start + table::secondsPerFrame, 1.0f});
      next.lastToken = static_cast<std::int32_t>(best);
      next.hState = std::move(hOut);
      next.cState = std::move(cOut);
      ++emitted;
    }
  }

  // Commit the chunk.
  spareMelCache_ = current.melCache;
  // `current` aliases *state_, so after this assignment it reads the new state. That is why the
  // spare had to be taken from it first.
  state_ = std::move(next);
  // With 28 frames per chunk, the second chunk's first frame is absolute frame 28.
  absoluteFrameBase_ += frames;
  ++processedChunks_;
  std::string transcript;
  PartialTranscriptCallback partial;
  {
    // The transcript is decoded from every accumulated id, not only this chunk's, and only when
    // this chunk added tokens. The callback is copied under the lock and run after the lock is
    // released.
    std::lock_guard guard(lock_);
    accumulatedTokenIds_.insert(accumulatedTokenIds_.end(), tokens.begin(), tokens.end());
    accumulatedTokenTimings_.insert(accumulatedTokenTimings_.end(), timings.begin(), timings.end());
    if (!tokens.empty() && partialCallback_ && tokenizer_) {
      partial = partialCallback_;
      transcript = tokenizer_->decode(accumulatedTokenIds_);
    }
  }
  StreamingAsrUtils::deliver(partial, transcript, logger_);
}

}  // namespace quenvox
