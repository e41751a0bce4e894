/*
 * Writes test doubles of the Nano model set into a folder: a prefill bundle and a stateful decode
 * bundle for one geometry, flow and vocoder doubles for each capacity, and then the embedding
 * tables, a default voice and byte-level tokenizer files. Every bundle callback hands its call to
 * the shared recorders and answers with logits the NanoScript chooses. One script object therefore
 * both steers a run and keeps what the synthesizer fed each model, which tests read back from it.
 * writeNanoModelFolder calls writeNanoModelDoubles once per capacity before the side files, and a
 * test may call writeNanoModelDoubles again over an existing folder to swap the geometry.
 */
#include "ChatterboxNanoModelDoubles.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <string>

#include "QuenvoxChatterboxTests/ChatterboxFixtures.hpp"
#include "Platform/NeuralRuntime/Float16.hpp"
#include "Platform/NeuralRuntime/MLMultiArray.hpp"
#include "Quenvox/ModelNamesSynthesis.hpp"
#include "Quenvox/TTS/Chatterbox/ChatterboxConfig.hpp"
#include "Quenvox/TTS/Chatterbox/Nano/ChatterboxNanoOutputCapacityInfo.hpp"
#include "Quenvox/TTS/Chatterbox/Nano/ChatterboxNanoTokenizer.hpp"
#include "Support/BundleBuilder.hpp"

