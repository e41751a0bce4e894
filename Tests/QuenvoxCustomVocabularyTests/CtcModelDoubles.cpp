/*
 * Builds fake mel-spectrogram and audio-encoder bundles for CTC tests, plus a matching vocab.json.
 * Their prediction callbacks compute simple fixed results. The mel callback averages the audio
 * over fixed spans into one feature per frame. It records each call's inputs in a CtcModelCalls
 * that the encoder callback shares. The encoder callback turns each feature into a row with one
 * high logit, in the shape, name and scale that the spec's CtcOutputForm asks for. loadDoubles
 * writes the bundles and loads them into CtcModels with a vocabulary that leaves out the blank id;
 * heldAudio and append build constant 16 kHz input.
 */
#include "QuenvoxCustomVocabularyTests/CtcModelDoubles.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Support/BundleBuilder.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace quenvoxtests {

using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using testsupport::arrayFeature;

namespace {

// Sample count of one full model window, which is 15 seconds at the 16000 samples per second that
// append uses; the mel double divides it into spec.frames equal spans.
constexpr std::int64_t window = 240000;

// Concrete shape of the encoder output for T = frames and V = width; raw3, softmax3 and none all
// fall to the default [1, T, V].
std::vector<std::int64_t> outputShape(CtcOutputForm form, std::int64_t frames, std::int64_t width) {
  switch (form) {
    case CtcOutputForm::raw4: return {1, width, 1, frames};
    case CtcOutputForm::rank2: return {frames, width};
    case CtcOutputForm::rank5: return {1, 1, frames, width, 1};
    default: return {1, frames, width};
  }
}

// Shape the encoder bundle declares, with -1 marking the T and V dimensions that vary per call.
std::vector<std::int64_t> declaredShape(CtcOutputForm form) {
  switch (form) {
    case CtcOutputForm::raw4: return {1, -1, 1, -1};
    case CtcOutputForm::rank2: return {-1, -1};
    case CtcOutputForm::rank5: return {1, 1, -1, -1, 1};
    default: return {1, -1, -1};
  }
}

// Only softmax3 and none change the name; every other form uses the raw output name.
std::string outputName(CtcOutputForm form) {
  switch (form) {
    case CtcOutputForm::softmax3: return "ctc_head_output";
    case CtcOutputForm::none: return "logits";
    default: return "ctc_head_raw_output";
  }
}

// Element index of (t, v) in the output of a form.
std::int64_t indexOf(CtcOutputForm form, std::int64_t t, std::int64_t v, std::int64_t frames, std::int64_t width) {
  // raw4 lays the array out as [1, V, 1, T], so each token's frames are contiguous. Every other
  // form puts T before V, with only size-1 dimensions besides, so the index is row-major t * width
  // + v. With 188 frames and width 4, (t 2, v 3) is 566 in raw4 and 11 otherwise.
  if (form == CtcOutputForm::raw4) return v * frames + t;
  return t * width + v;
}

}  // namespace

