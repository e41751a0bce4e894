/*
 * Writes model bundles for the Parakeet pipeline whose functions build outputs from their inputs'
 * shapes and values, so preprocessor, encoder, decoder and joint run without a network. One front
 * end puts each encoder frame's index in its values; the frame-coded one carries a per-frame level
 * from the audio samples through mel and encoder, so a joint script decides tokens from what was
 * "spoken". Every function body holds a ModelTimer that adds its time to one atomic counter, and
 * an optional FrontEndProbe records what preprocessor and encoder were handed. writeModelSet()
 * picks the file names and sizes for a model version and writes the whole set with a vocabulary.
 */
#include "Support/Parakeet/ParakeetModelDoubles.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>
#include <stdexcept>
#include <string>

#include "Platform/NeuralRuntime/MLModelError.hpp"
#include "Quenvox/ASR/Parakeet/AsrModels.hpp"
#include "Quenvox/ASR/Parakeet/ParakeetModelTable.hpp"
#include "Quenvox/Shared/ANEMemoryUtils.hpp"
#include "Support/BundleBuilder.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace testsupport {

namespace fs = std::filesystem;
namespace table = quenvox::ParakeetModelTable;
using platform::FunctionModelCall;
using platform::MLFeatureValue;
using platform::MLModelError;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using Outputs = std::map<std::string, MLFeatureValue>;
using Shape = std::vector<std::int64_t>;

namespace {

constexpr std::int64_t melBins = 128;
// With 160 samples per mel frame and 8 mel frames per encoder frame, one encoder frame spans 1,280
// samples.
constexpr std::int64_t samplesPerMelFrame = 160;
constexpr std::int64_t melFramesPerEncoderFrame = 8;
constexpr MLMultiArrayDataType f32 = MLMultiArrayDataType::float32;
constexpr MLMultiArrayDataType i32 = MLMultiArrayDataType::int32;

// The caller's backing for an output when it fits, else a new array.
std::shared_ptr<MLMultiArray> outputArray(const FunctionModelCall& call, const std::string& name, const Shape& shape,
                                          MLMultiArrayDataType type) {
  const auto found = call.prediction.outputBackings.find(name);
  // A backing is used only when its shape and type match exactly; otherwise it stays untouched and
  // a new array is returned.
  if (found != call.prediction.outputBackings.end() && found->second->shape() == shape &&
      found->second->dataType() == type) {
    return found->second;
  }
  return MLMultiArray::make(shape, type);
}

std::shared_ptr<MLMultiArray> filled(const Shape& shape, MLMultiArrayDataType type, double value) {
  auto array = MLMultiArray::make(shape, type);
  for (std::int64_t i = 0; i < array->count(); ++i) array->setValue(i, value);
  return array;
}

// Every length output is such a one-element int32 array.
std::shared_ptr<MLMultiArray> scalar(double value) { return filled({1}, i32, value); }

// The one value a step input holds in every element, read through the array's strides at
// its ends and in between.
std::int64_t uniformValue(const MLMultiArray& array, const std::string& name) {
  const double first = array.value(0);
  // Only element 0 and elements 1, count / 2 and count - 1 are compared; the value is then rounded
  // to the nearest integer.
  for (const std::int64_t index : {std::int64_t{1}, array.count() / 2, array.count() - 1}) {
    if (array.value(index) != first) {
      throw MLModelError(MLModelError::Code::predictionFailed,
                         name + " holds " + std::to_string(first) + " at element 0 but " +
                             std::to_string(array.value(index)) + " at element " + std::to_string(index));
    }
  }
  return std::llround(first);
}

// Summed by every model function on every thread; parakeetModelTime() reads it.
std::atomic<std::int64_t> modelNanoseconds{0};

// Tells the probe (if any) what a preprocessor pass was given.
void record(FrontEndProbe* probe, const MLMultiArray& audio, std::int64_t valid) {
  if (!probe) return;
  const std::int64_t samples = audio.shape()[1];
  // The whole padded signal (shape[1] samples) is copied; the valid length is passed separately.
  std::vector<float> copy(static_cast<std::size_t>(samples));
  for (std::int64_t i = 0; i < samples; ++i) copy[static_cast<std::size_t>(i)] = static_cast<float>(audio.value(i));
  probe->preprocessed(std::move(copy), valid);
}

// Keeps the core busy for a model's compute time.
void compute(std::chrono::microseconds time) {
  if (time.count() <= 0) return;
  // A busy wait on the steady clock instead of a sleep keeps the core occupied as real compute
  // would; zero or negative time returns at once.
  const auto until = std::chrono::steady_clock::now() + time;
  while (std::chrono::steady_clock::now() < until) {
  }
}

constexpr float codedBase = 0.25f;
// Level = 0.25 + token / 16384: token 8191 gives about 0.74994.
constexpr float codedStep = 1.0f / 16384;  // keeps every code of a 8192-token vocabulary below 0.75
// Below the base level, so a silent (zero) sample decodes to -1 and no token.
constexpr float codedQuiet = 0.2f;

// 16,000 samples give 101 mel frames; even zero samples give one.
std::int64_t melFrames(std::int64_t samples) { return samples / samplesPerMelFrame + 1; }
std::int64_t encoderFrames(std::int64_t mel) {
  // Rounds up: 101 mel frames give 13 encoder frames, 8 give 1, 9 give 2.
  return (mel + melFramesPerEncoderFrame - 1) / melFramesPerEncoderFrame;
}

Outputs encoderOutputs(std::int64_t frames, std::int64_t validFrames, std::int64_t hiddenSize, EncoderLayout layout) {
  return {{table::encoderOutput, MLFeatureValue(parakeetEncoderFrames(frames, hiddenSize, layout))},
          {table::encoderLength, MLFeatureValue(scalar(static_cast<double>(std::min(validFrames, frames))))}};
}

std::shared_ptr<MLMultiArray> topKArray(const std::vector<double>& values, MLMultiArrayDataType type, bool strided) {
  const auto k = static_cast<std::int64_t>(values.size());
  // The strided form is an aligned {1, k, 1} array, the plain form {1, 1, k}; both are filled by
  // flat index.
  auto array = strided ? quenvox::ANEMemoryUtils::createAlignedArray({1, k, 1}, type, true)
                       : MLMultiArray::make({1, 1, k}, type);
  for (std::int64_t i = 0; i < k; ++i) array->setValue(i, values[static_cast<std::size_t>(i)]);
  return array;
}

}  // namespace

