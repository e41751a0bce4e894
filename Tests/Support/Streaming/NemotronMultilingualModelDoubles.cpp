/*
 * Builds the multilingual Nemotron test export on disk: writeMultilingualExport writes the encoder
 * bundle first, then each requested step bundle, then an optional tokenizer and metadata.
 * writeMultilingualBundle declares each bundle's features and installs a function that answers
 * predictions. The encoder writes frame numbers into its outputs and marks its caches, and the
 * step models read those numbers back through framesOf and consult the joint script. Every
 * function is wrapped so that each prediction first goes to the shared ModelCallLog, whose
 * parallel vectors are appended under one lock, then to the test hook, and then loses any omitted
 * outputs.
 */
#include "Support/Streaming/NemotronMultilingualModelDoubles.hpp"

#include <nlohmann/json.hpp>

#include <cmath>

#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualTable.hpp"
#include "Platform/NeuralRuntime/MLModelError.hpp"
#include "Support/BundleBuilder.hpp"
#include "Support/Streaming/StreamingModelDoubles.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace testsupport {

namespace fs = std::filesystem;
namespace table = quenvox::NemotronMultilingualTable;
using namespace streamingdoubles;
using platform::MLFeatureDescription;

// Appends to all four vectors under a single lock, so entry i of calls(), inputs(), frames() and
// backed() describes the same prediction even when doubles run on several threads.
void ModelCallLog::record(Call call, Inputs inputs, std::vector<std::int64_t> frames, bool backed) {
  std::lock_guard guard(lock_);
  calls_.push_back(std::move(call));
  inputs_.push_back(std::move(inputs));
  frames_.push_back(std::move(frames));
  backed_.push_back(backed);
}

// Returns a copy taken under the lock, so later records leave the returned vector unchanged.
std::vector<ModelCallLog::Call> ModelCallLog::calls() const {
  std::lock_guard guard(lock_);
  return calls_;
}

// Built from a snapshot returned by calls(), so the lock is held only while copying and not while
// the names are gathered.
std::vector<std::string> ModelCallLog::models() const {
  std::vector<std::string> names;
  for (const auto& call : calls()) names.push_back(call.model);
  return names;
}

std::vector<ModelCallLog::Inputs> ModelCallLog::inputs() const {
  std::lock_guard guard(lock_);
  return inputs_;
}

std::vector<std::vector<std::int64_t>> ModelCallLog::frames() const {
  std::lock_guard guard(lock_);
  return frames_;
}

std::vector<bool> ModelCallLog::backed() const {
  std::lock_guard guard(lock_);
  return backed_;
}

// Empties all four vectors under one lock so their indices stay aligned for the next records.
void ModelCallLog::clear() {
  std::lock_guard guard(lock_);
  calls_.clear();
  inputs_.clear();
  frames_.clear();
  backed_.clear();
}

// The blank 32 equals vocabSize, so the step models' logits need vocabSize + 1 = 33 classes with
// the blank last; totalMelFrames 20 is chunkMelFrames 16 plus preEncodeCache 4.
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

// Keys are the snake_case forms of the config's fields, and the JSON is written with two-space
// indentation.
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

// Empty when the call has no array "token" input, as for the encoder and the joint, so their log
// entries carry no token; otherwise element 0 rounded to the nearest integer.
std::optional<std::int64_t> tokenOf(const FunctionModelCall& call) {
  const auto value = call.prediction.inputs.featureValue(table::token);
  if (!value || !value->multiArrayValue()) return std::nullopt;
  return std::llround(value->multiArrayValue()->value(0));
}

// Gathers every array-valued input under its feature name; features that are not arrays are left
// out.
ModelCallLog::Inputs arrayInputs(const FunctionModelCall& call) {
  ModelCallLog::Inputs inputs;
  for (const auto& name : call.prediction.inputs.featureNames()) {
    const auto value = call.prediction.inputs.featureValue(name);
    if (value && value->multiArrayValue()) inputs.emplace(name, value->multiArrayValue());
  }
  return inputs;
}