// Both callbacks capture the returned calls object, so it outlives this function and collects an
// entry from every later prediction on either loaded model.
std::shared_ptr<CtcModelCalls> writeCtcModels(const std::filesystem::path& folder, const CtcModelDouble& spec) {
  auto calls = std::make_shared<CtcModelCalls>();
  const std::vector<std::int64_t> audioShape =
      spec.twoDimensionalAudio ? std::vector<std::int64_t>{1, window} : std::vector<std::int64_t>{window};

  std::vector<platform::MLFeatureDescription> melOutputs;
  if (spec.melFeaturesOutput) {
    melOutputs.push_back(arrayFeature("melspectrogram_features", {1, 1, -1}));
  } else {
    melOutputs.push_back(arrayFeature("features", {1, 1, -1}));
  }
  if (spec.melLengthOutput) melOutputs.push_back(arrayFeature("mel_length", {1}, MLMultiArrayDataType::int32));
  const auto mel = testsupport::writeBundle(
      folder, "MelSpectrogram.mlmodelc",
      {arrayFeature("audio", audioShape, spec.audioType), arrayFeature("audio_length", {1}, MLMultiArrayDataType::int32)},
      melOutputs, [spec, calls](const platform::FunctionModelCall& call) {
        const auto audio = call.input("audio");
        const auto length = static_cast<std::int64_t>(call.input("audio_length")->value(0));
        bool silent = true;
        // Scans from the valid length to the end and stops at the first nonzero sample, with a
        // negative length clamped to 0. tailSilent therefore records whether the padding past
        // audio_length is all zeros.
        for (std::int64_t i = std::max<std::int64_t>(length, 0); i < audio->count() && silent; ++i) silent = audio->value(i) == 0;
        {
          // Both callbacks append under the same mutex, so each prediction adds one entry per
          // vector even when predictions run concurrently.
          std::lock_guard guard(calls->lock);
          calls->audioLengths.push_back(length);
          calls->tailSilent.push_back(silent);
          calls->audioShapes.push_back(audio->shape());
          calls->audioTypes.push_back(audio->dataType());
        }
        const double span = static_cast<double>(window) / static_cast<double>(spec.frames);
        // With framesFollowLength, frames cover only the valid audio. With span 240000 / 188 ≈
        // 1276.6 samples, a length of 16000 gives ceil(12.53) = 13 frames, and a length of 0 still
        // gives 1.
        const std::int64_t frames =
            spec.framesFollowLength
                ? std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(static_cast<double>(length) / span)))
                : spec.frames;
        auto features = MLMultiArray::make({1, 1, frames}, MLMultiArrayDataType::float32);
        for (std::int64_t f = 0; f < frames; ++f) {
          // Span edges are truncated to whole samples and clipped to the array, so a frame past
          // the audio's end is empty and gets feature 0, which the encoder double reads as blank.
          const auto from = static_cast<std::int64_t>(static_cast<double>(f) * span);
          const auto to = std::min(audio->count(), static_cast<std::int64_t>(static_cast<double>(f + 1) * span));
          double sum = 0;
          for (std::int64_t i = from; i < to; ++i) sum += audio->value(i);
          features->setValue(f, to > from ? sum / static_cast<double>(to - from) : 0.0);
        }
        std::map<std::string, MLFeatureValue> out{
            {spec.melFeaturesOutput ? "melspectrogram_features" : "features", MLFeatureValue(features)}};
        if (spec.melLengthOutput) {
          auto melLength = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
          // A non-negative override replaces the frame count, so the reported mel length can
          // disagree with the features' actual width.
          melLength->setValue(0, static_cast<double>(spec.melLengthOverride >= 0 ? spec.melLengthOverride : frames));
          out.emplace("mel_length", MLFeatureValue(melLength));
        }
        return out;
      });

  std::vector<platform::MLFeatureDescription> encoderInputs{arrayFeature("melspectrogram_features", {1, 1, -1}),
                                                           arrayFeature("mel_length", {1}, MLMultiArrayDataType::int32)};
  if (spec.encoderTakesFlag) encoderInputs.push_back(arrayFeature("input_1", {1, 1, 1, 1}, MLMultiArrayDataType::float16));
  const auto encoder = testsupport::writeBundle(
      folder, "AudioEncoder.mlmodelc", encoderInputs,
      {arrayFeature(outputName(spec.output), declaredShape(spec.output), spec.outputType)},
      [spec, calls](const platform::FunctionModelCall& call) {
        const auto features = call.input("melspectrogram_features");
        const auto melLength = static_cast<std::int64_t>(call.input("mel_length")->value(0));
        {
          std::lock_guard guard(calls->lock);
          calls->encoderMelLengths.push_back(melLength);
          bool flag = false;
          // A throwing read of input_1 is recorded as false rather than failing the prediction.
          try {
            flag = call.input("input_1")->value(0) == 1.0;
          } catch (const std::exception&) {
          }
          calls->encoderFlags.push_back(flag);
        }
        // The frame count comes from the features' last dimension, not from mel_length, so an
        // overridden mel length changes only what encoderMelLengths records.
        const std::int64_t frames = features->shape()[2];
        const std::int64_t width = spec.vocabularySize;
        auto output = MLMultiArray::make(outputShape(spec.output, frames, width), spec.outputType);
        for (std::int64_t t = 0; t < frames; ++t) {
          const auto level = static_cast<std::int64_t>(std::lround(features->value(t)));
          // Rounded feature n selects token n - 1, clamped to the blank column V - 1; zero or
          // negative features select the blank. With width 4, a feature of 1.0 selects 0, 2.0
          // selects 1, and 7.0 clamps to 3.
          const std::int64_t likely = level <= 0 ? width - 1 : std::min(level - 1, width - 1);
          for (std::int64_t v = 0; v < width; ++v) {
            const double logit = v == likely ? 5.0 : spec.unlikelyLogit;
            // softmax3 stores log-softmax values by subtracting log(e^5 + (V - 1) e^u) = 5 + log(1
            // + (V - 1) e^(u - 5)). With V 4 and u 0 that is about 5.020, so the likely token gets
            // about -0.020 and the rest about -5.020.
            const double value =
                spec.output == CtcOutputForm::softmax3 ? logit - 5.0 - std::log(1.0 + (width - 1) * std::exp(spec.unlikelyLogit - 5.0)) : logit;
            output->setValue(indexOf(spec.output, t, v, frames, width), value);
          }
        }
        return std::map<std::string, MLFeatureValue>{{outputName(spec.output), MLFeatureValue(output)}};
      });
  testsupport::writeFile(mel / "coremldata.bin", "mel");
  testsupport::writeFile(encoder / "coremldata.bin", "encoder");
  return calls;
}