std::chrono::nanoseconds parakeetModelTime() { return std::chrono::nanoseconds(modelNanoseconds.load()); }

ModelTimer::~ModelTimer() {
  const auto elapsed = std::chrono::steady_clock::now() - start_;
  // Adds the time since start_ to the shared counter when the timer leaves scope, also when the
  // function throws.
  modelNanoseconds += std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
}

void FrontEndProbe::preprocessed(std::vector<float> audio, std::int64_t audioLength) {
  std::lock_guard guard(lock_);
  // Each preprocessor pass opens a Pass without a mel length; encoded() completes it.
  passes_.push_back({std::move(audio), audioLength, std::nullopt, {}});
}

void FrontEndProbe::keepMel() {
  std::lock_guard guard(lock_);
  keepsMel_ = true;
}

void FrontEndProbe::encoded(std::int64_t melLength, const MLMultiArray& mel) {
  std::lock_guard guard(lock_);
  // An injected failure throws before any pass is touched, so the failing call leaves passes()
  // unchanged.
  if (encodeFailures_ > 0) {
    --encodeFailures_;
    throw MLModelError(MLModelError::Code::predictionFailed, "injected encoder failure");
  }
  // Passes on parallel workers interleave: the encoder run completes the oldest open pass.
  auto open = std::find_if(passes_.begin(), passes_.end(), [](const Pass& pass) { return !pass.melLength; });
  // An encoder run with no open pass gets a new Pass with no audio.
  if (open == passes_.end()) open = passes_.insert(passes_.end(), Pass{});
  open->melLength = melLength;
  // The mel values are copied only after keepMel().
  if (keepsMel_) {
    open->mel.resize(static_cast<std::size_t>(mel.count()));
    for (std::int64_t i = 0; i < mel.count(); ++i) open->mel[static_cast<std::size_t>(i)] = static_cast<float>(mel.value(i));
  }
}