// The frames a step model was given, as the encoder numbered them: one for a step, one per row
// of a speculative window; none for the encoder and the prediction network.
std::vector<std::int64_t> framesOf(const FunctionModelCall& call) {
  const auto input = [&](const char* name) -> std::shared_ptr<MLMultiArray> {
    const auto value = call.prediction.inputs.featureValue(name);
    return value ? value->multiArrayValue() : nullptr;
  };
  // A joint or fused model fed an encoder frame: its sampled values must agree, and that number is
  // the frame.
  if (const auto step = input(table::encoderStep)) return {uniformValue(*step, table::encoderStep)};
  const auto projected = input(table::encoderProj);
  // With neither input, or a proj input not of rank 3, the call is the encoder or the prediction
  // network and has no frames.
  if (!projected || projected->shape().size() != 3) return {};
  std::vector<std::int64_t> frames;
  // Row r spans elements r * width to r * width + width - 1, which assumes a leading dimension of
  // 1 and a contiguous layout; only each row's first and last elements are compared. Example: a
  // [1, 4, 640] window holding 3, 4, 0, 0 gives frames {3, 4, 0, 0}, and the zeros are later
  // answered with the blank.
  const std::int64_t rows = projected->shape()[1], width = projected->shape()[2];
  for (std::int64_t row = 0; row < rows; ++row) {
    const double first = projected->value(row * width);
    if (projected->value(row * width + width - 1) != first) {
      throw platform::MLModelError(platform::MLModelError::Code::predictionFailed,
                                   "row " + std::to_string(row) + " of encoder_proj is not one frame of the encoder double");
    }
    frames.push_back(std::llround(first));
  }
  return frames;
}

// The recurrent step every step model takes: hidden values up by one, cell values the token.
void stepState(const FunctionModelCall& call, const Shape& state, Outputs& result) {
  // Both outputs take the state shape [layers, 1, hidden]: an h_in of 4 gives an h_out of 5
  // everywhere, and a fed token of 7 fills every cell value with 7, so tests can tell how many
  // steps ran and which token was fed last.
  const auto hiddenIn = call.input(table::hiddenIn);
  auto hidden = MLMultiArray::make(state, f32);
  for (std::int64_t i = 0; i < hidden->count(); ++i) hidden->setValue(i, hiddenIn->value(i) + 1);
  result.emplace(table::hiddenOut, MLFeatureValue(hidden));
  result.emplace(table::cellOut, MLFeatureValue(filled(state, f32, static_cast<double>(*tokenOf(call)))));
}

// The scripted token of a frame: the blank for frame 0 (no frame of the encoder's: padding or
// a warm-up) and without a script.
std::int64_t scripted(const JointScript& script, std::int64_t frame, std::int64_t lastToken, std::int64_t blank) {
  // Frame 0 is what a zero row of a speculative window decodes to, while the encoder double
  // numbers real frames from 1.
  if (!script || frame == 0) return blank;
  return script(frame, lastToken).token;
}

// One-hot rows [1, R, 1, classes] of the given element type; strided rows lie `classes + 3`
// elements apart.
std::shared_ptr<MLMultiArray> logitRows(const std::vector<std::int64_t>& tokens, std::int64_t classes,
                                        MLMultiArrayDataType type, bool strided) {
  // Example: 33 classes with strided rows gives rowStride 36 and strides {R * 36, 36, 33, 1}, so
  // elements 33 to 35 after each row are gaps a reader must skip; laidOutArray hands the lambda
  // each row index, and the lambda sets 1 only at that row's token.
  const auto rows = static_cast<std::int64_t>(tokens.size());
  const std::int64_t rowStride = strided ? classes + 3 : classes;
  return laidOutArray(
      {1, rows, 1, classes},
      [&](std::int64_t row, std::int64_t k) { return k == tokens[static_cast<std::size_t>(row)] ? 1.0f : 0.0f; }, type,
      Shape{rows * rowStride, rowStride, classes, 1});
}

// Matches by exact feature name and returns the filtered list that it took by value.
std::vector<MLFeatureDescription> without(std::vector<MLFeatureDescription> features, const std::set<std::string>& names) {
  std::erase_if(features, [&](const MLFeatureDescription& feature) { return names.contains(feature.name); });
  return features;
}

}  // namespace

