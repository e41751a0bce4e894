// The flow language model's key/value cache outside the models: creation (empty or from a
// preset voice), deep clones, the position counter and capacity, the cache inputs and
// outputs of the three cache-carrying models, voice and text prefill, and one flow-LM step.
// Caches travel by reference between calls; only clones copy bytes.

#include <cmath>
#include <cstring>
#include <limits>

#include "Platform/NeuralRuntime/MLDictionaryFeatureProvider.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/TTS/PocketTTS/PocketTTSError.hpp"
#include "Quenvox/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "Quenvox/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"

namespace quenvox::pockettts {

namespace {

using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using Array = PocketTtsSynthesizer::Array;
constexpr std::int64_t capacity = PocketTtsConstants::kvCacheMaxLen;
// Used as the number of floats that one cache position takes in either the key half or the value
// half.
constexpr std::int64_t row = PocketTtsConstants::cacheRow;

// Built once on first use as a function-local static and shared by every call afterwards.
const AppLogger& cacheLogger() {
  static const AppLogger logger("PocketTtsSynthesizer");
  return logger;
}

Array makeFloats(std::vector<std::int64_t> shape) { return MLMultiArray::make(std::move(shape), MLMultiArrayDataType::float32); }

float* floatsOf(const Array& array) { return static_cast<float*>(array->dataPointer()); }

// A one-element float array. It holds position counters and also the validLen input of the batched
// prefill.
Array positionArray(double value) {
  auto array = makeFloats({1});
  floatsOf(array)[0] = static_cast<float>(value);
  return array;
}

// The split layout holds one half per array as [1, capacity, heads, headDim]. The joined layout
// adds a leading 2, with keys in slice 0 and values in slice 1.
std::vector<std::int64_t> cacheShape(bool splitKV) {
  if (splitKV) return {1, capacity, PocketTtsConstants::cacheHeads, PocketTtsConstants::cacheHeadDim};
  return {2, 1, capacity, PocketTtsConstants::cacheHeads, PocketTtsConstants::cacheHeadDim};
}

// Copies exactly as many floats as the new shape holds, starting at `offset`. For example, shape
// [1,1,dim] at offset 3*dim takes the fourth row. Floats after that span are ignored, and a source
// that ends early throws.
Array floatArrayFrom(const std::vector<float>& values, std::int64_t offset, std::vector<std::int64_t> shape,
                     const char* what) {
  auto array = makeFloats(std::move(shape));
  const std::int64_t count = array->count();
  if (offset < 0 || static_cast<std::int64_t>(values.size()) < offset + count) {
    throw PocketTTSError::processingFailed(std::string("PocketTTS ") + what + " needs " + std::to_string(count) +
                                           " floats from offset " + std::to_string(offset) + ", got " +
                                           std::to_string(values.size()));
  }
  std::memcpy(array->dataPointer(), values.data() + offset, static_cast<std::size_t>(count) * sizeof(float));
  return array;
}

// A missing feature and a feature that is not an array both raise the same error, `message`.
Array requiredOutput(const platform::MLFeatureProvider& outputs, const std::string& name, const std::string& message) {
  const auto value = outputs.featureValue(name);
  auto array = value ? value->multiArrayValue() : nullptr;
  if (!array) throw PocketTTSError::processingFailed(message);
  return array;
}

// The layer count comes from the number of cache keys. Input names always follow the numbered
// "cache"/"k_cache" pattern from 0, whatever the key names are.
PocketTtsSynthesizer::Inputs conditioningInputs(const PocketTtsSynthesizer::KVCacheState& state,
                                                const PocketTtsLayerKeys& keys) {
  PocketTtsSynthesizer::Inputs inputs;
  PocketTtsSynthesizer::addCacheInputs(inputs, state, static_cast<std::int64_t>(keys.cacheKeys.size()));
  return inputs;
}

std::shared_ptr<platform::MLFeatureProvider> predict(const platform::MLModel& model, PocketTtsSynthesizer::Inputs inputs) {
  return model.prediction(platform::MLDictionaryFeatureProvider(std::move(inputs)));
}

// Feeds one conditioning token through the single-step model, then replaces the state's arrays
// with its outputs. The model's position output carries the counter forward.
void runCondStep(const std::vector<float>& source, std::int64_t offset, PocketTtsSynthesizer::KVCacheState& state,
                 const platform::MLModel& model, const PocketTtsLayerKeys& keys) {
  auto token = PocketTtsSynthesizer::createConditioningToken(source, offset, PocketTtsConstants::embeddingDim);
  // Checked before predicting, so a full cache throws before any model call or state change.
  PocketTtsSynthesizer::validateKVCacheCapacity(PocketTtsSynthesizer::kvCachePosition(state), 1);
  auto inputs = conditioningInputs(state, keys);
  inputs.insert_or_assign(std::string(PocketTtsConstants::Features::conditioning), MLFeatureValue(token));
  const auto outputs = predict(model, std::move(inputs));
  PocketTtsSynthesizer::extractCacheOutputs(*outputs, state, keys, "cond_step");
}

}  // namespace

// Every layer starts with position 0. The cache array contents are whatever MLMultiArray::make
// provides.
PocketTtsSynthesizer::KVCacheState PocketTtsSynthesizer::emptyKVCacheState(std::int64_t layers, bool splitKV) {
  KVCacheState state;
  // The presence of vCaches is what marks the split layout for addCacheInputs and
  // extractCacheOutputs.
  if (splitKV) state.vCaches.emplace();
  for (std::int64_t i = 0; i < layers; ++i) {
    state.caches.push_back(makeFloats(cacheShape(splitKV)));
    if (splitKV) state.vCaches->push_back(makeFloats(cacheShape(true)));
    state.positions.push_back(positionArray(0));
  }
  return state;
}

// Each snapshot layer stores its keys and then its values as flat rows, seqLen*row floats each.
// For example, seqLen 100 means half = 100*row and a layer must hold 200*row floats. All checks
// run before any array is allocated.
PocketTtsSynthesizer::KVCacheState PocketTtsSynthesizer::kvCacheStateFromSnapshot(
    const PocketTtsVoiceCacheSnapshot& snapshot, std::int64_t layers, bool splitKV) {
  const auto count = static_cast<std::int64_t>(snapshot.layers.size());
  if (count != layers) {
    throw PocketTTSError::processingFailed("voice snapshot layer count " + std::to_string(count) +
                                           " != model layer count " + std::to_string(layers));
  }
  const std::int64_t seqLen = snapshot.cacheSeqLen;
  // A negative or over-capacity length is refused here, which also keeps the byte counts below
  // non-negative.
  if (seqLen > capacity || seqLen < 0) {
    throw PocketTTSError::processingFailed("voice snapshot seqLen " + std::to_string(seqLen) +
                                           " exceeds model capacity " + std::to_string(capacity));
  }
  const std::int64_t half = seqLen * row;
  for (std::int64_t i = 0; i < layers; ++i) {
    const auto floats = static_cast<std::int64_t>(snapshot.layers[static_cast<std::size_t>(i)].cache.size());
    if (floats != 2 * half) {
      throw PocketTTSError::processingFailed("voice snapshot layer " + std::to_string(i) + " has " +
                                             std::to_string(floats) + " floats, expected " + std::to_string(2 * half));
    }
  }
  KVCacheState state = emptyKVCacheState(layers, splitKV);
  const auto bytes = static_cast<std::size_t>(half) * sizeof(float);
  for (std::size_t i = 0; i < snapshot.layers.size(); ++i) {
    const auto& layer = snapshot.layers[i];
    // With seqLen 0, both copies are skipped, but the position is still set from the snapshot.
    if (bytes > 0) {
      std::memcpy(floatsOf(state.caches[i]), layer.cache.data(), bytes);
      // In the joined layout, values start capacity*row floats into the same array, at slice 1 of
      // the leading 2. Only the first seqLen rows of either half are written.
      float* values = splitKV ? floatsOf((*state.vCaches)[i]) : floatsOf(state.caches[i]) + capacity * row;
      std::memcpy(values, layer.cache.data() + half, bytes);
    }
    // The counter comes from the layer's own offset, not from seqLen. kvCachePosition later
    // requires all layers to agree.
    floatsOf(state.positions[i])[0] = static_cast<float>(layer.offset);
  }
  return state;
}

// Keeps each array's shape and data type. Contiguous arrays with origin offset 0 are copied as one
// block, and any other array is copied element by element through copyElements. Position counters
// are cloned too, so advancing the clone leaves the source unchanged.
PocketTtsSynthesizer::KVCacheState PocketTtsSynthesizer::cloneKVCacheState(const KVCacheState& state) {
  const auto clone = [](const Array& source) {
    auto copy = MLMultiArray::make(source->shape(), source->dataType());
    if (source->isContiguous() && source->originOffset() == 0) {
      std::memcpy(copy->dataPointer(), source->dataPointer(),
                  static_cast<std::size_t>(source->count()) * platform::elementSize(source->dataType()));
    } else {
      MLMultiArray::copyElements(*source, *copy);
    }
    return copy;
  };
  KVCacheState copy;
  for (const auto& cache : state.caches) copy.caches.push_back(clone(cache));
  if (state.vCaches) {
    copy.vCaches.emplace();
    for (const auto& cache : *state.vCaches) copy.vCaches->push_back(clone(cache));
  }
  for (const auto& position : state.positions) copy.positions.push_back(clone(position));
  return copy;
}

// Every layer must report the same counter; the first mismatch throws. An empty positions list
// throws, so the dereference below always has a value.
std::int64_t PocketTtsSynthesizer::kvCachePosition(const KVCacheState& state) {
  if (state.positions.empty()) throw PocketTTSError::processingFailed("PocketTTS KV cache state has no position counters");
  std::optional<std::int64_t> common;
  for (const auto& position : state.positions) {
    const double value = position->value(0);
    // A position outside the cache's reach cannot be an integer count of rows.
    if (!std::isfinite(value) || std::abs(value) > 1e15) {
      throw PocketTTSError::processingFailed("PocketTTS KV cache position is not a finite count");
    }
    // The value is rounded to float, as positionArray stores it, and then truncated toward zero.
    // For example, 12.7 becomes 12 and -0.5 becomes 0.
    const auto truncated = static_cast<std::int64_t>(static_cast<float>(value));
    if (common && *common != truncated) {
      throw PocketTTSError::processingFailed("PocketTTS KV cache layer positions are inconsistent");
    }
    common = truncated;
  }
  return *common;
}

// Passes only when the current position is within [0, capacity], the request is non-negative and
// it fits in what is left. At position capacity-1 one more position fits, and at capacity none
// does. Comparing by subtraction keeps large requests from overflowing a sum.
void PocketTtsSynthesizer::validateKVCacheCapacity(std::int64_t currentPosition, std::int64_t additionalPositions) {
  if (currentPosition >= 0 && currentPosition <= capacity && additionalPositions >= 0 &&
      capacity - currentPosition >= additionalPositions) {
    return;
  }
  throw PocketTTSError::processingFailed("PocketTTS KV cache capacity exceeded: position " +
                                         std::to_string(currentPosition) + ", requested " +
                                         std::to_string(additionalPositions) + " additional position(s), capacity " +
                                         std::to_string(capacity));
}

// One [1,1,dim] token taken from `values` starting at `offset`.
Array PocketTtsSynthesizer::createConditioningToken(const std::vector<float>& values, std::int64_t offset,
                                                    std::int64_t dim) {
  return floatArrayFrom(values, offset, {1, 1, dim}, "conditioning token");
}

// Input names are fixed patterns by layer index: k_cache/v_cache for the split layout or cache for
// the joined layout, plus a position for each. The state may hold more layers than `layers`; the
// extra ones are not passed.
void PocketTtsSynthesizer::addCacheInputs(Inputs& inputs, const KVCacheState& state, std::int64_t layers) {
  const auto have = static_cast<std::int64_t>(state.caches.size());
  if (have < layers || static_cast<std::int64_t>(state.positions.size()) < layers ||
      (state.vCaches && static_cast<std::int64_t>(state.vCaches->size()) < layers)) {
    throw PocketTTSError::processingFailed("PocketTTS KV cache state holds " + std::to_string(have) +
                                           " layers, the model needs " + std::to_string(layers));
  }
  for (std::int64_t i = 0; i < layers; ++i) {
    const auto index = static_cast<std::size_t>(i);
    const std::string layer = std::to_string(i);
    if (state.vCaches) {
      inputs.insert_or_assign("k_cache" + layer, MLFeatureValue(state.caches[index]));
      inputs.insert_or_assign("v_cache" + layer, MLFeatureValue((*state.vCaches)[index]));
    } else {
      inputs.insert_or_assign("cache" + layer, MLFeatureValue(state.caches[index]));
    }
    inputs.insert_or_assign("position" + layer, MLFeatureValue(state.positions[index]));
  }
}

// Output names come from `layerKeys`, unlike the fixed input names. Each state array is replaced
// by the model's output array, so the state then refers to the latest outputs.
void PocketTtsSynthesizer::extractCacheOutputs(const platform::MLFeatureProvider& outputs, KVCacheState& state,
                                               const PocketTtsLayerKeys& layerKeys, const std::string& modelLabel) {
  const std::size_t layers = layerKeys.cacheKeys.size();
  // Mismatched key lists throw before the state is touched.
  if (layerKeys.positionKeys.size() != layers || (layerKeys.vCacheKeys && layerKeys.vCacheKeys->size() != layers)) {
    throw PocketTTSError::processingFailed("PocketTTS " + modelLabel + " layer keys do not name one output per layer");
  }
  // Growing the vectors makes room for a model with more layers than the state held. The new slots
  // are filled in the loop below.
  if (state.caches.size() < layers) state.caches.resize(layers);
  if (state.positions.size() < layers) state.positions.resize(layers);
  if (state.vCaches && state.vCaches->size() < layers) state.vCaches->resize(layers);
  for (std::size_t j = 0; j < layers; ++j) {
    const auto& cacheName = layerKeys.cacheKeys[j];
    const auto& positionName = layerKeys.positionKeys[j];
    // A missing output throws partway through, after earlier layers already hold their new arrays.
    auto cache = requiredOutput(outputs, cacheName, "Missing " + modelLabel + " cache output: " + cacheName);
    auto position = requiredOutput(outputs, positionName, "Missing " + modelLabel + " position output: " + positionName);
    state.caches[j] = std::move(cache);
    state.positions[j] = std::move(position);
    if (layerKeys.vCacheKeys) {
      const auto& valueName = (*layerKeys.vCacheKeys)[j];
      auto values = requiredOutput(outputs, valueName, "Missing " + modelLabel + " v-cache output: " + valueName);
      // A named v-cache output must exist, but it is stored only when the state has the split
      // layout. A joined-layout state drops it.
      if (state.vCaches) (*state.vCaches)[j] = std::move(values);
    }
  }
}

// The capacity check covers all tokens at once. Tokens then go in windows of condPrefillMaxTokens,
// each call getting a full [1, window, dim] buffer plus validLen = rows. For example, window+5
// tokens make two calls, with validLen window and then 5.
void PocketTtsSynthesizer::runCondPrefill(const std::vector<float>& flatConditioning, std::int64_t tokenCount,
                                          KVCacheState& state, const platform::MLModel& model,
                                          const PocketTtsLayerKeys& layerKeys) {
  // A zero or negative count returns at once, without even the capacity check.
  if (tokenCount < 1) return;
  validateKVCacheCapacity(kvCachePosition(state), tokenCount);
  constexpr std::int64_t window = PocketTtsConstants::condPrefillMaxTokens;
  constexpr std::int64_t dim = PocketTtsConstants::embeddingDim;
  const auto available = static_cast<std::int64_t>(flatConditioning.size());
  for (std::int64_t start = 0; start < tokenCount; start += window) {
    const std::int64_t rows = std::min(window, tokenCount - start);
    // Rows past `rows` in a short last window are not written. validLen tells the model how many
    // rows count.
    auto conditioning = makeFloats({1, window, dim});
    const std::int64_t from = start * dim;
    // Never reads past the end of flatConditioning. A short source copies only what it has, and a
    // source already exhausted copies nothing.
    const std::int64_t count = std::max<std::int64_t>(0, std::min(rows * dim, available - from));
    if (count > 0) {
      std::memcpy(conditioning->dataPointer(), flatConditioning.data() + from, static_cast<std::size_t>(count) * sizeof(float));
    }
    auto inputs = conditioningInputs(state, layerKeys);
    inputs.insert_or_assign(std::string(PocketTtsConstants::Features::conditioning), MLFeatureValue(conditioning));
    inputs.insert_or_assign(std::string(PocketTtsConstants::Features::validLen),
                            MLFeatureValue(positionArray(static_cast<double>(rows))));
    const auto outputs = predict(model, std::move(inputs));
    extractCacheOutputs(*outputs, state, layerKeys, "cond_prefill");
  }
}

void PocketTtsSynthesizer::prefillText(const std::vector<std::vector<float>>& textEmbeddings, KVCacheState& state,
                                       const platform::MLModel& model, const PocketTtsLayerKeys& layerKeys,
                                       const platform::MLModel* prefillModel,
                                       const std::optional<PocketTtsLayerKeys>& prefillLayerKeys, bool useFastPrefill) {
  if (textEmbeddings.empty()) return;
  // The same three conditions that prefillKVCache uses to choose batching.
  if (useFastPrefill && prefillLayerKeys.has_value() && prefillModel != nullptr) {
    std::vector<float> flat;
    flat.reserve(textEmbeddings.size() * static_cast<std::size_t>(PocketTtsConstants::embeddingDim));
    for (const auto& embedding : textEmbeddings) flat.insert(flat.end(), embedding.begin(), embedding.end());
    // The embeddings are joined row after row into one buffer, so each must hold exactly dim
    // floats for the rows to line up.
    runCondPrefill(flat, static_cast<std::int64_t>(textEmbeddings.size()), state, *prefillModel, *prefillLayerKeys);
  } else {
    // Each embedding is a separate single-step call at offset 0, which needs at least dim floats
    // in it.
    for (const auto& embedding : textEmbeddings) runCondStep(embedding, 0, state, model, layerKeys);
  }
}

// The voice goes in first, then the text. A snapshot restores the voice without running any model.
// The layer count and split layout follow the main model's keys.
PocketTtsSynthesizer::KVCacheState PocketTtsSynthesizer::prefillKVCache(
    const PocketTtsVoiceData& voiceData, const std::vector<std::vector<float>>& textEmbeddings,
    const std::optional<std::vector<float>>& bosBeforeVoice, const platform::MLModel& model,
    const PocketTtsLayerKeys& layerKeys, const platform::MLModel* prefillModel,
    const std::optional<PocketTtsLayerKeys>& prefillLayerKeys, bool useFastPrefill) {
  constexpr std::int64_t dim = PocketTtsConstants::embeddingDim;
  const auto layers = static_cast<std::int64_t>(layerKeys.cacheKeys.size());
  const bool splitKV = layerKeys.vCacheKeys.has_value();
  const bool batched = useFastPrefill && prefillLayerKeys.has_value() && prefillModel != nullptr;
  KVCacheState state;
  if (voiceData.cacheSnapshot) {
    state = kvCacheStateFromSnapshot(*voiceData.cacheSnapshot, layers, splitKV);
  } else {
    state = emptyKVCacheState(layers, splitKV);
    // A prompt length below 1 skips voice prefill, leaving the cache empty before the text.
    const std::int64_t frames = voiceData.promptLength;
    if (frames >= 1) {
      if (!bosBeforeVoice) {
        throw PocketTTSError::processingFailed(
            "PocketTTS v1 cloned-voice prefill requires bos_before_voice constant. Re-download the language pack to "
            "get constants_bin/bos_before_voice.bin (added in the Quenvox #592 fix).");
      }
      if (static_cast<std::int64_t>(bosBeforeVoice->size()) != dim) {
        throw PocketTTSError::processingFailed("bos_before_voice has " + std::to_string(bosBeforeVoice->size()) +
                                               " floats, expected " + std::to_string(dim));
      }
      // The caller's prompt length must be backed by its rows.
      if (frames > PocketTtsConstants::kvCacheMaxLen ||
          static_cast<std::int64_t>(voiceData.audioPrompt.size()) < frames * dim) {
        throw PocketTTSError::processingFailed("PocketTTS voice prompt holds " +
                                               std::to_string(voiceData.audioPrompt.size()) + " floats, expected " +
                                               std::to_string(frames) + " rows of " + std::to_string(dim));
      }
      // The batched path sends the BOS row followed by `frames` prompt rows as frames+1 tokens.
      // For example, 3 frames means 4*dim floats.
      if (batched) {
        std::vector<float> flat(*bosBeforeVoice);
        flat.insert(flat.end(), voiceData.audioPrompt.begin(),
                    voiceData.audioPrompt.begin() + static_cast<std::ptrdiff_t>(frames * dim));
        runCondPrefill(flat, frames + 1, state, *prefillModel, *prefillLayerKeys);
      } else {
        // The step-by-step path uses the same order: BOS first, then prompt row f at offset f*dim.
        runCondStep(*bosBeforeVoice, 0, state, model, layerKeys);
        for (std::int64_t f = 0; f < frames; ++f) runCondStep(voiceData.audioPrompt, f * dim, state, model, layerKeys);
      }
    }
  }
  prefillText(textEmbeddings, state, model, layerKeys, prefillModel, prefillLayerKeys, useFastPrefill);
  // The first layer's counter is read directly for logging, without the cross-layer check.
  const auto position = state.positions.empty() ? 0 : static_cast<std::int64_t>(state.positions.front()->value(0));
  cacheLogger().info("KV cache prefilled to position " + std::to_string(position));
  return state;
}

// Checks room for one position, runs the step, and reads the transformer output and the first EOS
// logit element. Only then does it replace the caches with the step's outputs.
PocketTtsSynthesizer::FlowLMStepResult PocketTtsSynthesizer::runFlowLMStep(const Array& sequence, const Array& bosEmb,
                                                                           KVCacheState& state,
                                                                           const platform::MLModel& model,
                                                                           const PocketTtsLayerKeys& layerKeys) {
  validateKVCacheCapacity(kvCachePosition(state), 1);
  if (!layerKeys.transformerOut || !layerKeys.eosLogit) {
    throw PocketTTSError::processingFailed("flowlm_step layer keys missing transformer/eos outputs");
  }
  Inputs inputs;
  inputs.insert_or_assign(std::string(PocketTtsConstants::Features::sequence), MLFeatureValue(sequence));
  // Only joined-layout models get the BOS embedding input; split-layout models are given none.
  if (!layerKeys.vCacheKeys) inputs.insert_or_assign(std::string(PocketTtsConstants::Features::bosEmb), MLFeatureValue(bosEmb));
  addCacheInputs(inputs, state, static_cast<std::int64_t>(layerKeys.cacheKeys.size()));
  const auto outputs = predict(model, std::move(inputs));
  auto transformer = requiredOutput(*outputs, *layerKeys.transformerOut, "Missing flowlm_step transformer output");
  auto logit = requiredOutput(*outputs, *layerKeys.eosLogit, "Missing flowlm_step EOS logit");
  // An empty logit array is treated as missing.
  if (logit->count() < 1) throw PocketTTSError::processingFailed("Missing flowlm_step EOS logit");
  const auto eos = static_cast<float>(logit->value(0));
  extractCacheOutputs(*outputs, state, layerKeys, "flowlm_step");
  return {std::move(transformer), eos};
}

// A rank-1 [latentDim] array from the first latentDim floats.
Array PocketTtsSynthesizer::createBosEmbedding(const std::vector<float>& bosEmbedding) {
  return floatArrayFrom(bosEmbedding, 0, {PocketTtsConstants::latentDim}, "BOS embedding");
}

Array PocketTtsSynthesizer::createSequenceFromLatent(const std::vector<float>& latent) {
  return floatArrayFrom(latent, 0, {1, 1, PocketTtsConstants::latentDim}, "latent sequence");
}

// Same shape as createSequenceFromLatent, with every value a quiet NaN.
Array PocketTtsSynthesizer::createNaNSequence() {
  auto array = makeFloats({1, 1, PocketTtsConstants::latentDim});
  std::fill_n(floatsOf(array), PocketTtsConstants::latentDim, std::numeric_limits<float>::quiet_NaN());
  return array;
}

}  // namespace quenvox::pockettts