void FrontEndProbe::failEncodes(int count) {
  std::lock_guard guard(lock_);
  encodeFailures_ = count;
}

std::vector<FrontEndProbe::Pass> FrontEndProbe::passes() const {
  std::lock_guard guard(lock_);
  return passes_;
}

FrontEndProbe::Pass FrontEndProbe::last() const {
  std::lock_guard guard(lock_);
  // An empty probe answers a default Pass.
  return passes_.empty() ? Pass{} : passes_.back();
}

std::shared_ptr<MLMultiArray> parakeetEncoderFrames(std::int64_t frames, std::int64_t hiddenSize, EncoderLayout layout) {
  std::shared_ptr<MLMultiArray> array;
  switch (layout) {
    case EncoderLayout::hiddenFirst: array = MLMultiArray::make({1, hiddenSize, frames}, f32); break;
    case EncoderLayout::timeFirst: array = MLMultiArray::make({1, frames, hiddenSize}, f32); break;
    case EncoderLayout::reversedTime: {
      // A zero-filled buffer owned by the array and freed with delete[] by the deleter passed
      // below; the declared strides step -1 along time.
      auto* memory = new float[static_cast<std::size_t>(hiddenSize * frames)]();
      array = std::make_shared<MLMultiArray>(memory, Shape{1, hiddenSize, frames}, f32,
                                             Shape{hiddenSize * frames, frames, -1},
                                             [](void* bytes) { delete[] static_cast<float*>(bytes); });
      break;
    }
  }
  const bool timeFirst = layout == EncoderLayout::timeFirst;
  for (std::int64_t i = 0; i < array->count(); ++i) {
    // Each value is its frame index: i / hiddenSize when time comes first, i % frames otherwise;
    // with hiddenSize 4 and 3 frames hidden-first, element 5 holds 2.
    array->setValue(i, static_cast<double>(timeFirst ? i / hiddenSize : i % frames));
  }
  return array;
}

fs::path writeParakeetPreprocessor(const fs::path& folder, const std::string& name,
                                   std::shared_ptr<FrontEndProbe> probe) {
  return writeBundle(
      folder, name, {arrayFeature(table::audioSignal, {1, -1}), arrayFeature(table::audioLength, {1}, i32)},
      {arrayFeature(table::mel, {1, melBins, -1}), arrayFeature(table::melLength, {1}, i32)},
      [probe](const FunctionModelCall& call) {
        const ModelTimer timer;
        const auto audio = call.input(table::audioSignal);
        const std::int64_t samples = audio->shape()[1];
        const auto valid = static_cast<std::int64_t>(call.input(table::audioLength)->value(0));
        // The probe sees the input before any output is built.
        record(probe.get(), *audio, valid);
        const std::int64_t frames = melFrames(samples);
        return Outputs{{table::mel, MLFeatureValue(MLMultiArray::make({1, melBins, frames}, f32))},
                       {table::melLength, MLFeatureValue(scalar(static_cast<double>(std::min(melFrames(valid), frames))))}};
      });
}

fs::path writeParakeetEncoder(const fs::path& folder, const std::string& name, std::int64_t hiddenSize,
                              EncoderLayout layout, std::shared_ptr<FrontEndProbe> probe) {
  return writeBundle(
      folder, name, {arrayFeature(table::mel, {1, melBins, -1}), arrayFeature(table::melLength, {1}, i32)},
      {arrayFeature(table::encoderOutput, {1, -1, -1}), arrayFeature(table::encoderLength, {1}, i32)},
      [hiddenSize, layout, probe](const FunctionModelCall& call) {
        const ModelTimer timer;
        const std::int64_t mel = call.input(table::mel)->shape()[2];
        const auto validMel = static_cast<std::int64_t>(call.input(table::melLength)->value(0));
        // An injected encoder failure throws here, before outputs are built.
        if (probe) probe->encoded(validMel, *call.input(table::mel));
        // Frames come from the padded mel count, the length from the valid one: 101 mel frames
        // with 51 valid give 13 frames and length 7.
        return encoderOutputs(encoderFrames(mel), encoderFrames(validMel), hiddenSize, layout);
      });
}

