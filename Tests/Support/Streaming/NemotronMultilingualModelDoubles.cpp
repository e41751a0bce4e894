#include "Support/Streaming/NemotronMultilingualModelDoubles.hpp"

#include <nlohmann/json.hpp>

#include <cmath>

#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualTable.hpp"
#include "Support/BundleBuilder.hpp"
#include "Support/Streaming/StreamingModelDoubles.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace testsupport {

namespace fs = std::filesystem;
namespace table = quenvox::NemotronMultilingualTable;
using namespace streamingdoubles;
using platform::MLFeatureDescription;

void ModelCallLog::record(Call call, Inputs inputs) {
  std::lock_guard guard(lock_);
  calls_.push_back(std::move(call));
  inputs_.push_back(std::move(inputs));
}

std::vector<ModelCallLog::Call> ModelCallLog::calls() const {
  std::lock_guard guard(lock_);
  return calls_;
}

std::vector<std::string> ModelCallLog::models() const {
  std::vector<std::string> names;
  for (const auto& call : calls()) names.push_back(call.model);
  return names;
}

std::vector<ModelCallLog::Inputs> ModelCallLog::inputs() const {
  std::lock_guard guard(lock_);
  return inputs_;
}

void ModelCallLog::clear() {
  std::lock_guard guard(lock_);
  calls_.clear();
  inputs_.clear();
}

quenvox::NemotronMultilingualStreamingConfig smallMultilingualGeometry() {
  return {.sampleRate = 16000,
          .melFeatures = 16,
          .chunkMelFrames = 16,
          .chunkMs = 160,
          .preEncodeCache = 4,
          .totalMelFrames = 20,
          .vocabSize = 32,
          .blankIdx = 32,
          .encoderDim = 8,
          .decoderHidden = 640,
          .decoderLayers = 2,
          .cacheChannelShape = {1, 2, 4, 8},
          .cacheTimeShape = {1, 2, 8, 3},
          .numPrompts = 128,
          .defaultPromptId = 101,
          .promptDictionary = {{"auto", 101}, {"en-US", 3}, {"fr", 5}},
          .langTagTokenIds = {30, 31}};
}

void writeMultilingualMetadata(const fs::path& file, const quenvox::NemotronMultilingualStreamingConfig& config) {
  const nlohmann::json metadata{{"sample_rate", config.sampleRate},
                                {"mel_features", config.melFeatures},
                                {"chunk_mel_frames", config.chunkMelFrames},
                                {"chunk_ms", config.chunkMs},
                                {"pre_encode_cache", config.preEncodeCache},
                                {"total_mel_frames", config.totalMelFrames},
                                {"vocab_size", config.vocabSize},
                                {"blank_idx", config.blankIdx},
                                {"encoder_dim", config.encoderDim},
                                {"decoder_hidden", config.decoderHidden},
                                {"decoder_layers", config.decoderLayers},
                                {"cache_channel_shape", config.cacheChannelShape},
                                {"cache_time_shape", config.cacheTimeShape},
                                {"num_prompts", config.numPrompts},
                                {"default_prompt_id", config.defaultPromptId},
                                {"prompt_dictionary", config.promptDictionary},
                                {"lang_tag_token_ids", config.langTagTokenIds}};
  writeFile(file, metadata.dump(2));
}

namespace {

std::optional<std::int64_t> tokenOf(const FunctionModelCall& call) {
  const auto value = call.prediction.inputs.featureValue(table::token);
  if (!value || !value->multiArrayValue()) return std::nullopt;
  return std::llround(value->multiArrayValue()->value(0));
}

ModelCallLog::Inputs arrayInputs(const FunctionModelCall& call) {
  ModelCallLog::Inputs inputs;
  for (const auto& name : call.prediction.inputs.featureNames()) {
    const auto value = call.prediction.inputs.featureValue(name);
    if (value && value->multiArrayValue()) inputs.emplace(name, value->multiArrayValue());
  }
  return inputs;
}

// The recurrent step every step model takes: hidden values up by one, cell values the token.
void stepState(const FunctionModelCall& call, const Shape& state, Outputs& result) {
  const auto hiddenIn = call.input(table::hiddenIn);
  auto hidden = MLMultiArray::make(state, f32);
  for (std::int64_t i = 0; i < hidden->count(); ++i) hidden->setValue(i, hiddenIn->value(i) + 1);
  result.emplace(table::hiddenOut, MLFeatureValue(hidden));
  result.emplace(table::cellOut, MLFeatureValue(filled(state, f32, static_cast<double>(*tokenOf(call)))));
}

// Scores with the blank on top.
std::shared_ptr<MLMultiArray> blankLogits(const Shape& shape, std::int64_t blank) {
  auto logits = MLMultiArray::make(shape, f32);
  const std::int64_t classes = shape.back();
  for (std::int64_t row = 0; row < logits->count() / classes; ++row) logits->setValue(row * classes + blank, 1.0);
  return logits;
}

}  // namespace

