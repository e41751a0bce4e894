/*
 * Builds a folder of doubles for the prefill, decode and codec models, plus a byte-level tokenizer
 * file and one sample per speaker. The prefill double records the prompt, clears the previous
 * synthesis's records, and returns logitsAt(0) with caches filled with i and -i. The decode double
 * records each token and position, counts calls whose state lacks those cache values, and returns
 * logitsAt(step). The codec double records the codes it receives and turns each one into 480
 * samples. All records live in the shared Script under its mutex.
 */
#include "NeuTtsModelDoubles.hpp"

#include <fstream>
#include <nlohmann/json.hpp>

#include "Platform/NeuralRuntime/MLMultiArray.hpp"
#include "Platform/NeuralRuntime/MLState.hpp"
#include "Quenvox/ModelNamesSynthesis.hpp"
#include "Quenvox/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"
#include "Quenvox/TTS/NeuTts/Tokenizer/NeuTtsPrompt.hpp"
#include "Support/BundleBuilder.hpp"

namespace neuttstest {

namespace fs = std::filesystem;
using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using testsupport::arrayFeature;
using Outputs = std::map<std::string, MLFeatureValue>;

quenvox::NeuTtsConfig smallConfig() {
  // The tests rely on maxContext 64 (decoding stops at position 63) and on minNewTokens 3 (the
  // first three draws may not end).
  return {.layerCount = 2, .kvHeads = 1, .maxContext = 64, .headDim = 4, .prefillLength = 40, .minNewTokens = 3};
}

std::vector<float> favouring(std::int32_t token) {
  std::vector<float> scores(vocabularySize, 0.0f);
  // A score of 30 against zeros everywhere else makes the token win at any temperature the tests
  // use.
  scores[static_cast<std::size_t>(token)] = 30.0f;
  return scores;
}

std::string tokenizerJson() {
  nlohmann::json vocab = nlohmann::json::object();
  const auto& chars = quenvox::NeuTtsBpeTokenizer::bytesToUnicode();
  // Each byte's character maps to an id equal to the byte value, so 'a' encodes as 97 and tests
  // can write ids as char literals.
  for (int b = 0; b < 256; ++b) vocab[chars[static_cast<std::size_t>(b)]] = b;
  vocab["he"] = 256;
  vocab["hel"] = 257;
  nlohmann::json added = nlohmann::json::array();
  const std::vector<std::pair<std::string, int>> specials{
      {"<|TEXT_PROMPT_START|>", textStart}, {"<|TEXT_PROMPT_END|>", textEnd}, {"<|SPEECH_GENERATION_START|>", speechStart},
      {"<|SPEECH_GENERATION_END|>", speechEnd}, {"<|HAPPY|>", happy}, {"<|speech_0|>", speech0}};
  for (const auto& [content, id] : specials) added.push_back({{"content", content}, {"id", id}});
  // The first merge uses the "h e" string form and the second the array form, so "hello" goes h e
  // → "he" (256), then he l → "hel" (257).
  return nlohmann::json{{"model", {{"vocab", vocab}, {"merges", {"h e", nlohmann::json::array({"he", "l"})}}}},
                        {"added_tokens", added}}
      .dump();
}

void writeModelFolder(const fs::path& folder, std::shared_ptr<Script> script, const quenvox::NeuTtsConfig& config) {
  namespace names = quenvox::ModelNames::NeuTts;
  fs::create_directories(folder / "samples");
  // The prefill's kv outputs hold all layers flattened, one block per layer, layers × block values
  // each.
  const auto block = config.cacheBlock();
  const auto layers = config.layerCount;
  testsupport::writeBundle(
      folder, std::string(names::prefillFile),
      {arrayFeature("input_ids", {1, config.prefillLength}, MLMultiArrayDataType::int32),
       arrayFeature("input_len", {1}, MLMultiArrayDataType::int32)},
      {arrayFeature("logits_last", {1, vocabularySize}), arrayFeature("kv_k", {1, layers * block}),
       arrayFeature("kv_v", {1, layers * block})},
      [script, block, layers](const platform::FunctionModelCall& call) {
        const auto ids = call.input("input_ids");
        const auto length = static_cast<std::int64_t>(call.input("input_len")->value(0));
        {
          const std::lock_guard guard(script->lock);
          // Clearing here ties the decode and position records to the current synthesis only.
          script->prompt.clear();
          // Steps count per synthesis.
          script->tokens.clear();
          script->positions.clear();
          // Only the first input_len ids are recorded; the rest of the padded window is ignored.
          for (std::int64_t i = 0; i < length; ++i) script->prompt.push_back(static_cast<std::int32_t>(ids->value(i)));
        }
        const auto scores = script->logitsAt(0);
        auto logits = MLMultiArray::make({1, vocabularySize}, MLMultiArrayDataType::float32);
        std::copy(scores.begin(), scores.end(), static_cast<float*>(logits->dataPointer()));
        auto kvK = MLMultiArray::make({1, layers * block}, MLMultiArrayDataType::float32);
        auto kvV = MLMultiArray::make({1, layers * block}, MLMultiArrayDataType::float32);
        for (std::int64_t i = 0; i < layers * block; ++i) {
          // K holds +i and V holds -i, so the decode double can tell whether its state was copied
          // from these exact buffers.
          kvK->setValue(i, static_cast<double>(i));
          kvV->setValue(i, -static_cast<double>(i));
        }
        return Outputs{{"logits_last", MLFeatureValue(logits)}, {"kv_k", MLFeatureValue(kvK)}, {"kv_v", MLFeatureValue(kvV)}};
      });
  std::vector<platform::MLFeatureDescription> states;
  for (int l = 0; l < layers; ++l) {
    // One K and one V state per layer, float16, shaped 1 × kvHeads × maxContext × headDim.
    for (const std::string prefix : {"kv_k_", "kv_v_"}) {
      states.push_back(arrayFeature(prefix + std::to_string(l), {1, config.kvHeads, config.maxContext, config.headDim},
                                    MLMultiArrayDataType::float16));
    }
  }
  testsupport::writeBundle(
      folder, std::string(names::decodeFile),
      {arrayFeature("input_ids", {1, 1}, MLMultiArrayDataType::int32), arrayFeature("cur_len", {1}, MLMultiArrayDataType::int32)},
      {arrayFeature("logits", {1, vocabularySize}, MLMultiArrayDataType::float16)},
      [script, block, layers](const platform::FunctionModelCall& call) {
        const auto& state = *call.prediction.state;
        int step = 0;
        {
          const std::lock_guard guard(script->lock);
          script->tokens.push_back(static_cast<std::int32_t>(call.input("input_ids")->value(0)));
          script->positions.push_back(static_cast<std::int32_t>(call.input("cur_len")->value(0)));
          // step counts decode calls in this synthesis from 1, since step 0 belongs to the
          // prefill.
          step = static_cast<int>(script->tokens.size());
          const auto last = layers - 1;
          // Layer l must come from offset l × block of the flat caches. With 2 layers, kv_k_1[3]
          // must equal block + 3 and kv_v_0[2] must equal -2; any other value counts as an
          // unseeded state.
          if (state.multiArray("kv_k_" + std::to_string(last))->value(3) != static_cast<double>(last * block + 3) ||
              state.multiArray("kv_v_0")->value(2) != -2.0) {
            ++script->unseededStates;
          }
        }
        const auto scores = script->logitsAt(step);
        // Float16 logits make the synthesizer read half floats.
        auto logits = MLMultiArray::make({1, vocabularySize}, MLMultiArrayDataType::float16);
        for (std::size_t i = 0; i < scores.size(); ++i) logits->setValue(static_cast<std::int64_t>(i), scores[i]);
        return Outputs{{"logits", MLFeatureValue(logits)}};
      },
      {}, states);
  testsupport::writeBundle(
      folder, std::string(names::codecFile), {arrayFeature("codes", {1, -1}, MLMultiArrayDataType::int32)},
      {arrayFeature("audio", {1, -1})},
      [script](const platform::FunctionModelCall& call) {
        const auto codes = call.input("codes");
        const auto n = codes->count();
        {
          const std::lock_guard guard(script->lock);
          script->codes.clear();
          for (std::int64_t i = 0; i < n; ++i) script->codes.push_back(static_cast<std::int32_t>(codes->value(i)));
        }
        auto audio = MLMultiArray::make({1, n * 480}, MLMultiArrayDataType::float32);
        // Code c becomes 480 samples of c / 100, so code 5 gives 0.05 for 480 samples.
        for (std::int64_t i = 0; i < n * 480; ++i) audio->setValue(i, codes->value(i / 480) / 100.0);
        return Outputs{{"audio", MLFeatureValue(audio)}};
      });
  std::ofstream(folder / "tokenizer.json") << tokenizerJson();
  for (const auto speaker : quenvox::NeuTtsConstants::speakers) {
    // Every speaker gets codes {1, 2, 3} and the text "Hi.".
    std::ofstream(folder / "samples" / (std::string(speaker) + ".json")) << quenvox::NeuTtsPrompt::SpeakerReference{{1, 2, 3}, "Hi."}.encode();
  }
}

}  // namespace neuttstest
