/*
 * Runs one synthesis end to end on a copy of NeuTtsModels. It builds prompt ids from the text,
 * speaker sample and emotion, runs the prefill once, and copies the prefill's key and value caches
 * into a fresh decode state. It then samples tokens step by step, extracts speech codes and runs
 * the codec. synthesize fixes this order: seedState must fill the new state before decodeTokens,
 * whose first draw uses the prefill's last scores. Every model output is read through floatBuffer,
 * which accepts only float16 or float32, and the prefill, decode and codec stages are timed
 * separately into the Result.
 */
#include "Quenvox/TTS/NeuTts/NeuTtsSynthesizer.hpp"

#include <chrono>
#include <cstring>

#include "Platform/Files/FileContents.hpp"
#include "Platform/NeuralRuntime/Float16.hpp"
#include "Platform/NeuralRuntime/MLDictionaryFeatureProvider.hpp"
#include "Platform/NeuralRuntime/MLMultiArray.hpp"
#include "Platform/NeuralRuntime/MLState.hpp"
#include "Quenvox/TTS/NeuTts/NeuTtsError.hpp"
#include "Quenvox/TTS/NeuTts/NeuTtsTopKSampler.hpp"

namespace quenvox {

using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The runtime's numeric codes of the element types, as error texts give them.
int dataTypeCode(MLMultiArrayDataType type) {
  switch (type) {
    case MLMultiArrayDataType::float16: return 65552;
    case MLMultiArrayDataType::float32: return 65568;
    case MLMultiArrayDataType::float64: return 65600;
    case MLMultiArrayDataType::int32: return 131104;
  }
  // Element types outside the switch report 0.
  return 0;
}

std::shared_ptr<MLMultiArray> arrayOutput(const platform::MLFeatureProvider& outputs, const std::string& name) {
  const auto value = outputs.featureValue(name);
  // A missing feature gives null; each caller turns null into missingOutput naming the output.
  return value ? value->multiArrayValue() : nullptr;
}

}  // namespace

void NeuTtsSynthesizer::floatBuffer(const MLMultiArray& array, std::vector<float>& values) {
  const auto n = static_cast<std::size_t>(array.count());
  // Any other element type throws, even for an empty array.
  if (array.dataType() != MLMultiArrayDataType::float16 && array.dataType() != MLMultiArrayDataType::float32) {
    throw NeuTtsSynthesisError::missingOutput("unexpected dataType " + std::to_string(dataTypeCode(array.dataType())));
  }
  values.resize(n);
  // An empty array leaves values empty, and its data pointer is never read.
  if (n == 0) return;
  if (array.dataType() == MLMultiArrayDataType::float16) {
    platform::Float16::toFloats(static_cast<const std::uint16_t*>(array.dataPointer()), values.data(), n);
  } else {
    // float32 values are copied as they lie in storage, count() of them.
    std::memcpy(values.data(), array.dataPointer(), n * sizeof(float));
  }
}

NeuTtsPrompt::SpeakerReference NeuTtsSynthesizer::speakerReference(const std::string& speaker) const {
  // The same relative path that load checks and fetchSpeakerReference writes.
  const auto file = models_.repoDir / ("samples/" + speaker + ".json");
  const auto read = [&] {
    return NeuTtsPrompt::SpeakerReference::decode(
        platform::FileContents::readOrThrow(file, NeuTtsPrompt::SpeakerReference::maxFileBytes));
  };
  try {
    return read();
  } catch (const std::exception&) {
    // A cached sample that does not load (lost or damaged) is fetched once more.
    if (!models_.refetchSpeaker) throw;
  }
  // Reached only when the first read threw and a refetch callback exists. Errors from the callback
  // and from the second read propagate, so a sample is fetched again at most once per call.
  models_.refetchSpeaker(speaker);
  return read();
}