fs::path writeParakeetFusedPreprocessor(const fs::path& folder, std::int64_t hiddenSize, const std::string& name) {
  return writeBundle(
      folder, name, {arrayFeature(table::audioSignal, {1, -1}), arrayFeature(table::audioLength, {1}, i32)},
      {arrayFeature(table::encoderOutput, {1, -1, -1}), arrayFeature(table::encoderLength, {1}, i32)},
      [hiddenSize](const FunctionModelCall& call) {
        const ModelTimer timer;
        const std::int64_t samples = call.input(table::audioSignal)->shape()[1];
        const auto valid = static_cast<std::int64_t>(call.input(table::audioLength)->value(0));
        // Samples go through both divisions in one model, always hidden-first.
        return encoderOutputs(encoderFrames(melFrames(samples)), encoderFrames(melFrames(valid)), hiddenSize,
                              EncoderLayout::hiddenFirst);
      });
}

fs::path writeParakeetDecoder(const fs::path& folder, const std::string& name, ParakeetDecoderOptions options) {
  // One state shape serves both inputs and outputs of hidden and cell.
  const Shape state{options.layers, 1, table::decoderHiddenSize};
  std::vector<platform::MLFeatureDescription> outputs{arrayFeature(table::hiddenOut, state),
                                                      arrayFeature(table::cellOut, state)};
  // The projection's presence in the description and in the function's outputs depends on the same
  // option.
  if (!options.omitsProjection) {
    outputs.push_back(arrayFeature(table::decoderProjection, options.projectionShape, options.projectionType));
  }
  return writeBundle(
      folder, name,
      {arrayFeature(table::targets, {1, 1}, i32), arrayFeature(table::targetLength, {1}, i32),
       arrayFeature(table::hiddenIn, state), arrayFeature(table::cellIn, state)},
      std::move(outputs), [options, state](const FunctionModelCall& call) {
        const ModelTimer timer;
        compute(options.callTime);
        const double token = call.input(table::targets)->value(0);
        const auto hiddenIn = call.input(table::hiddenIn);
        auto hidden = outputArray(call, table::hiddenOut, state, f32);
        // Each call adds one to the hidden state, so a caller that feeds hiddenOut back from zeros
        // holds the number of steps taken.
        for (std::int64_t i = 0; i < hidden->count(); ++i) hidden->setValue(i, hiddenIn->value(i) + 1);
        auto cell = outputArray(call, table::cellOut, state, f32);
        // The cell state and the projection hold the token just fed.
        for (std::int64_t i = 0; i < cell->count(); ++i) cell->setValue(i, token);
        Outputs outputs{{table::hiddenOut, MLFeatureValue(hidden)}, {table::cellOut, MLFeatureValue(cell)}};
        if (!options.omitsProjection) {
          outputs.emplace(table::decoderProjection,
                          MLFeatureValue(filled(options.projectionShape, options.projectionType, token)));
        }
        return outputs;
      });
}

