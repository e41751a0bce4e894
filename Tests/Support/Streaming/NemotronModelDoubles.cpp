/*
 * Builds a small Nemotron streaming geometry and writes a full set of test-double bundles for it:
 * an encoder in an "encoder" subfolder, a prediction network, a joint, an optional fused
 * prediction-and-joint network, a token vocabulary and optional JSON metadata. Each bundle pairs
 * feature descriptions with a callback computing outputs from inputs. The encoder advances the
 * cache length by outputFrames per call, and with loopsBackFresh it marks cache outputs with one
 * less than the new length and checks incoming caches for one less than the length they arrive
 * with. The prediction step adds 1 to every hidden element and fills the cell state with the input
 * token; the joints return one-hot logits at the script's token.
 */
#include "Support/Streaming/NemotronModelDoubles.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <tuple>

#include "Quenvox/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingTable.hpp"
#include "Quenvox/ModelNames.hpp"
#include "Support/BundleBuilder.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace testsupport {

namespace fs = std::filesystem;
namespace nemo = quenvox::NemotronStreamingTable;
using namespace streamingdoubles;

// Here totalMelFrames is chunkMelFrames plus preEncodeCache (16 + 4 = 20), and blankIdx equals
// vocabSize, so the blank is the last class.
quenvox::NemotronStreamingConfig smallNemotronGeometry() {
  return {.sampleRate = 16000,
          .melFeatures = 16,
          .chunkMelFrames = 16,
          .chunkMs = 160,
          .preEncodeCache = 4,
          .totalMelFrames = 20,
          .vocabSize = 1024,
          .blankIdx = 1024,
          .encoderDim = 8,
          .decoderHidden = 16,
          .decoderLayers = 2,
          .cacheChannelShape = {1, 2, 4, 8},
          .cacheTimeShape = {1, 2, 8, 3}};
}

// Keys are the snake_case names of the config fields, dumped with an indent of 2.
void writeNemotronMetadata(const fs::path& file, const quenvox::NemotronStreamingConfig& config) {
  const nlohmann::json metadata{{"sample_rate", config.sampleRate},         {"mel_features", config.melFeatures},
                                {"chunk_mel_frames", config.chunkMelFrames}, {"chunk_ms", config.chunkMs},
                                {"pre_encode_cache", config.preEncodeCache}, {"total_mel_frames", config.totalMelFrames},
                                {"vocab_size", config.vocabSize},            {"blank_idx", config.blankIdx},
                                {"encoder_dim", config.encoderDim},          {"decoder_hidden", config.decoderHidden},
                                {"decoder_layers", config.decoderLayers},    {"cache_channel_shape", config.cacheChannelShape},
                                {"cache_time_shape", config.cacheTimeShape}};
  writeFile(file, metadata.dump(2));
}