void writeMultilingualBundle(const fs::path& folder, const quenvox::NemotronMultilingualStreamingConfig& config,
                             const std::string& model, const MultilingualExportOptions& options) {
  // The prediction network state is [layers, 1, hidden], which is [2, 1, 640] for the small
  // geometry; classes adds one slot to the vocabulary for the blank.
  const Shape state{config.decoderLayers, 1, config.decoderHidden};
  const std::int64_t classes = config.vocabSize + 1;
  const std::int64_t blank = config.blankIdx;
  const std::int64_t width = table::projectionWidth;
  const std::int64_t encoderInputWidth = options.encoderInputWidth.value_or(config.encoderDim);
  // The name gets the package extension when the model is listed in options.packaged, and the
  // compiled extension otherwise.
  const std::string bundleName =
      model + std::string(options.packaged.contains(model) ? table::packageExtension : table::compiledExtension);
  // Omitted names are removed both from the declared outputs and from every answer, so the bundle
  // neither declares nor returns them.
  const auto omitted = options.omittedOutputs.contains(model) ? options.omittedOutputs.at(model) : std::set<std::string>{};
  // Every double: logged, timed as model time, run through the test's hook, and answering
  // only what it declares.
  const auto logged = [calls = options.calls, hook = options.beforePrediction, model,
                       omitted](platform::ModelFunction function) -> platform::ModelFunction {
    // The call is logged before the hook runs, so a hook that blocks or throws still leaves its
    // call in the log; the timer lives for the whole prediction, hook included. backed is true
    // when the prediction was handed output backings.
    return [calls, hook, model, omitted, function = std::move(function)](const FunctionModelCall& call) {
      const ModelTimer timer;
      if (calls) {
        calls->record({model, tokenOf(call)}, arrayInputs(call), framesOf(call), !call.prediction.outputBackings.empty());
      }
      if (hook) hook(model);
      auto outputs = function(call);
      for (const auto& name : omitted) outputs.erase(name);
      return outputs;
    };
  };
  // Every bundle shares the folder and bundleName of this call; only the stateful encoder passes
  // states.
  const auto write = [&](std::vector<MLFeatureDescription> inputs, std::vector<MLFeatureDescription> outputs,
                         platform::ModelFunction function, std::vector<MLFeatureDescription> states = {}) {
    writeBundle(folder, bundleName, std::move(inputs), without(std::move(outputs), omitted), logged(std::move(function)),
                {}, std::move(states));
  };
  // The inputs shared by every step model: the fed token, its length and the LSTM state pair.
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
  // Keeps the model's own output first, followed by h_out and c_out.
  const auto withOutput = [&](MLFeatureDescription first) {
    std::vector<MLFeatureDescription> outputs{std::move(first)};
    outputs.insert(outputs.end(), stateOutputs.begin(), stateOutputs.end());
    return outputs;
  };
  const auto script = options.script;
  // The fused step models: the frame they were given and the token fed.
  const auto fusedToken = [script, blank](const FunctionModelCall& call) {
    return scripted(script, framesOf(call).front(), *tokenOf(call), blank);
  };
  const auto fusedLogits = [state, classes, fusedToken](const FunctionModelCall& call) {
    Outputs result{{table::logits, MLFeatureValue(oneHot(classes, fusedToken(call)))}};
    stepState(call, state, result);
    return result;
  };

  if (model == "encoder") {
    // encodedWidth and projWidth default to encoderDim and table::projectionWidth; an override
    // changes both the declared shape and the shape answered.
    const std::int64_t frames = options.encoderFrames;
    const std::int64_t encodedWidth = options.encodedWidth.value_or(config.encoderDim);
    const std::int64_t projWidth = options.encoderProjWidth.value_or(width);
    std::vector<MLFeatureDescription> inputs{arrayFeature(table::mel, {1, config.melFeatures, config.totalMelFrames}),
                                             arrayFeature(table::melLength, {1}, i32),
                                             arrayFeature(table::cacheLen, {1}, i32),
                                             arrayFeature(table::promptId, {1}, i32)};
    const auto answerShape = options.encodedAnswerShape;
    // With encodedAnswerShape set, every dimension of "encoded" is declared flexible (-1), and the
    // answer is zeros of that shape instead of numbered frames.
    std::vector<MLFeatureDescription> outputs{
        arrayFeature(table::encoded, answerShape ? std::vector<std::int64_t>(answerShape->size(), -1)
                                                 : std::vector<std::int64_t>{1, encodedWidth, frames}),
        arrayFeature(table::cacheLenOut, {1}, i32)};
    std::vector<MLFeatureDescription> states;
    const std::vector<MLFeatureDescription> caches{arrayFeature(table::cacheChannel, config.cacheChannelShape),
                                                   arrayFeature(table::cacheTime, config.cacheTimeShape)};
    // A stateful encoder keeps both caches as model states; otherwise they are inputs and come
    // back as cache_channel_out and cache_time_out for the caller to loop back.
    if (options.statefulEncoder) {
      states = caches;
    } else {
      inputs.insert(inputs.end(), caches.begin(), caches.end());
      outputs.push_back(arrayFeature(table::cacheChannelOut, config.cacheChannelShape));
      outputs.push_back(arrayFeature(table::cacheTimeOut, config.cacheTimeShape));
    }
    if (options.encoderProjOutput) {
      outputs.push_back(arrayFeature(table::encoderProj, {1, frames, projWidth}, options.encoderProjType));
    }
    write(inputs, outputs,
          [config, frames, encodedWidth, projWidth, answerShape, stateful = options.statefulEncoder,
           proj = options.encoderProjOutput, projType = options.encoderProjType](const FunctionModelCall& call) {
            // L counts the frames given so far, plus one: frame t of this pass is the stream's
            // frame L - 1 + t, written as L + t. The caches must be the ones the previous pass
            // left (element 0 holds L - 1), in the model state or handed back.
            const auto length = std::llround(call.input(table::cacheLen)->value(0));
            // Example: a pass handed cache_len 3 with 2 frames requires element 0 of the caches to
            // be 2, writes 4 there, answers frames 3 and 4 and returns cache_len_out 5; a next
            // pass handed 5 then finds the 4 it needs. The stateful path checks and advances only
            // the channel cache.
            if (stateful) {
              auto& cache = *call.prediction.state->multiArray(table::cacheChannel);
              requireMarker(cache, length - 1, table::cacheChannel);
              cache.setValue(0, static_cast<double>(length - 1 + frames));
            } else {
              requireMarker(*call.input(table::cacheChannel), length - 1, table::cacheChannel);
              requireMarker(*call.input(table::cacheTime), length - 1, table::cacheTime);
            }
            // numberedFrames fills every value of column t of [1, width, frames] with length + t.
            Outputs result{{table::encoded, MLFeatureValue(answerShape ? filled(*answerShape, f32, 0.0)
                                                                       : numberedFrames(encodedWidth, frames, length, false))},
                           {table::cacheLenOut, MLFeatureValue(filled({1}, i32, static_cast<double>(length + frames)))}};
            if (!stateful) {
              result.emplace(table::cacheChannelOut,
                             MLFeatureValue(marked(config.cacheChannelShape, static_cast<double>(length - 1 + frames))));
              result.emplace(table::cacheTimeOut,
                             MLFeatureValue(marked(config.cacheTimeShape, static_cast<double>(length - 1 + frames))));
            }
            // Element i lies in row i / projWidth, so every value of row t is length + t, matching
            // "encoded" and letting framesOf read the frame from either end of the row.
            if (proj) {
              auto projected = MLMultiArray::make({1, frames, projWidth}, projType);
              for (std::int64_t i = 0; i < projected->count(); ++i) {
                projected->setValue(i, static_cast<double>(length + i / projWidth));
              }
              result.emplace(table::encoderProj, MLFeatureValue(projected));
            }
            return result;
          },
          states);
  } else if (model == "decoder") {
    // decoder_out repeats the fed token in every element, and the joint later reads it back as the
    // last token.
    std::vector<MLFeatureDescription> outputs{arrayFeature(table::decoderOut, {1, width, 1})};
    if (!options.decoderOmitsState) outputs.insert(outputs.end(), stateOutputs.begin(), stateOutputs.end());
    write(stepInputs, outputs, [state, width, omits = options.decoderOmitsState](const FunctionModelCall& call) {
      Outputs result{{table::decoderOut, MLFeatureValue(filled({1, width, 1}, f32, static_cast<double>(*tokenOf(call))))}};
      if (!omits) stepState(call, state, result);
      return result;
    });
  } else if (model == "joint") {
    // The joint's frame comes from its uniform "encoder" input and its last token from its uniform
    // "decoder" input; it has no token input, so its log entry has no token.
    write({arrayFeature(table::encoderStep, {1, encoderInputWidth, 1}), arrayFeature(table::decoderStep, {1, width, 1})},
          {arrayFeature(table::logits, {1, 1, 1, classes})}, [script, classes, blank](const FunctionModelCall& call) {
            const auto lastToken = uniformValue(*call.input(table::decoderStep), table::decoderStep);
            const auto token = scripted(script, framesOf(call).front(), lastToken, blank);
            return Outputs{{table::logits, MLFeatureValue(oneHot(classes, token))}};
          });
  } else if (model == "decoder_joint") {
    write(withInput(arrayFeature(table::encoderStep, {1, encoderInputWidth, 1})),
          withOutput(arrayFeature(table::logits, {1, 1, 1, classes})), fusedLogits);
  } else if (model == "decoder_joint_noencproj") {
    // Answers like decoder_joint, but the frame comes from a one-row encoder_proj instead of an
    // encoder step.
    write(withInput(arrayFeature(table::encoderProj, {1, 1, options.encoderProjInputWidth.value_or(width)})),
          withOutput(arrayFeature(table::logits, {1, 1, 1, classes})), fusedLogits);
  } else if (model == "decoder_joint_argmax") {
    // Answers the scripted token itself as token_id rather than as one-hot logits.
    write(withInput(arrayFeature(table::encoderStep, {1, encoderInputWidth, 1})),
          withOutput(arrayFeature(table::tokenId, {1}, i32)), [state, fusedToken](const FunctionModelCall& call) {
            Outputs result{{table::tokenId, MLFeatureValue(filled({1}, i32, static_cast<double>(fusedToken(call))))}};
            stepState(call, state, result);
            return result;
          });
  } else if (model == "joint_noencproj_batched") {
    const auto& projShape = options.batchedProjShape;
    // The window dimension is declared as the second dimension of projShape, or as flexible (-1)
    // when logits are strided or projShape has fewer than two dimensions; with the default {1, 4,
    // 640} it is 4.
    const std::int64_t window = options.stridedBatchedLogits || projShape.size() < 2 ? -1 : projShape[1];
    write({arrayFeature(table::encoderProj, projShape), arrayFeature(table::decoderStep, {1, width, 1})},
          {arrayFeature(table::logits, {1, window, 1, classes}, options.batchedLogitsType)},
          [script, classes, blank, type = options.batchedLogitsType,
           strided = options.stridedBatchedLogits](const FunctionModelCall& call) {
            const auto lastToken = uniformValue(*call.input(table::decoderStep), table::decoderStep);
            std::vector<std::int64_t> tokens;
            // Every row shares the last token taken from the decoder input, and a row numbered 0
            // answers the blank.
            for (const auto frame : framesOf(call)) tokens.push_back(scripted(script, frame, lastToken, blank));
            return Outputs{{table::logits, MLFeatureValue(logitRows(tokens, classes, type, strided))}};
          });
  } else {
    // Thrown before write, so an unknown name writes no bundle.
    throw std::invalid_argument("no multilingual model double named " + model);
  }
}