fs::path writeParakeetJoint(const fs::path& folder, JointScript script, const std::string& name,
                            ParakeetJointOptions options) {
  using TopK = ParakeetJointOptions::TopK;
  std::vector<platform::MLFeatureDescription> outputs;
  const auto declare = [&](const std::string& output, Shape shape, MLMultiArrayDataType type) {
    // Outputs named in omittedOutputs are neither declared nor, since the function iterates this
    // list, produced.
    if (!options.omittedOutputs.contains(output)) outputs.push_back(arrayFeature(output, std::move(shape), type));
  };
  declare(table::tokenId, {1, 1, options.tokenIdElements}, i32);
  declare(table::tokenProb, {1, 1, 1}, f32);
  declare(table::duration, {1, 1, 1}, i32);
  // TopK::none adds no top-k outputs; a pair adds logits as well as ids.
  if (options.topK != TopK::none) declare(table::topKIds, {1, -1, -1}, options.topKIdsType);
  if (options.topK == TopK::pair) declare(table::topKLogits, {1, -1, -1}, f32);

  return writeBundle(
      folder, name,
      {arrayFeature(table::encoderStep, {1, options.hiddenSize, 1}),
       arrayFeature(table::decoderStep, {1, table::decoderHiddenSize, 1})},
      outputs, [script = std::move(script), options, outputs](const FunctionModelCall& call) {
        const ModelTimer timer;
        compute(options.callTime);
        // Each step input must hold one value everywhere: the frame's index or code from the
        // encoder, and from the decoder the token the decoder double wrote into its projection.
        const auto frame = uniformValue(*call.input(table::encoderStep), table::encoderStep);
        const auto lastToken = uniformValue(*call.input(table::decoderStep), table::decoderStep);
        const JointDecision decision = script(frame, lastToken);
        Outputs result;
        for (const auto& output : outputs) {
          const auto& constraint = *output.multiArrayConstraint;
          if (output.name == table::topKIds || output.name == table::topKLogits) {
            const bool ids = output.name == table::topKIds;
            std::vector<double> values;
            if (ids) {
              // The top-k arrays take k from the script's vectors, whatever their length.
              values.assign(decision.topKIds.begin(), decision.topKIds.end());
            } else {
              values.assign(decision.topKLogits.begin(), decision.topKLogits.end());
            }
            result.emplace(output.name, MLFeatureValue(topKArray(values, constraint.dataType, options.stridedTopK)));
            continue;
          }
          const double value = output.name == table::tokenId     ? static_cast<double>(decision.token)
                               : output.name == table::tokenProb ? static_cast<double>(decision.probability)
                                                                 : static_cast<double>(decision.durationClass);
          auto array = outputArray(call, output.name, constraint.shape, constraint.dataType);
          // Every element of a scalar output holds the same value.
          for (std::int64_t i = 0; i < array->count(); ++i) array->setValue(i, value);
          result.emplace(output.name, MLFeatureValue(array));
        }
        return result;
      });
}

std::string parakeetVocabularyJSON(std::int64_t count) {
  std::string json = "[";
  // Entries "▁t0", "▁t1", …: count 3 gives ["▁t0","▁t1","▁t2"], and count 0 gives "[]".
  for (std::int64_t id = 0; id < count; ++id) json += (id ? ",\"\u2581t" : "\"\u2581t") + std::to_string(id) + "\"";
  return json + "]";
}