void writeNemotronExport(const fs::path& folder, const quenvox::NemotronStreamingConfig& config, JointScript script,
                         NemotronExportOptions options) {
  namespace names = quenvox::ModelNames::NemotronStreaming;
  const Shape state{config.decoderLayers, 1, config.decoderHidden};
  // One class beyond the vocabulary for the blank: 1024 tokens give 1025 logits, indices 0 to
  // 1024.
  const std::int64_t classes = config.vocabSize + 1;

  std::vector<platform::MLFeatureDescription> encoderOutputs;
  for (const auto& [name, shape, type] : std::vector<std::tuple<std::string, Shape, MLMultiArrayDataType>>{
           {nemo::encoded, {1, config.encoderDim, -1}, f32},
           {nemo::cacheChannelOut, config.cacheChannelShape, f32},
           {nemo::cacheTimeOut, config.cacheTimeShape, f32},
           {nemo::cacheLenOut, {1}, i32}}) {
    // Omitted outputs are left out of the declarations here and erased from each result below, so
    // both agree.
    if (!options.omittedEncoderOutputs.contains(name)) encoderOutputs.push_back(arrayFeature(name, shape, type));
  }
  writeBundle(
      folder / "encoder", "encoder_int8.mlmodelc",
      {arrayFeature(nemo::mel, {1, config.melFeatures, config.totalMelFrames}), arrayFeature(nemo::melLength, {1}, i32),
       arrayFeature(nemo::cacheChannel, config.cacheChannelShape), arrayFeature(nemo::cacheTime, config.cacheTimeShape),
       arrayFeature(nemo::cacheLen, {1}, i32)},
      encoderOutputs, [options, config](const FunctionModelCall& call) {
        const ModelTimer timer;
        const auto length = std::llround(call.input(nemo::cacheLen)->value(0));
        record(options.probe, *call.input(nemo::mel), std::llround(call.input(nemo::melLength)->value(0)), length);
        // The new length is the incoming one plus outputFrames, and encoded holds exactly
        // outputFrames frames, zeroed when zeroOutput is set.
        const std::int64_t next = length + options.outputFrames;
        Outputs result{
            {nemo::encoded,
             MLFeatureValue(numberedFrames(config.encoderDim, options.outputFrames, length, options.zeroOutput))},
            {nemo::cacheLenOut, MLFeatureValue(filled({1}, i32, static_cast<double>(next)))}};
        if (options.loopsBackFresh) {
          // The marker is one below the length: with outputFrames 2, a call arriving with length 0
          // marks its caches 1 and returns length 2, and the next call, arriving with 2, checks
          // for marker 1.
          requireMarker(*call.input(nemo::cacheChannel), length - 1, nemo::cacheChannel);
          requireMarker(*call.input(nemo::cacheTime), length - 1, nemo::cacheTime);
          result.emplace(nemo::cacheChannelOut, MLFeatureValue(marked(config.cacheChannelShape, static_cast<double>(next - 1))));
          result.emplace(nemo::cacheTimeOut, MLFeatureValue(marked(config.cacheTimeShape, static_cast<double>(next - 1))));
        } else {
          // Without fresh loop-back the cache inputs are handed back unchanged and unchecked.
          result.emplace(nemo::cacheChannelOut, MLFeatureValue(call.input(nemo::cacheChannel)));
          result.emplace(nemo::cacheTimeOut, MLFeatureValue(call.input(nemo::cacheTime)));
        }
        // Both branches emplace every cache output, so omitted ones are removed only once the
        // result is complete.
        for (const auto& omitted : options.omittedEncoderOutputs) result.erase(omitted);
        return result;
      });

  // The recurrent step both the prediction network and the fused network take.
  const auto step = [state](const FunctionModelCall& call, Outputs& result) {
    const auto token = std::llround(call.input(nemo::token)->value(0));
    const auto hiddenIn = call.input(nemo::hiddenIn);
    auto hidden = MLMultiArray::make(state, f32);
    // Every hidden element is the incoming one plus 1, so the state counts how many steps it has
    // been looped through.
    for (std::int64_t i = 0; i < hidden->count(); ++i) hidden->setValue(i, hiddenIn->value(i) + 1);
    result.emplace(nemo::hiddenOut, MLFeatureValue(hidden));
    result.emplace(nemo::cellOut, MLFeatureValue(filled(state, f32, static_cast<double>(token))));
    return token;
  };
  const std::vector<platform::MLFeatureDescription> stepInputs{
      arrayFeature(nemo::token, {1, 1}, i32), arrayFeature(nemo::tokenLength, {1}, i32),
      arrayFeature(nemo::hiddenIn, state), arrayFeature(nemo::cellIn, state)};
  writeBundle(folder, std::string(names::decoderFile), stepInputs,
              {arrayFeature(nemo::decoderOut, {1, config.decoderHidden, options.decoderOutFrames}),
               arrayFeature(nemo::hiddenOut, state), arrayFeature(nemo::cellOut, state)},
              [step, config, options](const FunctionModelCall& call) {
                const ModelTimer timer;
                Outputs result;
                const auto token = step(call, result);
                // decoder_out is filled with the input token across decoderOutFrames frames, and
                // the joint reads that value back as the last token.
                result.emplace(nemo::decoderOut, MLFeatureValue(filled({1, config.decoderHidden, options.decoderOutFrames},
                                                                       f32, static_cast<double>(token))));
                return result;
              });
  writeBundle(folder, std::string(names::jointFile),
              {arrayFeature(nemo::encoderStep, {1, config.encoderDim, 1}),
               arrayFeature(nemo::decoderStep, {1, config.decoderHidden, 1})},
              {arrayFeature(nemo::logits, {1, 1, 1, classes})},
              [script, classes](const FunctionModelCall& call) {
                const ModelTimer timer;
                // The frame passed to the script is one less than the encoder step's uniform
                // value.
                const auto frame = uniformValue(*call.input(nemo::encoderStep), nemo::encoderStep) - 1;
                const auto lastToken = uniformValue(*call.input(nemo::decoderStep), nemo::decoderStep);
                // Only the class the script picks gets a nonzero logit.
                return Outputs{{nemo::logits, MLFeatureValue(oneHot(classes, script(frame, lastToken).token))}};
              });
  // The fused network takes the step inputs plus the encoder step, and its script receives the
  // input token directly rather than through decoder_out.
  if (options.fusedScript) {
    auto inputs = stepInputs;
    inputs.push_back(arrayFeature(nemo::encoderStep, {1, config.encoderDim, 1}));
    writeBundle(folder, std::string(names::decoderJointFile), inputs,
                {arrayFeature(nemo::logits, {1, 1, 1, classes}), arrayFeature(nemo::hiddenOut, state),
                 arrayFeature(nemo::cellOut, state)},
                [step, classes, script = options.fusedScript](const FunctionModelCall& call) {
                  const ModelTimer timer;
                  Outputs result;
                  const auto token = step(call, result);
                  const auto frame = uniformValue(*call.input(nemo::encoderStep), nemo::encoderStep) - 1;
                  result.emplace(nemo::logits, MLFeatureValue(oneHot(classes, script(frame, token).token)));
                  return result;
                });
  }
  // The vocabulary has vocabSize tokens; the blank class is not among them.
  writeTokenVocabulary(folder / names::tokenizer, config.vocabSize);
  // Metadata is optional, so a test can produce an export that lacks it.
  if (options.writesMetadata) writeNemotronMetadata(folder / names::metadata, config);
}

}  // namespace testsupport
