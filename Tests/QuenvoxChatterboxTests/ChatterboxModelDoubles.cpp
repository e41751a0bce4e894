#include "ChatterboxModelDoubles.hpp"

#include <algorithm>
#include <cstring>

#include "ChatterboxFixtures.hpp"
#include "Platform/NeuralRuntime/Float16.hpp"
#include "Platform/NeuralRuntime/MLMultiArray.hpp"
#include "Quenvox/ModelNamesSynthesis.hpp"
#include "Quenvox/TTS/Chatterbox/ChatterboxConstants.hpp"
#include "Support/BundleBuilder.hpp"

namespace chatterboxtest {

namespace {

using platform::FunctionModelCall;
using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using testsupport::arrayFeature;
namespace features = quenvox::ChatterboxFeatures;
namespace names = quenvox::ModelNames::Chatterbox;

constexpr auto asFloat32 = MLMultiArrayDataType::float32;
constexpr auto asFloat16 = MLMultiArrayDataType::float16;
constexpr auto asInt32 = MLMultiArrayDataType::int32;

// Copies count() floats straight from the data pointer, so it assumes a packed float32 array.
std::vector<float> floatsOf(const MLMultiArray& array) {
  const auto* values = static_cast<const float*>(array.dataPointer());
  return {values, values + array.count()};
}

// Reads the first int32 of a named input, which suits the shape-{1} scalar inputs such as the
// lengths.
std::int32_t integerOf(const FunctionModelCall& call, const char* name) {
  return *static_cast<const std::int32_t*>(call.input(name)->dataPointer());
}

// Both guidance rows: the conditional one favours `token`, the unconditional one is flat.
std::shared_ptr<MLMultiArray> scriptedLogits(const quenvox::ChatterboxConfig& config, int token, float peak) {
  // Only element `token` of row 0, the conditional row, is set. For token 100 the peak sits at
  // index 100, and row 1 begins at index outputVocabSize and is never written.
  auto logits = MLMultiArray::make({2, 1, config.outputVocabSize}, asFloat32);
  static_cast<float*>(logits->dataPointer())[token] = peak;
  return logits;
}

// The cache value the prefill writes at an index, and what a seeded float16 state holds.
float cacheValue(std::int64_t index) { return static_cast<float>(index % 64) * 0.25f; }

std::string stem(std::string_view bundle) { return std::string(bundle); }

}  // namespace

// The recorded inputLen is the base from which recordDecodeStep numbers the decode steps.
void recordPrefill(ModelScript& script, const FunctionModelCall& call) {
  const std::lock_guard guard(script.lock);
  script.seen.prefillEmbeds = floatsOf(*call.input(features::inputsEmbeds));
  script.seen.inputLen = integerOf(call, features::inputLen);
}

// Element i gets (i % 64) * 0.25, for example 0.5 at index 130. These are multiples of a quarter
// below 16, so they survive float16 exactly and the decode check can compare with !=.
std::shared_ptr<MLMultiArray> prefillCache(const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType) {
  auto cache = MLMultiArray::make(shape, dataType);
  if (dataType == asFloat16) {
    auto* halves = static_cast<std::uint16_t*>(cache->dataPointer());
    for (std::int64_t i = 0; i < cache->count(); ++i) halves[i] = platform::Float16::fromFloat(cacheValue(i));
  } else {
    auto* values = static_cast<float*>(cache->dataPointer());
    for (std::int64_t i = 0; i < cache->count(); ++i) values[i] = cacheValue(i);
  }
  return cache;
}

// The lock guards `seen` against concurrent handler calls; the state read below reads only the
// call's own state.
int recordDecodeStep(ModelScript& script, const FunctionModelCall& call, int layerCount, std::int64_t layerElements) {
  const std::lock_guard guard(script.lock);
  const int curLen = integerOf(call, features::curLen);
  script.seen.curLens.push_back(curLen);
  script.seen.stepEmbeds.push_back(floatsOf(*call.input(features::inputsEmbeds)));
  // The last layer's value cache must hold what the prefill computed.
  const auto layer = call.prediction.state->multiArray(features::stateValuePrefix + std::to_string(layerCount - 1));
  const auto* halves = static_cast<const std::uint16_t*>(layer->dataPointer());
  // This is where the last layer starts in the prefill's flattened [layers, 2, heads, context,
  // dim] cache, taking layerElements as one layer's size. The first 64 state values must match the
  // prefill pattern from that offset, and any mismatch clears stateSeeded for good.
  const std::int64_t base = static_cast<std::int64_t>(layerCount - 1) * layerElements;
  for (std::int64_t i = 0; i < 64; ++i) {
    if (platform::Float16::toFloat(halves[i]) != cacheValue(base + i)) script.seen.stateSeeded = false;
  }
  // The first decode call carries cur_len equal to inputLen and so is step 1. With inputLen 40,
  // cur_len 41 is step 2, which asks tokenAt(2).
  return curLen - script.seen.inputLen + 1;
}

quenvox::ChatterboxConfig quickConfig() {
  auto config = smallConfig();
  // This shrinks smallConfig's flow and vocoder windows to 100 tokens and 200 frames.
  config.flowTokenBucket = 100;
  config.melFrameBucket = 200;
  return config;
}

void writeModelDoubles(const std::filesystem::path& folder, const quenvox::ChatterboxConfig& config,
                       std::shared_ptr<ModelScript> script) {
  const std::int64_t hidden = config.hiddenSize;
  const std::int64_t context = config.maxContext;
  const std::int64_t vocabulary = config.outputVocabSize;
  // The prefill returns all layers in one five-dimensional cache, while the decode bundle keeps
  // one four-dimensional float16 state per layer and per key or value.
  const std::vector<std::int64_t> cacheShape{config.layerCount, 2, config.kvHeads, context, config.headDim};
  const std::vector<std::int64_t> layerShape{2, config.kvHeads, context, config.headDim};

  std::vector<platform::MLFeatureDescription> prefillOutputs{
      arrayFeature(features::logits, {2, 1, vocabulary}), arrayFeature(features::alignAttn, {3, 2, context})};
  // The key and value caches are declared only when the script wants them, so a test can load a
  // prefill that lacks them.
  if (!script->prefillWithoutKv) {
    prefillOutputs.push_back(arrayFeature(features::kvK, cacheShape));
    prefillOutputs.push_back(arrayFeature(features::kvV, cacheShape));
  }
  testsupport::writeBundle(
      folder, stem(names::prefillFile),
      {arrayFeature(features::inputsEmbeds, {2, config.prefillLength, hidden}), arrayFeature(features::inputLen, {1}, asInt32)},
      prefillOutputs,
      [config, script, cacheShape](const FunctionModelCall& call) {
        std::map<std::string, MLFeatureValue> outputs;
        recordPrefill(*script, call);
        // The prefill's logits answer step 0 of the script.
        outputs.emplace(features::logits, MLFeatureValue(scriptedLogits(config, script->tokenAt(0), script->peakLogit)));
        auto align = MLMultiArray::make({3, 2, config.maxContext}, asFloat32);
        auto* alignValues = static_cast<float*>(align->dataPointer());
        for (int map = 0; map < 3; ++map) {
          // Each of the 3 maps and both guidance rows peak at column textStart. For map 1, row 0
          // that is flat index 2 * maxContext + textStart.
          for (int row = 0; row < 2; ++row) alignValues[(map * 2 + row) * config.maxContext + script->textStart] = 1.0f;
        }
        outputs.emplace(features::alignAttn, MLFeatureValue(align));
        if (!script->prefillWithoutKv) {
          for (const char* name : {features::kvK, features::kvV}) {
            // The key and value caches carry the same float32 pattern.
            outputs.emplace(name, MLFeatureValue(prefillCache(cacheShape, asFloat32)));
          }
        }
        return outputs;
      });

  // Each layer gets two float16 states named by prefix and layer number, for example
  // stateKeyPrefix + "0". recordDecodeStep reads the value state of the last layer.
  std::vector<platform::MLFeatureDescription> states;
  for (int layer = 0; layer < config.layerCount; ++layer) {
    states.push_back(arrayFeature(features::stateKeyPrefix + std::to_string(layer), layerShape, asFloat16));
    states.push_back(arrayFeature(features::stateValuePrefix + std::to_string(layer), layerShape, asFloat16));
  }
  std::vector<platform::MLFeatureDescription> decodeOutputs{arrayFeature(features::logits, {2, 1, vocabulary})};
  // The decode alignment has no guidance-row axis, so its shape is [3, context].
  if (!script->decodeWithoutAlign) decodeOutputs.push_back(arrayFeature(features::alignAttn, {3, context}));
  testsupport::writeBundle(
      folder, stem(names::decodeFile),
      {arrayFeature(features::inputsEmbeds, {2, 1, hidden}), arrayFeature(features::curLen, {1}, asInt32)}, decodeOutputs,
      [config, script](const FunctionModelCall& call) {
        const int step = recordDecodeStep(*script, call, config.layerCount, config.layerElements());
        std::map<std::string, MLFeatureValue> outputs;
        outputs.emplace(features::logits, MLFeatureValue(scriptedLogits(config, script->tokenAt(step), script->peakLogit)));
        if (!script->decodeWithoutAlign) {
          auto align = MLMultiArray::make({3, config.maxContext}, asFloat32);
          auto* values = static_cast<float*>(align->dataPointer());
          // The default script gives step 1 column 35 when textStart is 34. A script that walks
          // off either end writes no peak, which leaves that step's alignment without one.
          const int column = script->textStart + script->peakAt(step);
          for (int map = 0; map < 3; ++map) {
            if (column >= 0 && column < config.maxContext) values[map * config.maxContext + column] = 1.0f;
          }
          outputs.emplace(features::alignAttn, MLFeatureValue(align));
        }
        return outputs;
      },
      {}, states);

  // The flow and vocoder windows are copied out of the config, so the Nano family can call the
  // same writer with its own geometry.
  writeFlowDoubles(folder, names::flowFile, names::vocoderFile,
                   {.flowTokenBucket = config.flowTokenBucket,
                    .melFrameBucket = config.melFrameBucket,
                    .melChannels = config.melChannels,
                    .speakerEmbeddingSize = config.speakerEmbeddingSize,
                    .hiftHarmonics = config.hiftHarmonics,
                    .samplesPerMelFrame = config.samplesPerMelFrame},
                   std::move(script));
}

void writeFlowDoubles(const std::filesystem::path& folder, std::string_view flowFile, std::string_view vocoderFile,
                      const quenvox::ChatterboxFlowStage::Geometry& geometry, std::shared_ptr<ModelScript> script) {
  const std::int64_t frames = geometry.melFrameBucket;
  const std::int64_t channels = geometry.melChannels;
  std::vector<platform::MLFeatureDescription> flowOutputs;
  // Leaving the mel output out lets a test reach the path where the flow answers without a
  // spectrogram.
  if (!script->flowWithoutMel) flowOutputs.push_back(arrayFeature(features::mel, {1, channels, frames}));
  testsupport::writeBundle(
      folder, stem(flowFile),
      {arrayFeature(features::tokens, {1, geometry.flowTokenBucket}, asInt32), arrayFeature(features::tokenLen, {1}, asInt32),
       arrayFeature(features::promptLen, {1}, asInt32), arrayFeature(features::promptFeat, {1, frames, channels}),
       arrayFeature(features::embedding, {1, geometry.speakerEmbeddingSize}), arrayFeature(features::z, {1, channels, frames})},
      flowOutputs,
      [geometry, script, frames, channels](const FunctionModelCall& call) {
        const auto* tokens = static_cast<const std::int32_t*>(call.input(features::tokens)->dataPointer());
        const auto z = floatsOf(*call.input(features::z));
        {
          const std::lock_guard guard(script->lock);
          ++script->seen.flowCalls;
          // The whole token bucket is copied, padding included, so tests can inspect what lies
          // past token_len.
          script->seen.flowTokens.assign(tokens, tokens + geometry.flowTokenBucket);
          script->seen.tokenLen = integerOf(call, features::tokenLen);
          script->seen.promptLen = integerOf(call, features::promptLen);
          script->seen.z = z;
        }
        std::map<std::string, MLFeatureValue> outputs;
        if (script->flowWithoutMel) return outputs;
        // Frame j speaks token j / 2, with a trace of the noise.
        auto mel = MLMultiArray::make({1, channels, frames}, asFloat32);
        auto* values = static_cast<float*>(mel->dataPointer());
        const int total = integerOf(call, features::tokenLen);
        for (std::int64_t c = 0; c < channels; ++c) {
          // Two mel frames per token, capped at the frame bucket. With token_len 3, frames 0 to 5
          // are written; frame 2 holds tokens[1] / 1000 plus 0.001 times the matching noise value.
          // Under quickConfig 200 frames read at most tokens[99], which stays inside the 100-token
          // bucket.
          for (std::int64_t j = 0; j < std::min<std::int64_t>(2 * total, frames); ++j) {
            values[c * frames + j] = static_cast<float>(tokens[j / 2]) / 1000.0f + 0.001f * z[static_cast<std::size_t>(c * frames + j)];
          }
        }
        outputs.emplace(features::mel, MLFeatureValue(mel));
        return outputs;
      });

  // Under quickConfig this is 200 frames × 480 samples per frame = 96,000 samples per noise
  // channel.
  const std::int64_t samples = frames * geometry.samplesPerMelFrame;
  std::vector<platform::MLFeatureDescription> vocoderOutputs;
  // The audio length is declared open, as -1, so audioSamples can make the vocoder answer shorter
  // output.
  if (!script->vocoderWithoutAudio) vocoderOutputs.push_back(arrayFeature(features::audio, {1, -1}));
  testsupport::writeBundle(
      folder, stem(vocoderFile),
      {arrayFeature(features::mel, {1, channels, frames}), arrayFeature(features::phaseVec, {1, geometry.hiftHarmonics, 1}),
       arrayFeature(features::noise, {1, geometry.hiftHarmonics, samples})},
      vocoderOutputs,
      [geometry, script, frames, samples](const FunctionModelCall& call) {
        const auto mel = floatsOf(*call.input(features::mel));
        const auto* noise = static_cast<const float*>(call.input(features::noise)->dataPointer());
        {
          const std::lock_guard guard(script->lock);
          ++script->seen.vocoderCalls;
          script->seen.vocoderMel = mel;
          script->seen.phases = floatsOf(*call.input(features::phaseVec));
          // Only the first 16 noise values are kept, which is enough to compare seeded noise
          // across runs.
          script->seen.noiseHead.assign(noise, noise + 16);
        }
        std::map<std::string, MLFeatureValue> outputs;
        if (script->vocoderWithoutAudio) return outputs;
        // A negative audioSamples means the whole bucket.
        const std::int64_t count = script->audioSamples < 0 ? samples : script->audioSamples;
        // Each sample carries its frame's first channel, plus a trace of the noise.
        auto audio = MLMultiArray::make({1, count}, asFloat32);
        auto* values = static_cast<float*>(audio->dataPointer());
        for (std::int64_t s = 0; s < count; ++s) {
          // The mel is flattened [1, channels, frames], so index s / samplesPerMelFrame is channel
          // 0 of that frame. At 480 samples per frame, sample 1000 reads frame 2, and samples past
          // the last frame reuse frame frames - 1.
          values[s] = 1.0f + mel[static_cast<std::size_t>(std::min(s / geometry.samplesPerMelFrame, frames - 1))] +
                      0.001f * noise[s];
        }
        outputs.emplace(features::audio, MLFeatureValue(audio));
        return outputs;
      });
}

void writeModelFolder(const std::filesystem::path& folder, const quenvox::ChatterboxConfig& config,
                      std::shared_ptr<ModelScript> script, int promptTokens) {
  writeModelDoubles(folder, config, std::move(script));
  writeFile(folder / names::tablesFile, safetensors(tablesTensors(config)));
  // The default voice gets 34 conditioning rows, matching ModelScript's default textStart.
  writeFile(folder / names::defaultVoiceFile, safetensors(voiceTensors(config, 34, promptTokens)));
  writeFile(folder / names::tokenizerFile, tokenizerJson());
}

}  // namespace chatterboxtest
