/*
 * Drives the two functions of a stateful flow-LM bundle over one shared model state. The prefill
 * function writes conditioning into the per-layer key and value caches and advances a float
 * position, and the generate function produces one latent and an end-of-speech logit per call.
 * Snapshots move those caches between the model state and plain half-precision vectors, so a
 * caller can prefill once, capture, and later reset to the same point before each run. Every
 * buffer access goes through one name-based read or write that copies directly when the layout is
 * contiguous and walks four-dimensional strides otherwise.
 */
#include "Quenvox/TTS/PocketTTS/Pipeline/PocketTtsStateEngine.hpp"

#include <cmath>
#include <cstring>

#include "Platform/NeuralRuntime/Float16.hpp"
#include "Platform/NeuralRuntime/MLDictionaryFeatureProvider.hpp"
#include "Quenvox/TTS/PocketTTS/PocketTTSError.hpp"
#include "Quenvox/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "Quenvox/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"

namespace quenvox::pockettts {

namespace {

using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
namespace F = PocketTtsConstants::Features;
using Engine = PocketTtsStateEngine;

std::shared_ptr<MLMultiArray> floatArray(std::vector<std::int64_t> shape) {
  return MLMultiArray::make(std::move(shape), MLMultiArrayDataType::float32);
}

// Scalar inputs such as the position and valid length go to the model as one-element float32
// arrays.
std::shared_ptr<MLMultiArray> scalarArray(float value) {
  auto array = floatArray({1});
  static_cast<float*>(array->dataPointer())[0] = value;
  return array;
}

// Copies exactly the first 32 values into an array of the given shape; any values past 32 are
// ignored.
std::shared_ptr<MLMultiArray> exactly32(const std::vector<float>& values, std::vector<std::int64_t> shape,
                                        const char* what) {
  // Fewer than 32 values would leave the rest of the input to chance.
  if (values.size() < 32) {
    throw PocketTTSError::processingFailed(std::string("PocketTTS state engine ") + what + " holds " +
                                           std::to_string(values.size()) + " values, expected 32");
  }
  auto array = floatArray(std::move(shape));
  std::memcpy(array->dataPointer(), values.data(), 32 * sizeof(float));
  return array;
}

// Accepts only float16 buffers of the expected element count; a strided layout is accepted only
// with four dimensions, because forEachOffset walks exactly four.
void checkBuffer(const MLMultiArray& buffer, const std::string& name, std::int64_t expected) {
  if (buffer.dataType() != MLMultiArrayDataType::float16) throw Engine::StateError::unsupportedStateLayout(name);
  if (buffer.count() != expected) throw Engine::StateError::stateBufferMismatch(name, expected, buffer.count());
  if (!Engine::isContiguous(buffer.shape(), buffer.strides()) && buffer.shape().size() != 4) {
    throw Engine::StateError::unsupportedStateLayout(name);
  }
}

// Visits the element offsets of a four-dimensional buffer in row-major order.
template <class Visit>
void forEachOffset(const MLMultiArray& buffer, Visit visit) {
  // `index` is the element's row-major position in the flat snapshot vector, while the offset it
  // is paired with follows the buffer's real strides from its origin.
  const auto& shape = buffer.shape();
  const auto& strides = buffer.strides();
  const std::int64_t origin = buffer.originOffset();
  std::int64_t index = 0;
  for (std::int64_t a = 0; a < shape[0]; ++a)
    for (std::int64_t b = 0; b < shape[1]; ++b)
      for (std::int64_t c = 0; c < shape[2]; ++c)
        for (std::int64_t d = 0; d < shape[3]; ++d)
          visit(index++, origin + a * strides[0] + b * strides[1] + c * strides[2] + d * strides[3]);
}

std::string layerName(const char* prefix, std::int64_t layer) { return prefix + std::to_string(layer); }

}  // namespace

// The fallback empty string is reached only for a kind outside the three cases.
std::string PocketTtsStateEngine::StateError::localizedDescription() const {
  switch (kind_) {
    case Kind::stateBufferMismatch:
      return "PocketTTS state buffer " + name_ + " holds " + std::to_string(actual_) + " elements, expected " +
             std::to_string(expected_);
    case Kind::unsupportedStateLayout: return "PocketTTS state buffer " + name_ + " is not a half-precision buffer";
    case Kind::missingOutput: return "PocketTTS state model output " + name_ + " is missing";
  }
  return {};
}

PocketTtsStateEngine::PocketTtsStateEngine(PocketTtsStateModels models, std::int64_t layers,
                                           std::shared_ptr<platform::MLState> state)
    : models_(std::move(models)), state_(std::move(state)), layers_(layers) {
  // Without an injected state the engine makes its own from the generate function, and both
  // prefill and generate then run against this one state.
  if (!state_) state_ = models_.generate->makeState();
}

// Row-major contiguity: strides must be 1 on the last axis and each earlier stride the product of
// the later sizes, so shape {1,2,3,4} needs strides {24,12,4,1}. Mismatched ranks count as not
// contiguous.
bool PocketTtsStateEngine::isContiguous(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& strides) {
  if (shape.size() != strides.size()) return false;
  std::int64_t expected = 1;
  for (std::size_t i = shape.size(); i-- > 0;) {
    if (strides[i] != expected) return false;
    expected *= shape[i];
  }
  return true;
}

void PocketTtsStateEngine::writeStateBuffer(const std::vector<std::uint16_t>& values, const std::string& name) {
  const auto buffer = state_->multiArray(name);
  // The check runs before any write, so a wrong-sized or wrong-type snapshot leaves this buffer
  // untouched.
  checkBuffer(*buffer, name, static_cast<std::int64_t>(values.size()));
  auto* memory = static_cast<std::uint16_t*>(buffer->dataPointer());
  if (isContiguous(buffer->shape(), buffer->strides())) {
    std::memcpy(memory, values.data(), values.size() * sizeof(std::uint16_t));
    return;
  }
  // Strided path: the flat vector is scattered into the buffer's strided offsets in row-major
  // order.
  forEachOffset(*buffer, [&](std::int64_t index, std::int64_t offset) { memory[offset] = values[static_cast<std::size_t>(index)]; });
}

std::vector<std::uint16_t> PocketTtsStateEngine::readStateBuffer(const std::string& name) const {
  const auto buffer = state_->multiArray(name);
  if (buffer->dataType() != MLMultiArrayDataType::float16) throw StateError::unsupportedStateLayout(name);
  // Passing the buffer's own count makes this call check only type and layout, not size.
  checkBuffer(*buffer, name, buffer->count());
  std::vector<std::uint16_t> values(static_cast<std::size_t>(buffer->count()));
  const auto* memory = static_cast<const std::uint16_t*>(buffer->dataPointer());
  if (isContiguous(buffer->shape(), buffer->strides())) {
    std::memcpy(values.data(), memory, values.size() * sizeof(std::uint16_t));
    return values;
  }
  forEachOffset(*buffer, [&](std::int64_t index, std::int64_t offset) { values[static_cast<std::size_t>(index)] = memory[offset]; });
  return values;
}

// Writes k_cache and v_cache for every layer in order, then restores the position, so the next
// prefill or generate continues exactly where the snapshot was taken.
void PocketTtsStateEngine::reset(const Fp16Snapshot& snapshot) {
  for (std::int64_t i = 0; i < layers_; ++i) {
    const auto index = static_cast<std::size_t>(i);
    // A snapshot of fewer layers has nothing to write into the rest.
    if (index >= snapshot.kBuffers.size()) throw StateError::stateBufferMismatch(layerName("k_cache", i), bufferElements, 0);
    if (index >= snapshot.vBuffers.size()) throw StateError::stateBufferMismatch(layerName("v_cache", i), bufferElements, 0);
    writeStateBuffer(snapshot.kBuffers[index], layerName("k_cache", i));
    writeStateBuffer(snapshot.vBuffers[index], layerName("v_cache", i));
  }
  position_ = snapshot.position;
}

// Clears every layer's caches to zero bits and restarts at position 0, giving a state with no
// conditioning.
void PocketTtsStateEngine::resetToZero() {
  const std::vector<std::uint16_t> zeros(static_cast<std::size_t>(bufferElements), 0);
  for (std::int64_t i = 0; i < layers_; ++i) {
    writeStateBuffer(zeros, layerName("k_cache", i));
    writeStateBuffer(zeros, layerName("v_cache", i));
  }
  position_ = 0;
}

// Reads every layer's key and value buffers together with the current position; passing the result
// to reset returns the state to this point.
PocketTtsStateEngine::Fp16Snapshot PocketTtsStateEngine::captureSnapshot() const {
  Fp16Snapshot snapshot;
  for (std::int64_t i = 0; i < layers_; ++i) {
    snapshot.kBuffers.push_back(readStateBuffer(layerName("k_cache", i)));
    snapshot.vBuffers.push_back(readStateBuffer(layerName("v_cache", i)));
  }
  snapshot.position = position_;
  return snapshot;
}

void PocketTtsStateEngine::prefill(const std::vector<float>& flatConditioning, std::int64_t tokenCount) {
  // A token count below one is a no-op and leaves the position unchanged.
  if (tokenCount < 1) return;
  if (!std::isfinite(position_)) throw PocketTTSError::processingFailed("PocketTTS state engine position is not finite");
  // Checks that the whole token count still fits after the current position before any window
  // runs.
  PocketTtsSynthesizer::validateKVCacheCapacity(static_cast<std::int64_t>(position_), tokenCount);
  constexpr std::int64_t window = PocketTtsConstants::condPrefillMaxTokens;
  constexpr std::int64_t dim = PocketTtsConstants::embeddingDim;
  const auto available = static_cast<std::int64_t>(flatConditioning.size());
  // Conditioning goes in windows of at most condPrefillMaxTokens tokens. Say the window is 128 and
  // tokenCount is 300: the passes carry 128, 128 and 44 valid tokens.
  for (std::int64_t start = 0; start < tokenCount; start += window) {
    const std::int64_t count = std::min(tokenCount - start, window);
    // Each pass sends a full window-sized array, and validLen tells the model how many leading
    // rows are real.
    auto conditioning = floatArray({1, window, dim});
    // Copies only rows that flatConditioning actually holds; with too few floats the copy shrinks,
    // and past the end nothing is copied.
    const std::int64_t copied = std::max<std::int64_t>(0, std::min(count * dim, available - start * dim));
    if (copied > 0) {
      std::memcpy(conditioning->dataPointer(), flatConditioning.data() + start * dim,
                  static_cast<std::size_t>(copied) * sizeof(float));
    }
    std::map<std::string, MLFeatureValue> inputs;
    inputs.emplace(std::string(F::conditioning), MLFeatureValue(conditioning));
    inputs.emplace(std::string(F::validLen), MLFeatureValue(scalarArray(static_cast<float>(count))));
    inputs.emplace(std::string(F::position), MLFeatureValue(scalarArray(position_)));
    const auto outputs = models_.prefill->prediction(platform::MLDictionaryFeatureProvider(std::move(inputs)), *state_);
    const auto next = outputs->featureValue(std::string(F::newPosition));
    const auto array = next ? next->multiArrayValue() : nullptr;
    // Uses the model's reported new position when it returns one; otherwise the position advances
    // by the tokens just sent.
    position_ = array && array->count() > 0 ? static_cast<float>(array->value(0)) : position_ + static_cast<float>(count);
  }
}

PocketTtsStateEngine::Frame PocketTtsStateEngine::generateFrame(const std::vector<float>& sequence,
                                                                const std::vector<float>& noise) {
  // A non-finite position cannot be converted to a cache index, so it is rejected before the
  // capacity check.
  if (!std::isfinite(position_)) throw PocketTTSError::processingFailed("PocketTTS state engine position is not finite");
  PocketTtsSynthesizer::validateKVCacheCapacity(static_cast<std::int64_t>(position_), 1);
  std::map<std::string, MLFeatureValue> inputs;
  inputs.emplace(std::string(F::sequence), MLFeatureValue(exactly32(sequence, {1, 1, 32}, "sequence")));
  inputs.emplace(std::string(F::latentInit), MLFeatureValue(exactly32(noise, {1, 32}, "noise")));
  inputs.emplace(std::string(F::position), MLFeatureValue(scalarArray(position_)));
  const auto outputs = models_.generate->prediction(platform::MLDictionaryFeatureProvider(std::move(inputs)), *state_);
  const auto latentValue = outputs->featureValue(std::string(F::latentFinal));
  const auto latent = latentValue ? latentValue->multiArrayValue() : nullptr;
  if (!latent) throw StateError::missingOutput(std::string(F::latentFinal));
  const auto eosValue = outputs->featureValue(std::string(F::isEos));
  const auto eos = eosValue ? eosValue->multiArrayValue() : nullptr;
  if (!eos || eos->count() < 1) throw StateError::missingOutput(std::string(F::isEos));
  // The latent is read to latentDim floats, and the end-of-speech value is the first element of
  // the isEos output.
  Frame frame{PocketTtsSynthesizer::readFloatArray(*latent, PocketTtsConstants::latentDim),
              static_cast<float>(eos->value(0))};
  // The position advances only after both outputs were found, so a missing output leaves it where
  // it was.
  position_ += 1;
  return frame;
}

// Turns a float voice cache into fp16 buffers after three checks: the layer count must match the
// model, seqLen must lie in [0, kvCacheMaxLen], and each layer must hold exactly 2 × seqLen ×
// cacheRow floats.
PocketTtsStateEngine::Fp16Snapshot PocketTtsStateEngine::fp16Snapshot(const PocketTtsVoiceCacheSnapshot& snapshot,
                                                                      std::int64_t layers) {
  const auto count = static_cast<std::int64_t>(snapshot.layers.size());
  if (count != layers) {
    throw PocketTTSError::processingFailed("voice snapshot layer count " + std::to_string(count) +
                                           " != model layer count " + std::to_string(layers));
  }
  const std::int64_t seqLen = snapshot.cacheSeqLen;
  if (seqLen > PocketTtsConstants::kvCacheMaxLen || seqLen < 0) {
    throw PocketTTSError::processingFailed("voice snapshot seqLen " + std::to_string(seqLen) + " exceeds capacity " +
                                           std::to_string(PocketTtsConstants::kvCacheMaxLen));
  }
  // Each layer's cache stores all keys first and then all values, each half being seqLen ×
  // cacheRow floats.
  const std::int64_t half = seqLen * PocketTtsConstants::cacheRow;
  for (std::int64_t i = 0; i < count; ++i) {
    const auto floats = static_cast<std::int64_t>(snapshot.layers[static_cast<std::size_t>(i)].cache.size());
    if (floats != 2 * half) {
      throw PocketTTSError::processingFailed("voice snapshot layer " + std::to_string(i) + " has " +
                                             std::to_string(floats) + " floats, expected " + std::to_string(2 * half));
    }
  }
  Fp16Snapshot result;
  for (const auto& layer : snapshot.layers) {
    // Buffers start as zero bits at full size, so only the first `half` elements carry voice data.
    std::vector<std::uint16_t> keys(static_cast<std::size_t>(bufferElements), 0);
    std::vector<std::uint16_t> values(static_cast<std::size_t>(bufferElements), 0);
    platform::Float16::fromFloats(layer.cache.data(), keys.data(), static_cast<std::size_t>(half));
    platform::Float16::fromFloats(layer.cache.data() + half, values.data(), static_cast<std::size_t>(half));
    result.kBuffers.push_back(std::move(keys));
    result.vBuffers.push_back(std::move(values));
  }
  // The snapshot position is the first layer's offset, or 0 when there are no layers.
  result.position = snapshot.layers.empty() ? 0 : static_cast<float>(snapshot.layers.front().offset);
  return result;
}

}  // namespace quenvox::pockettts