namespace chatterboxnanotest {

namespace {

using platform::FunctionModelCall;
using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using testsupport::arrayFeature;
namespace features = quenvox::ChatterboxFeatures;
namespace names = quenvox::ModelNames::ChatterboxNano;
using Capacity = quenvox::ChatterboxNanoOutputCapacity;
using Info = quenvox::ChatterboxNanoOutputCapacityInfo;

constexpr auto asFloat32 = MLMultiArrayDataType::float32;
constexpr auto asFloat16 = MLMultiArrayDataType::float16;
constexpr auto asInt32 = MLMultiArrayDataType::int32;

// One row of logits in half precision, as the published models answer.
std::shared_ptr<MLMultiArray> nanoLogits(const quenvox::ChatterboxNanoConfig& config, const NanoScript& script, int step) {
  // Shape [1, 1, outputVocabSize] in float16, one logit per speech token; the halves are written
  // through the raw pointer as 16-bit patterns.
  auto logits = MLMultiArray::make({1, 1, config.outputVocabSize}, asFloat16);
  auto* halves = static_cast<std::uint16_t*>(logits->dataPointer());
  // Indices outside the vocabulary are dropped, so a script may name a token that a smaller
  // geometry lacks, e.g. the stop 6562 when outputVocabSize is 6000.
  const auto set = [&](int index, float value) {
    if (index >= 0 && index < config.outputVocabSize) halves[index] = platform::Float16::fromFloat(value);
  };
  // A logitsAt script lays out the whole step itself; otherwise only the token tokenAt favours for
  // that step gets peakLogit.
  if (script.logitsAt) {
    for (const auto& [index, value] : script.logitsAt(step)) set(index, value);
  } else {
    set(script.tokenAt(step), script.peakLogit);
  }
  return logits;
}

}  // namespace

quenvox::ChatterboxNanoConfig smallNanoConfig() {
  // Fields not named here keep ChatterboxNanoConfig's defaults, such as prefillLength and
  // outputVocabSize.
  return {.hiddenSize = 8, .layerCount = 2, .kvHeads = 1, .headDim = 4, .textVocabSize = 300};
}

std::shared_ptr<NanoScript> nanoScriptOf(std::vector<int> tokens) {
  auto script = std::make_shared<NanoScript>();
  // The tokens are copied into the closure; any step past the end favours 6562, the stop, so a run
  // ends after the listed tokens.
  script->tokenAt = [tokens](int step) {
    return step < static_cast<int>(tokens.size()) ? tokens[static_cast<std::size_t>(step)] : 6562;
  };
  return script;
}

void writeNanoModelDoubles(const std::filesystem::path& folder, const quenvox::ChatterboxNanoConfig& config,
                           Capacity capacity, std::shared_ptr<NanoScript> script) {
  // The prefill returns all layers stacked as [layers, 1, heads, context, headDim], while the
  // decode model keeps one state per layer without the leading layer axis.
  const std::int64_t hidden = config.hiddenSize;
  const std::vector<std::int64_t> cacheShape{config.layerCount, 1, config.kvHeads, config.maxContext, config.headDim};
  const std::vector<std::int64_t> layerShape{1, config.kvHeads, config.maxContext, config.headDim};
  const std::vector<std::int64_t> logitsShape{1, 1, config.outputVocabSize};

  std::vector<platform::MLFeatureDescription> prefillOutputs{arrayFeature(features::logits, logitsShape, asFloat16)};
  // prefillWithoutKv drops both caches from the declared outputs and from the answer alike, so the
  // synthesizer meets an absent output.
  if (!script->prefillWithoutKv) {
    prefillOutputs.push_back(arrayFeature(features::kvK, cacheShape, asFloat16));
    prefillOutputs.push_back(arrayFeature(features::kvV, cacheShape, asFloat16));
  }
  testsupport::writeBundle(
      folder, std::string(names::prefillFile),
      {arrayFeature(features::inputsEmbeds, {1, config.prefillLength, hidden}), arrayFeature(features::inputLen, {1}, asInt32)},
      prefillOutputs, [config, script, cacheShape](const FunctionModelCall& call) {
        // Each prefill is recorded on the script before answering; its logits are those of step 0,
        // the first sampled token.
        chatterboxtest::recordPrefill(*script, call);
        std::map<std::string, MLFeatureValue> outputs;
        outputs.emplace(features::logits, MLFeatureValue(nanoLogits(config, *script, 0)));
        if (!script->prefillWithoutKv) {
          for (const char* name : {features::kvK, features::kvV}) {
            outputs.emplace(name, MLFeatureValue(chatterboxtest::prefillCache(cacheShape, asFloat16)));
          }
        }
        return outputs;
      });

  std::vector<platform::MLFeatureDescription> states;
  // Two states per layer, named by prefix and layer index: the two layers of smallNanoConfig give
  // four states.
  for (int layer = 0; layer < config.layerCount; ++layer) {
    states.push_back(arrayFeature(features::stateKeyPrefix + std::to_string(layer), layerShape, asFloat16));
    states.push_back(arrayFeature(features::stateValuePrefix + std::to_string(layer), layerShape, asFloat16));
  }
  std::vector<platform::MLFeatureDescription> decodeOutputs;
  // With decodeWithoutLogits the decode model declares and returns no outputs at all.
  if (!script->decodeWithoutLogits) decodeOutputs.push_back(arrayFeature(features::logits, logitsShape, asFloat16));
  testsupport::writeBundle(
      folder, std::string(names::decodeFile),
      {arrayFeature(features::inputsEmbeds, {1, 1, hidden}), arrayFeature(features::curLen, {1}, asInt32)},
      decodeOutputs,
      [config, script](const FunctionModelCall& call) {
        // The recorder returns the step index and is given the layer count and per-layer element
        // count; nanoLogits then answers for that step.
        const int step = chatterboxtest::recordDecodeStep(*script, call, config.layerCount, config.layerElements());
        std::map<std::string, MLFeatureValue> outputs;
        if (!script->decodeWithoutLogits) outputs.emplace(features::logits, MLFeatureValue(nanoLogits(config, *script, step)));
        return outputs;
      },
      {}, states);

  // The flow and vocoder doubles get the capacity's file names and windows; script is moved only
  // here, after both lambdas above took their own copies of the pointer.
  chatterboxtest::writeFlowDoubles(folder, Info::flowModelFile(capacity), Info::vocoderModelFile(capacity),
                                   {.flowTokenBucket = Info::flowTokenBucket(capacity),
                                    .melFrameBucket = Info::melFrameBucket(capacity),
                                    .melChannels = config.melChannels,
                                    .speakerEmbeddingSize = config.speakerEmbeddingSize,
                                    .hiftHarmonics = config.hiftHarmonics,
                                    .samplesPerMelFrame = config.samplesPerMelFrame},
                                   std::move(script));
}

void writeNanoModelFolder(const std::filesystem::path& folder, const quenvox::ChatterboxNanoConfig& config,
                          std::shared_ptr<NanoScript> script, int promptTokens, std::vector<Capacity> capacities) {
  // One script serves the bundles of every capacity.
  for (const auto capacity : capacities) writeNanoModelDoubles(folder, config, capacity, script);

  // Both tables hold r + c / 16 at row r, column c, e.g. row 72 column 4 is 72.25, so a test can
  // tell from an embedding which row was looked up.
  const auto table = [&](std::string name, int rows) {
    std::vector<float> values(static_cast<std::size_t>(rows) * static_cast<std::size_t>(config.hiddenSize));
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < config.hiddenSize; ++c) {
        values[static_cast<std::size_t>(r * config.hiddenSize + c)] = static_cast<float>(r) + static_cast<float>(c) / 16.0f;
      }
    }
    return chatterboxtest::f32(std::move(name), {rows, config.hiddenSize}, values);
  };
  chatterboxtest::writeFile(folder / names::tablesFile,
                            chatterboxtest::safetensors({table("text_emb", config.textVocabSize),
                                                         table("speech_emb", config.outputVocabSize)}));
  // Only the widths the voice tensors depend on are carried over to a ChatterboxConfig.
  const quenvox::ChatterboxConfig voiceGeometry{.hiddenSize = config.hiddenSize,
                                                .melChannels = config.melChannels,
                                                .speakerEmbeddingSize = config.speakerEmbeddingSize};
  chatterboxtest::writeFile(folder / names::defaultVoiceFile,
                            chatterboxtest::safetensors(chatterboxtest::voiceTensors(voiceGeometry, nanoCondRows, promptTokens)));

  // Byte-level: every byte's symbol is its own id, so a text's ids are its UTF-8 bytes.
  nlohmann::json vocab = nlohmann::json::object();
  const auto& symbols = quenvox::ChatterboxNanoTokenizer::bytesToUnicode();
  // Each byte-level symbol maps to its own index, so without merges the ids of a text are its
  // UTF-8 bytes.
  for (std::size_t b = 0; b < symbols.size(); ++b) vocab[symbols[b]] = b;
  chatterboxtest::writeFile(folder / names::vocabFile, vocab.dump());
  // A merges file holding only its header line adds no merges.
  chatterboxtest::writeFile(folder / names::mergesFile, "#version: 0.2\n");
  // [laugh] takes 299, the last of the 300 text rows of smallNanoConfig.
  chatterboxtest::writeFile(folder / names::addedTokensFile, R"({"[laugh]":299})");
}

}  // namespace chatterboxnanotest