void NeuTtsSynthesizer::seedState(platform::MLState& state, const MLMultiArray& kvK, const MLMultiArray& kvV) const {
  // Each layer takes one block of cacheBlock values, and the prefill's caches hold `layers` such
  // blocks end to end, layer 0 first. With 2 layers and a block of B values, layer 1 starts at
  // offset B.
  const auto block = models_.config.cacheBlock();
  const auto layers = models_.config.layerCount;
  // Both caches are checked before any buffer is written, so a short or mistyped cache leaves the
  // state untouched.
  for (const auto* cache : {&kvK, &kvV}) {
    if (cache->dataType() != MLMultiArrayDataType::float32 || cache->dataPointer() == nullptr ||
        cache->storageElementCount() < block * layers) {
      throw NeuTtsSynthesisError::invalidState(std::string(cache == &kvK ? "kv_k" : "kv_v") + ": expected at least " +
                                               std::to_string(block * layers) + " float32 values");
    }
  }
  for (int layer = 0; layer < layers; ++layer) {
    for (const auto& [prefix, cache] : {std::pair{"kv_k_", &kvK}, std::pair{"kv_v_", &kvV}}) {
      const std::string name = prefix + std::to_string(layer);
      // The decode state names its buffers kv_k_<layer> and kv_v_<layer>; each must exist, hold
      // float16 and have room for one block.
      const auto found = state.buffers().find(name);
      const auto tensor = found == state.buffers().end() ? nullptr : found->second;
      if (!tensor || tensor->dataPointer() == nullptr || tensor->dataType() != MLMultiArrayDataType::float16 ||
          tensor->storageElementCount() < block) {
        throw NeuTtsSynthesisError::invalidState(name);
      }
      const auto* source = static_cast<const float*>(cache->dataPointer()) + block * layer;
      // Narrows one float32 block into the state's float16 buffer; any elements past the block
      // keep their values.
      platform::Float16::fromFloats(source, static_cast<std::uint16_t*>(tensor->dataPointer()), static_cast<std::size_t>(block));
    }
  }
}

std::vector<std::int32_t> NeuTtsSynthesizer::decodeTokens(std::vector<float> logits, std::int32_t position,
                                                          std::int32_t endId, platform::MLState& state,
                                                          float temperature, int topK, std::uint64_t seed) const {
  // The generator is seeded once per call, so an equal seed, equal scores and equal settings give
  // equal tokens.
  SplitMix64 rng(seed);
  NeuTtsTopKSampler sampler(topK);
  // Made once and overwritten in place every step.
  const auto inputIds = MLMultiArray::make({1, 1}, MLMultiArrayDataType::int32);
  const auto curLen = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
  // The provider is built once around the two arrays that each step overwrites before predicting.
  const platform::MLDictionaryFeatureProvider provider({{"input_ids", MLFeatureValue(inputIds)}, {"cur_len", MLFeatureValue(curLen)}});
  std::vector<std::int32_t> generated;
  // The last context slot is never filled. With maxContext 2048 and a 300-id prompt, positions 300
  // to 2046 allow at most 1747 draws.
  const std::int32_t limit = models_.config.maxContext - 1;
  while (position < limit) {
    // While fewer than minNewTokens tokens have been drawn, the end token is barred; after that it
    // may end the loop.
    const auto excluded = generated.size() < static_cast<std::size_t>(models_.config.minNewTokens)
                              ? std::optional<std::int32_t>(endId)
                              : std::nullopt;
    const auto token = sampler.sample(logits, temperature, excluded, rng);
    generated.push_back(token);
    // The end token is kept in the result but never fed to the decode model.
    if (token == endId) break;
    static_cast<std::int32_t*>(inputIds->dataPointer())[0] = token;
    // cur_len is the position the fed token takes: the prompt length for the first token, then one
    // more at each step.
    static_cast<std::int32_t*>(curLen->dataPointer())[0] = position;
    const auto outputs = models_.decode->prediction(provider, state);
    const auto next = arrayOutput(*outputs, "logits");
    if (!next) throw NeuTtsSynthesisError::missingOutput("logits");
    // The next scores replace logits in place, reusing its storage.
    floatBuffer(*next, logits);
    ++position;
  }
  return generated;
}