namespace {

// The frame-coded preprocessor: mel frame m holds, in its first bin, the sample it starts at.
fs::path writeFrameCodedPreprocessor(const fs::path& folder, std::chrono::microseconds callTime,
                                     std::shared_ptr<FrontEndProbe> probe) {
  return writeBundle(
      folder, "Preprocessor.mlmodelc",
      {arrayFeature(table::audioSignal, {1, -1}), arrayFeature(table::audioLength, {1}, i32)},
      {arrayFeature(table::mel, {1, melBins, -1}), arrayFeature(table::melLength, {1}, i32)},
      [callTime, probe](const FunctionModelCall& call) {
        const ModelTimer timer;
        compute(callTime);
        const auto audio = call.input(table::audioSignal);
        const std::int64_t samples = audio->shape()[1];
        const auto valid = static_cast<std::int64_t>(call.input(table::audioLength)->value(0));
        record(probe.get(), *audio, valid);
        const std::int64_t frames = melFrames(samples);
        auto mel = MLMultiArray::make({1, melBins, frames}, f32);
        // Flat index m of a {1, 128, frames} array is bin 0 of frame m; frame 3 takes sample 480,
        // and frames starting past the audio are left unset.
        for (std::int64_t m = 0; m < frames && m * samplesPerMelFrame < samples; ++m) {
          mel->setValue(m, audio->value(m * samplesPerMelFrame));
        }
        return Outputs{{table::mel, MLFeatureValue(mel)},
                       {table::melLength, MLFeatureValue(scalar(static_cast<double>(std::min(melFrames(valid), frames))))}};
      });
}

// The frame-coded encoder: every value of frame t is the code of mel frame 8t.
fs::path writeFrameCodedEncoder(const fs::path& folder, const std::string& name, std::int64_t hiddenSize,
                                std::chrono::microseconds callTime) {
  return writeBundle(
      folder, name, {arrayFeature(table::mel, {1, melBins, -1}), arrayFeature(table::melLength, {1}, i32)},
      {arrayFeature(table::encoderOutput, {1, -1, -1}), arrayFeature(table::encoderLength, {1}, i32)},
      [hiddenSize, callTime](const FunctionModelCall& call) {
        const ModelTimer timer;
        compute(callTime);
        const auto mel = call.input(table::mel);
        const std::int64_t melCount = mel->shape()[2];
        const auto validMel = static_cast<std::int64_t>(call.input(table::melLength)->value(0));
        const std::int64_t frames = encoderFrames(melCount);
        std::vector<double> codes(static_cast<std::size_t>(frames));
        for (std::int64_t t = 0; t < frames; ++t) {
          // Flat index 8t is bin 0 of mel frame 8t, so encoder frame 2 reads the sample at 2,560.
          codes[static_cast<std::size_t>(t)] =
              static_cast<double>(frameCode(static_cast<float>(mel->value(t * melFramesPerEncoderFrame))));
        }
        auto output = MLMultiArray::make({1, hiddenSize, frames}, f32);
        // i % frames puts code t in every hidden element of frame t.
        for (std::int64_t i = 0; i < output->count(); ++i) output->setValue(i, codes[static_cast<std::size_t>(i % frames)]);
        return Outputs{{table::encoderOutput, MLFeatureValue(output)},
                       {table::encoderLength,
                        MLFeatureValue(scalar(static_cast<double>(std::min(encoderFrames(validMel), frames))))}};
      });
}

enum class FrontEnd { frameIndex, frameCoded };

void writeModelSet(const fs::path& folder, quenvox::AsrModelVersion version, quenvox::ParakeetEncoderPrecision precision,
                   JointScript script, std::shared_ptr<FrontEndProbe> probe, FrontEnd frontEnd,
                   std::chrono::microseconds callTime) {
  const auto files = quenvox::AsrModels::getModelFileNames(version, precision);
  const std::int64_t hidden = quenvox::encoderHiddenSize(version);
  const std::int64_t blank = quenvox::blankId(version);
  if (frontEnd == FrontEnd::frameCoded) {
    // This front end needs a separate preprocessor and encoder, which fused versions lack.
    if (quenvox::hasFusedEncoder(version)) throw std::invalid_argument("no frame-coded double of a fused front end");
    writeFrameCodedPreprocessor(folder, callTime, probe);
    writeFrameCodedEncoder(folder, files.encoder, hidden, callTime);
  } else if (quenvox::hasFusedEncoder(version)) {
    writeParakeetFusedPreprocessor(folder, hidden);
  } else {
    writeParakeetPreprocessor(folder, "Preprocessor.mlmodelc", probe);
    writeParakeetEncoder(folder, files.encoder, hidden, EncoderLayout::hiddenFirst, probe);
  }
  writeParakeetDecoder(folder, files.decoder, {.layers = quenvox::decoderLayers(version), .callTime = callTime});
  // The default script answers blank on every step.
  if (!script) script = [blank](std::int64_t, std::int64_t) { return JointDecision{.token = blank}; };
  writeParakeetJoint(folder, std::move(script), files.joint, {.hiddenSize = hidden, .callTime = callTime});
  // The vocabulary gets one entry per id below the blank id.
  writeFile(folder / files.vocabulary, parakeetVocabularyJSON(blank));
}

}  // namespace

void writeParakeetModelSet(const fs::path& folder, quenvox::AsrModelVersion version,
                           quenvox::ParakeetEncoderPrecision precision, JointScript script,
                           std::shared_ptr<FrontEndProbe> probe) {
  writeModelSet(folder, version, precision, std::move(script), std::move(probe), FrontEnd::frameIndex, {});
}