void writeMultilingualExport(const fs::path& folder, const quenvox::NemotronMultilingualStreamingConfig& config,
                             MultilingualExportOptions options) {
  // The encoder is written unconditionally and first, and options.models adds the other bundles
  // after it.
  writeMultilingualBundle(folder, config, "encoder", options);
  for (const auto& model : options.models) writeMultilingualBundle(folder, config, model, options);
  if (options.writesTokenizer) {
    nlohmann::json vocabulary = nlohmann::json::object();
    // Ids 0 to vocabSize - 1 get "▁w" followed by the id; the blank, equal to vocabSize in the
    // small geometry, gets no piece.
    for (std::int64_t id = 0; id < config.vocabSize; ++id) vocabulary[std::to_string(id)] = "\u2581w" + std::to_string(id);
    // The tag pieces replace the defaults only for ids the config lists, and options.pieces,
    // applied afterwards, override both.
    if (config.langTagTokenIds.contains(30)) vocabulary["30"] = "<en>";
    if (config.langTagTokenIds.contains(31)) vocabulary["31"] = "<fr>";
    for (const auto& [id, piece] : options.pieces) vocabulary[std::to_string(id)] = piece;
    writeFile(folder / std::string(table::names::tokenizer), vocabulary.dump());
  }
  if (options.writesMetadata) writeMultilingualMetadata(folder / std::string(table::names::metadata), config);
}

}  // namespace testsupport
