#pragma once

// The small tensor steps of the multilingual Nemotron chunk decoder: carrying mel frames from
// one chunk into the next, cutting one encoder frame out of the encoder's outputs and taking
// the first time step of the prediction network's output. They are the shared streaming
// steps (StreamingArrays) under the names and geometry of this family: every source is read
// through its own strides and element type (float32, or float16 widened); any other element
// type, a wrong rank or a size that does not fit is refused with ASRError::processingFailed
// before anything is read or written. Arrays they create are new contiguous float32 arrays
// owned by the caller.

#include <cstdint>
#include <memory>
#include <span>

#include "Platform/NeuralRuntime/MLMultiArray.hpp"

namespace quenvox::NemotronMultilingualKernels {

// The encoder's "mel" input of one chunk, [1, melFeatures, totalMelFrames]: zeros, then the
// carried frames (at most preEncodeCache of them) at 0..., then the chunk's first
// totalMelFrames - preEncodeCache frames from frame preEncodeCache on. `chunkMel` is [1, F, T]
// and `melCache` (may be null) [1, F, C], with F >= melFeatures: only the first melFeatures
// bands are read. Independent of any manager, so the next chunk's input can be made while this
// one decodes.
std::shared_ptr<platform::MLMultiArray> prependMelCachePure(const platform::MLMultiArray* melCache,
                                                            const platform::MLMultiArray& chunkMel,
                                                            std::int64_t totalMelFrames, std::int64_t melFeatures,
                                                            std::int64_t preEncodeCache);
// The last min(T, preEncodeCache) frames of the first melFeatures bands of a chunk's mel
// [1, F, T] (F >= melFeatures), in order.
std::shared_ptr<platform::MLMultiArray> extractMelCachePure(const platform::MLMultiArray& chunkMel,
                                                            std::int64_t melFeatures, std::int64_t preEncodeCache);

// The root mean square of audio samples (0 for none): the loudness the chunk energy gate
// and the blank-span rescue compare with their thresholds.
float rootMeanSquare(std::span<const float> samples);

// Time step 0 of the prediction network's "decoder_out" [1, H, U], as [1, H, 1].
std::shared_ptr<platform::MLMultiArray> sliceDecoderOutput(const platform::MLMultiArray& decoderOut);

// Frame t of "encoded" [1, D, T] (features on dimension 1) into a float32 destination of D
// contiguous elements, or into a new [1, D, 1].
void fillEncoderStep(platform::MLMultiArray& destination, const platform::MLMultiArray& encoded, std::int64_t t);
std::shared_ptr<platform::MLMultiArray> extractEncoderStep(const platform::MLMultiArray& encoded, std::int64_t t);

// Frame t of "encoder_proj" [1, T, P] (frames on dimension 1) into a float32 destination of P
// contiguous elements, or into a new [1, 1, P].
void fillEncoderProjStep(platform::MLMultiArray& destination, const platform::MLMultiArray& encoderProj,
                         std::int64_t t);
std::shared_ptr<platform::MLMultiArray> extractEncoderProjStep(const platform::MLMultiArray& encoderProj,
                                                               std::int64_t t);

}  // namespace quenvox::NemotronMultilingualKernels