std::vector<float> frameCodedAudio(const std::vector<std::optional<std::int64_t>>& tokensPerFrame) {
  // Frames without a token stay at zero, which decodes as silence.
  std::vector<float> samples(tokensPerFrame.size() * static_cast<std::size_t>(codedFrameSamples), 0.0f);
  for (std::size_t frame = 0; frame < tokensPerFrame.size(); ++frame) {
    const auto& token = tokensPerFrame[frame];
    if (!token) continue;
    if (*token < 0 || *token >= 8192) throw std::invalid_argument("a frame code is a token id from 0 to 8191");
    const float level = codedBase + static_cast<float>(*token) * codedStep;
    std::fill_n(samples.begin() + static_cast<std::ptrdiff_t>(frame) * codedFrameSamples, codedFrameSamples, level);
  }
  return samples;
}

std::int64_t frameCode(float sample) {
  // The negated test also catches NaN, answering -1.
  if (!(sample >= codedQuiet)) return -1;
  // Token 100: level 0.25 + 100 / 16384, and (level - 0.25) / codedStep rounds back to 100.
  return std::llround((sample - codedBase) / codedStep);
}

JointScript frameCodedJoint(std::int64_t blank) {
  // A token just fed is not emitted again (as a real decoder's state would have it), so a
  // frame decoded twice at a window's end gives its token once.
  return [blank](std::int64_t code, std::int64_t lastToken) {
    // Codes at or below breathCode, including silence (-1), give blank, as does a repeat of the
    // token just fed; every decision advances duration class 1.
    return JointDecision{.token = code > breathCode && code != lastToken ? code : blank, .probability = 0.9f,
                         .durationClass = 1};
  };
}

std::vector<std::optional<std::int64_t>> codedSpeech(std::int64_t frames, std::int64_t vocabularySize,
                                                     std::uint32_t seed) {
  std::mt19937 random(seed);
  // Inclusive on both ends: draw(2, 10) yields 2 to 10.
  const auto draw = [&](std::uint32_t low, std::uint32_t high) { return low + random() % (high - low + 1); };
  // A negative frame count gives an empty truth.
  std::vector<std::optional<std::int64_t>> truth(static_cast<std::size_t>(std::max<std::int64_t>(frames, 0)));
  // The last 21 frames stay quiet except for the breath at their first.
  const std::int64_t speechEnd = frames - 21;
  std::int64_t frame = draw(2, 10);
  std::uint32_t wordsToPause = draw(15, 25);
  std::int64_t last = breathCode;
  while (frame < speechEnd) {
    for (std::uint32_t piece = draw(1, 3); piece > 0 && frame < speechEnd; --piece, ++frame) {
      std::int64_t token = last;
      while (token == last) token = 1 + static_cast<std::int64_t>(random() % static_cast<std::uint32_t>(vocabularySize - 1));
      truth[static_cast<std::size_t>(frame)] = last = token;
    }
    // After 15 to 25 words, a pause of 20 to 40 frames; otherwise a gap of 1 to 3.
    if (--wordsToPause == 0) {
      frame += draw(20, 40);
      wordsToPause = draw(15, 25);
    } else {
      frame += draw(1, 3);
    }
  }
  // With fewer than 21 frames there is no breath frame.
  if (speechEnd >= 0) truth[static_cast<std::size_t>(speechEnd)] = breathCode;
  return truth;
}

std::vector<std::int64_t> codedTokens(const std::vector<std::optional<std::int64_t>>& tokensPerFrame) {
  std::vector<std::int64_t> tokens;
  for (const auto& token : tokensPerFrame) {
    // Drops silent and breath frames, leaving the tokens a decoder should produce in order.
    if (token && *token != breathCode) tokens.push_back(*token);
  }
  return tokens;
}

void writeFrameCodedParakeetModelSet(const fs::path& folder, quenvox::AsrModelVersion version,
                                     FrameCodedModelOptions options) {
  // Without a script, the joint decodes the codes against the version's blank id; the set is
  // always written as int8.
  auto script = options.script ? std::move(options.script) : frameCodedJoint(quenvox::blankId(version));
  writeModelSet(folder, version, quenvox::ParakeetEncoderPrecision::int8, std::move(script), std::move(options.probe),
                FrontEnd::frameCoded, options.callTime);
}

}  // namespace testsupport