std::vector<float> NeuTtsSynthesizer::decodeCodes(const std::vector<std::int32_t>& codes) const {
  // Codes past maxCodecCodes are dropped, so the audio covers only the first ones, while
  // Result.codeCount still counts all of them.
  const auto n = std::min<std::size_t>(codes.size(), static_cast<std::size_t>(models_.config.maxCodecCodes));
  const auto array = MLMultiArray::make({1, static_cast<std::int64_t>(n)}, MLMultiArrayDataType::int32);
  std::memcpy(array->dataPointer(), codes.data(), n * sizeof(std::int32_t));
  // The codec runs without state, in a single call over all kept codes.
  const auto outputs = models_.codec->prediction(platform::MLDictionaryFeatureProvider({{"codes", MLFeatureValue(array)}}));
  const auto audio = arrayOutput(*outputs, "audio");
  if (!audio) throw NeuTtsSynthesisError::missingOutput("audio");
  std::vector<float> samples;
  floatBuffer(*audio, samples);
  return samples;
}

NeuTtsSynthesizer::Result NeuTtsSynthesizer::synthesize(const std::string& text, const std::string& speaker,
                                                        const std::string& emotion, float temperature, int topK,
                                                        std::uint64_t seed) const {
  // An unknown speaker fails before any file is read.
  if (!NeuTtsConstants::isSpeaker(speaker)) throw NeuTtsPromptError::unknownSpeaker(speaker);
  const auto reference = speakerReference(speaker);
  const auto& tokenizer = *models_.tokenizer;
  // buildIds gets prefillLength as its limit, and the ids fill the front of an input of that fixed
  // width; input_len tells the prefill how many of them are real.
  const auto ids = NeuTtsPrompt::buildIds(tokenizer, text, reference, emotion, models_.config.prefillLength);
  // Looked up by its text, added tokens first. Without this id the loop could only stop at the
  // context limit, so synthesis refuses to start.
  const auto endId = tokenizer.tokenId(NeuTtsConstants::speechGenerationEnd);
  if (!endId) throw NeuTtsPromptError::missingSpecialToken(std::string(NeuTtsConstants::speechGenerationEnd));

  Result result;
  const auto prefillStart = Clock::now();
  const auto inputIds = MLMultiArray::make({1, models_.config.prefillLength}, MLMultiArrayDataType::int32);
  std::memcpy(inputIds->dataPointer(), ids.data(), ids.size() * sizeof(std::int32_t));
  const auto inputLen = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
  static_cast<std::int32_t*>(inputLen->dataPointer())[0] = static_cast<std::int32_t>(ids.size());
  const auto prefill = models_.prefill->prediction(
      platform::MLDictionaryFeatureProvider({{"input_ids", MLFeatureValue(inputIds)}, {"input_len", MLFeatureValue(inputLen)}}));
  const auto logitsLast = arrayOutput(*prefill, "logits_last");
  const auto kvK = arrayOutput(*prefill, "kv_k");
  const auto kvV = arrayOutput(*prefill, "kv_v");
  // All three outputs are needed, and a missing one fails before any decode state is made.
  if (!logitsLast || !kvK || !kvV) throw NeuTtsSynthesisError::missingOutput("logits_last/kv_k/kv_v");
  result.prefillSeconds = secondsSince(prefillStart);

  // A fresh state per call keeps the caches of one synthesis out of the next.
  const auto state = models_.decode->makeState();
  seedState(*state, *kvK, *kvV);
  const auto decodeStart = Clock::now();
  std::vector<float> logits;
  floatBuffer(*logitsLast, logits);
  const auto generated =
      decodeTokens(std::move(logits), static_cast<std::int32_t>(ids.size()), *endId, *state, temperature, topK, seed);
  result.decodeSeconds = secondsSince(decodeStart);
  result.generatedTokenCount = static_cast<int>(generated.size());

  const auto codes = NeuTtsPrompt::extractCodes(tokenizer, generated);
  // No code among the generated tokens means nothing to speak, and synthesis fails.
  if (codes.empty()) throw NeuTtsSynthesisError::noSpeechGenerated();
  result.codeCount = static_cast<int>(codes.size());
  const auto codecStart = Clock::now();
  result.samples = decodeCodes(codes);
  result.codecSeconds = secondsSince(codecStart);
  return result;
}

}  // namespace quenvox