void writeCtcVocabulary(const std::filesystem::path& folder, std::int64_t size) {
  nlohmann::json vocabulary = nlohmann::json::object();
  // Keys are decimal id strings and values are "▁a" followed by the id, the same strings
  // loadDoubles puts in its vocabulary.
  for (std::int64_t id = 0; id < size; ++id) vocabulary[std::to_string(id)] = "\u2581a" + std::to_string(id);
  testsupport::writeFile(folder / "vocab.json", vocabulary.dump());
}

LoadedDoubles loadDoubles(const std::filesystem::path& folder, const CtcModelDouble& spec) {
  auto calls = writeCtcModels(folder, spec);
  // The empty braces are the vocabulary, filled in the loop below; the configuration equals what
  // the tests expect from CtcModels::defaultConfiguration.
  quenvox::CtcModels models{platform::MLModel::load(folder / "MelSpectrogram.mlmodelc"),
                            platform::MLModel::load(folder / "AudioEncoder.mlmodelc"),
                            platform::MLModelConfiguration{platform::MLComputeUnits::cpuAndNeuralEngine, true},
                            {},
                            quenvox::CtcModelVariant::ctc110m};
  // Ids stop at V - 2 and leave out the blank column, so with the default width 4 the vocabulary
  // holds 0, 1 and 2, and its size equals the blank id.
  for (std::int64_t id = 0; id + 1 < spec.vocabularySize; ++id) models.vocabulary[id] = "\u2581a" + std::to_string(id);
  return {std::move(models), std::move(calls)};
}

std::vector<float> heldAudio(double seconds, float value) {
  std::vector<float> audio;
  append(audio, seconds, value);
  return audio;
}

void append(std::vector<float>& audio, double seconds, float value) {
  // Rounds to the nearest whole sample: 0.5 s adds 8000 samples, while 1e-5 s rounds to 0 and adds
  // none.
  audio.insert(audio.end(), static_cast<std::size_t>(std::llround(seconds * 16000)), value);
}

}  // namespace quenvoxtests