void writeMultilingualBundle(const fs::path& folder, const quenvox::NemotronMultilingualStreamingConfig& config,
                             const std::string& model, const MultilingualExportOptions& options) {
  const Shape state{config.decoderLayers, 1, config.decoderHidden};
  const std::int64_t classes = config.vocabSize + 1;
  const std::int64_t width = table::projectionWidth;
  const std::int64_t encoderInputWidth = options.encoderInputWidth.value_or(config.encoderDim);
  const std::string bundleName =
      model + std::string(options.packaged.contains(model) ? table::packageExtension : table::compiledExtension);
  const auto logged = [calls = options.calls, model](platform::ModelFunction function) -> platform::ModelFunction {
    return [calls, model, function = std::move(function)](const FunctionModelCall& call) {
      if (calls) calls->record({model, tokenOf(call)}, arrayInputs(call));
      return function(call);
    };
  };
  const std::vector<MLFeatureDescription> stepInputs{
      arrayFeature(table::token, {1, 1}, i32), arrayFeature(table::tokenLength, {1}, i32),
      arrayFeature(table::hiddenIn, state), arrayFeature(table::cellIn, state)};
  const auto withInput = [&](MLFeatureDescription extra) {
    auto inputs = stepInputs;
    inputs.push_back(std::move(extra));
    return inputs;
  };
  const std::vector<MLFeatureDescription> stateOutputs{arrayFeature(table::hiddenOut, state),
                                                       arrayFeature(table::cellOut, state)};
  const auto withOutput = [&](MLFeatureDescription first) {
    std::vector<MLFeatureDescription> outputs{std::move(first)};
    outputs.insert(outputs.end(), stateOutputs.begin(), stateOutputs.end());
    return outputs;
  };
  const Shape logitsShape{1, 1, 1, classes};
  const auto fusedLogits = logged([state, logitsShape, blank = config.blankIdx](const FunctionModelCall& call) {
    Outputs result{{table::logits, MLFeatureValue(blankLogits(logitsShape, blank))}};
    stepState(call, state, result);
    return result;
  });

  if (model == "encoder") {
    const std::int64_t frames = options.encoderFrames;
    const std::int64_t encodedWidth = options.encodedWidth.value_or(config.encoderDim);
    const std::int64_t projWidth = options.encoderProjWidth.value_or(width);
    std::vector<MLFeatureDescription> inputs{arrayFeature(table::mel, {1, config.melFeatures, config.totalMelFrames}),
                                             arrayFeature(table::melLength, {1}, i32),
                                             arrayFeature(table::cacheLen, {1}, i32),
                                             arrayFeature(table::promptId, {1}, i32)};
    std::vector<MLFeatureDescription> outputs{arrayFeature(table::encoded, {1, encodedWidth, frames}),
                                              arrayFeature(table::cacheLenOut, {1}, i32)};
    std::vector<MLFeatureDescription> states;
    const std::vector<MLFeatureDescription> caches{arrayFeature(table::cacheChannel, config.cacheChannelShape),
                                                   arrayFeature(table::cacheTime, config.cacheTimeShape)};
    if (options.statefulEncoder) {
      states = caches;
    } else {
      inputs.insert(inputs.end(), caches.begin(), caches.end());
      outputs.push_back(arrayFeature(table::cacheChannelOut, config.cacheChannelShape));
      outputs.push_back(arrayFeature(table::cacheTimeOut, config.cacheTimeShape));
    }
    if (options.encoderProjOutput) outputs.push_back(arrayFeature(table::encoderProj, {1, frames, projWidth}));
    writeBundle(folder, bundleName, inputs, outputs,
                logged([config, frames, encodedWidth, projWidth, stateful = options.statefulEncoder,
                        proj = options.encoderProjOutput](const FunctionModelCall& call) {
                  const auto length = std::llround(call.input(table::cacheLen)->value(0));
                  Outputs result{
                      {table::encoded, MLFeatureValue(numberedFrames(encodedWidth, frames, length, false))},
                      {table::cacheLenOut, MLFeatureValue(filled({1}, i32, static_cast<double>(length + frames)))}};
                  if (!stateful) {
                    result.emplace(table::cacheChannelOut, MLFeatureValue(marked(config.cacheChannelShape, 1)));
                    result.emplace(table::cacheTimeOut, MLFeatureValue(marked(config.cacheTimeShape, 1)));
                  }
                  if (proj) result.emplace(table::encoderProj, MLFeatureValue(filled({1, frames, projWidth}, f32, 1)));
                  return result;
                }),
                {}, states);
  } else if (model == "decoder") {
    std::vector<MLFeatureDescription> outputs{arrayFeature(table::decoderOut, {1, width, 1})};
    if (!options.decoderOmitsState) outputs.insert(outputs.end(), stateOutputs.begin(), stateOutputs.end());
    writeBundle(folder, bundleName, stepInputs, outputs,
                logged([state, width, omits = options.decoderOmitsState](const FunctionModelCall& call) {
                  Outputs result{{table::decoderOut, MLFeatureValue(filled({1, width, 1}, f32,
                                                                           static_cast<double>(*tokenOf(call))))}};
                  if (!omits) stepState(call, state, result);
                  return result;
                }));
  } else if (model == "joint") {
    writeBundle(folder, bundleName,
                {arrayFeature(table::encoderStep, {1, encoderInputWidth, 1}), arrayFeature(table::decoderStep, {1, width, 1})},
                {arrayFeature(table::logits, logitsShape)},
                logged([logitsShape, blank = config.blankIdx](const FunctionModelCall&) {
                  return Outputs{{table::logits, MLFeatureValue(blankLogits(logitsShape, blank))}};
                }));
  } else if (model == "decoder_joint") {
    writeBundle(folder, bundleName, withInput(arrayFeature(table::encoderStep, {1, encoderInputWidth, 1})),
                withOutput(arrayFeature(table::logits, logitsShape)), fusedLogits);
  } else if (model == "decoder_joint_noencproj") {
    writeBundle(folder, bundleName, withInput(arrayFeature(table::encoderProj, {1, 1, options.encoderProjInputWidth.value_or(width)})),
                withOutput(arrayFeature(table::logits, logitsShape)), fusedLogits);
  } else if (model == "decoder_joint_argmax") {
    writeBundle(folder, bundleName, withInput(arrayFeature(table::encoderStep, {1, encoderInputWidth, 1})),
                withOutput(arrayFeature(table::tokenId, {1}, i32)),
                logged([state, blank = config.blankIdx](const FunctionModelCall& call) {
                  Outputs result{{table::tokenId, MLFeatureValue(filled({1}, i32, static_cast<double>(blank)))}};
                  stepState(call, state, result);
                  return result;
                }));
  } else if (model == "joint_noencproj_batched") {
    const auto& projShape = options.batchedProjShape;
    const std::int64_t window = projShape.size() >= 2 ? projShape[1] : -1;
    const Shape batchedLogits{1, window, 1, classes};
    writeBundle(folder, bundleName,
                {arrayFeature(table::encoderProj, projShape), arrayFeature(table::decoderStep, {1, width, 1})},
                {arrayFeature(table::logits, batchedLogits)},
                logged([classes, blank = config.blankIdx](const FunctionModelCall& call) {
                  const std::int64_t rows = call.input(table::encoderProj)->shape()[1];
                  return Outputs{{table::logits, MLFeatureValue(blankLogits({1, rows, 1, classes}, blank))}};
                }));
  } else {
    throw std::invalid_argument("no multilingual model double named " + model);
  }
}

void writeMultilingualExport(const fs::path& folder, const quenvox::NemotronMultilingualStreamingConfig& config,
                             MultilingualExportOptions options) {
  writeMultilingualBundle(folder, config, "encoder", options);
  for (const auto& model : options.models) writeMultilingualBundle(folder, config, model, options);
  if (options.writesTokenizer) {
    nlohmann::json vocabulary = nlohmann::json::object();
    for (std::int64_t id = 0; id < config.vocabSize; ++id) vocabulary[std::to_string(id)] = "\u2581w" + std::to_string(id);
    if (config.langTagTokenIds.contains(30)) vocabulary["30"] = "<en>";
    if (config.langTagTokenIds.contains(31)) vocabulary["31"] = "<fr>";
    for (const auto& [id, piece] : options.pieces) vocabulary[std::to_string(id)] = piece;
    writeFile(folder / std::string(table::names::tokenizer), vocabulary.dump());
  }
  if (options.writesMetadata) writeMultilingualMetadata(folder / std::string(table::names::metadata), config);
}

}  // namespace testsupport
