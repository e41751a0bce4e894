/*
 * Turns token ids and a reference mel into audio samples by running the StyleTTS2 stages in a
 * fixed order. It checks the inputs, encodes the text unpadded, and runs BERT padded to a bucket
 * length T. It encodes the reference, then runs the fused diffusion sampler on seeded noise to
 * predict a style and blends it with the reference style. It predicts durations, aligns token
 * features to frames, and runs the F0/noise/harmonic stage. The two decoder halves produce
 * samples, and the tail is trimmed. Models come from the shared store; every stage's runtime error
 * is rethrown as inferenceFailed naming the stage.
 */
#include "Quenvox/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2Synthesizer.hpp"

#include <algorithm>
#include <map>
#include <string>

#include "Platform/NeuralRuntime/MLDictionaryFeatureProvider.hpp"
#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Quenvox/TTS/StyleTTS2/Pipeline/Sampler/StyleTTS2NoiseSource.hpp"
#include "Quenvox/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2GlueOps.hpp"
#include "Quenvox/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2MultiArray.hpp"
#include "Quenvox/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2TextCleaner.hpp"
#include "Quenvox/TTS/StyleTTS2/StyleTTS2Constants.hpp"
#include "Quenvox/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "Quenvox/TTS/StyleTTS2/StyleTTS2Features.hpp"
#include "Quenvox/TTS/StyleTTS2/StyleTTS2ShapeText.hpp"

namespace quenvox {

namespace {

namespace Glue = StyleTTS2GlueOps;
namespace Arrays = StyleTTS2MultiArray;
using Inputs = std::map<std::string, platform::MLFeatureValue>;
using ArrayPtr = std::shared_ptr<platform::MLMultiArray>;
namespace F = StyleTTS2Features;
namespace Stage = StyleTTS2Features::Stage;
constexpr std::int64_t decoderChannels = F::decoderChannels;
constexpr int noiseBlocks = F::noiseBlocks;

platform::MLFeatureValue value(ArrayPtr array) { return platform::MLFeatureValue(std::move(array)); }

// Any std::exception from the runtime becomes inferenceFailed carrying the stage name and the
// runtime's message.
std::shared_ptr<platform::MLFeatureProvider> predict(const platform::MLModel& model, Inputs inputs, const char* stage) {
  try {
    return model.prediction(platform::MLDictionaryFeatureProvider(std::move(inputs)), platform::MLPredictionOptions{});
  } catch (const std::exception& error) {
    throw StyleTTS2Error::inferenceFailed(stage, error.what());
  }
}

std::vector<std::string> orderedOutputs(const platform::MLModel& model) {
  std::vector<std::string> names;
  for (const auto& [name, description] : model.modelDescription().outputDescriptionsByName) names.push_back(name);
  // Sorted by name so that multi-output stages are read by position: BERT gives duration embedding
  // then dEn, and F0 gives f0, noise then harmonic.
  std::sort(names.begin(), names.end());
  return names;
}

// The one output of a single-output stage, as an array.
ArrayPtr singleOutput(const platform::MLModel& model, const platform::MLFeatureProvider& outputs, const char* stage) {
  // Uses the first described output name; an empty description or a value that is not an array is
  // an error.
  const auto& described = model.modelDescription().outputDescriptionsByName;
  if (!described.empty()) {
    if (const auto feature = outputs.featureValue(described.begin()->first)) {
      if (auto array = feature->multiArrayValue()) return array;
    }
  }
  throw StyleTTS2Error::inferenceFailed(stage, "no output value");
}

// The outputs of a multi-output stage in ascending name order.
std::vector<ArrayPtr> orderedArrays(const platform::MLModel& model, const platform::MLFeatureProvider& outputs,
                                    std::size_t expected, const char* stage) {
  const std::vector<std::string> names = orderedOutputs(model);
  // The described outputs must number exactly `expected`, before any value is read.
  if (names.size() != expected) {
    throw StyleTTS2Error::inferenceFailed(stage, "expected " + std::to_string(expected) + " outputs, got " +
                                                     std::to_string(names.size()));
  }
  std::vector<ArrayPtr> arrays;
  for (const auto& name : names) {
    const auto feature = outputs.featureValue(name);
    ArrayPtr array = feature ? feature->multiArrayValue() : nullptr;
    if (!array) throw StyleTTS2Error::inferenceFailed(stage, "missing output value(s)");
    arrays.push_back(std::move(array));
  }
  return arrays;
}

// Channels of a flat [channels x length] output; refused when it is not whole columns.
std::int64_t channelsOf(std::size_t count, std::int64_t length, const char* stage, const char* layout) {
  // Example: 1536 values for length 6 give 256 channels; 1537 values, length 0 or no values are
  // refused.
  if (length <= 0 || count == 0 || count % static_cast<std::size_t>(length) != 0) {
    throw StyleTTS2Error::invalidTensorShape(stage, layout, std::to_string(count) + " values for length " + std::to_string(length));
  }
  return static_cast<std::int64_t>(count / static_cast<std::size_t>(length));
}

}  // namespace

StyleTTS2Synthesizer::StyleTTS2Synthesizer(std::shared_ptr<StyleTTS2ModelStore> store)
    : logger_("StyleTTS2Synthesizer"), store_(std::move(store)) {}

std::int64_t StyleTTS2Synthesizer::paddedLength(std::int64_t n) {
  // Short inputs share the default BERT length; longer ones take the bucket chosen by the store.
  if (n <= StyleTTS2Constants::defaultBertTokens) return StyleTTS2Constants::defaultBertTokens;
  return StyleTTS2ModelStore::resolveBucket(n);
}

std::vector<float> StyleTTS2Synthesizer::synthesize(std::span<const std::int32_t> tokenIds,
                                                    std::span<const float> referenceMel, std::int64_t referenceMelFrames,
                                                    float alpha, float beta, std::uint64_t noiseSeed) const {
  using StyleTTS2Constants::melNMels;
  const auto n = static_cast<std::int64_t>(tokenIds.size());
  if (n == 0) throw StyleTTS2Error::invalidTensorShape(F::tokens, "at least 1 id", "0 ids");
  constexpr auto vocabulary = static_cast<std::int32_t>(StyleTTS2TextCleaner::vocabularySize);
  for (const std::int32_t id : tokenIds) {
    if (id < 0 || id >= vocabulary) {
      throw StyleTTS2Error::invalidTensorShape(F::tokens, "ids 0 to " + std::to_string(vocabulary - 1), "id " + std::to_string(id));
    }
  }
  // Both quotient and remainder are compared, so 800 values for 10 frames pass while 805 values
  // are refused.
  if (referenceMelFrames < 1 || referenceMel.size() / melNMels != static_cast<std::size_t>(referenceMelFrames) ||
      referenceMel.size() % melNMels != 0) {
    throw StyleTTS2Error::invalidTensorShape(Stage::refEncoderMel, "80 x " + std::to_string(referenceMelFrames) + " values",
                                             std::to_string(referenceMel.size()) + " values");
  }
  const std::int64_t T = paddedLength(n);  // noBucketAvailable before any model runs
  // The same n zeros serve as the text mask of the text encoder and of the duration predictor.
  const std::vector<float> zerosN(static_cast<std::size_t>(n), 0.0f);

  // Text encoder, unpadded.
  const auto textEncoder = store_->textEncoder();
  const std::int32_t length = static_cast<std::int32_t>(n);
  const auto textOut = predict(*textEncoder,
                               {{F::tokens, value(Arrays::makeInt32(tokenIds, {1, n}))},
                                {F::inputLengths, value(Arrays::makeInt32(std::span(&length, 1), {1}))},
                                {F::textMask, value(Arrays::makeFloat32(zerosN, {1, n}))}},
                               Stage::textEncoder);
  const std::vector<float> tEn = Arrays::extractFloats(*singleOutput(*textEncoder, *textOut, Stage::textEncoder));
  const std::int64_t Ct = channelsOf(tEn.size(), n, Stage::textEncoder, "[Ct, n]");

  // BERT, padded to T.
  std::vector<std::int32_t> padded(static_cast<std::size_t>(T), 0);
  std::copy(tokenIds.begin(), tokenIds.end(), padded.begin());
  std::vector<std::int32_t> attention(static_cast<std::size_t>(T), 0);
  std::fill_n(attention.begin(), n, 1);
  // The BERT and sampler bundles are picked by the real token count n, not by T.
  const auto bert = store_->bertModel(n);
  const auto bertOut = predict(*bert,
                               {{F::tokens, value(Arrays::makeInt32(padded, {1, T}))},
                                {F::attentionMask, value(Arrays::makeInt32(attention, {1, T}))}},
                               Stage::bert);
  const auto bertArrays = orderedArrays(*bert, *bertOut, 2, Stage::bert);
  const std::vector<float> bertDur = Arrays::extractFloats(*bertArrays[0]);
  const std::int64_t Cb = channelsOf(bertDur.size(), T, Stage::bert, "[1, T, Cb]");
  const auto dEnShape = Arrays::shape(*bertArrays[1]);
  // dEn must come back as [1, C, T], so its channel count can be read from the shape.
  if (dEnShape.size() != 3 || dEnShape[2] != T) {
    throw StyleTTS2Error::invalidTensorShape(Stage::bertDEn, "[1, C, " + std::to_string(T) + "]", StyleTTS2ShapeText::list(dEnShape));
  }
  const std::int64_t Ce = dEnShape[1];
  const std::vector<float> dEnPadded = Arrays::extractFloats(*bertArrays[1]);
  // Keeps the first n columns of each of the Ce channel rows, dropping BERT's padding positions.
  std::vector<float> dEn(static_cast<std::size_t>(Ce * n));
  for (std::int64_t c = 0; c < Ce; ++c) {
    std::copy_n(dEnPadded.begin() + c * T, n, dEn.begin() + c * n);
  }

  // Reference encoder.
  const auto refEncoder = store_->refEncoder();
  const auto refOut = predict(*refEncoder, {{F::mel, value(Arrays::makeFloat32(referenceMel, {1, 1, melNMels, referenceMelFrames}))}},
                              Stage::refEncoder);
  const std::vector<float> refS = Arrays::extractFloats(*singleOutput(*refEncoder, *refOut, Stage::refEncoder));

  // Fused diffusion sampler: 256 values of initial noise, then four blocks from the same stream.
  constexpr std::int64_t width = StyleTTS2Constants::styleDim;
  StyleTTS2NoiseSource noise(noiseSeed);
  // 256 initial values followed by noiseBlocks blocks of 256, all from one seeded stream, so equal
  // seeds give equal styles.
  std::vector<float> noiseValues(static_cast<std::size_t>(width * (1 + noiseBlocks)));
  noise.fill(noiseValues);
  const std::span<const float> allNoise(noiseValues);
  const auto sampler = store_->samplerModel(n);
  const auto samplerOut = predict(*sampler,
                                  {{F::noiseInit, value(Arrays::makeFloat32(allNoise.first(width), {1, 1, width}))},
                                   {F::noisesAux, value(Arrays::makeFloat32(allNoise.subspan(width), {noiseBlocks, 1, 1, width}))},
                                   {F::embedding, value(Arrays::makeFloat32(bertDur, {1, T, Cb}))},
                                   {F::features, value(Arrays::makeFloat32(refS, {1, width}))}},
                                  Stage::sampler);
  const std::vector<float> sPred = Arrays::extractFloats(*singleOutput(*sampler, *samplerOut, Stage::sampler));

  // The first 128 values become the decoder's acoustic style; the last 128 become the prosodic
  // style that the duration and F0 stages receive.
  const auto style = Glue::blendStyle(sPred, refS, alpha, beta);
  const std::int64_t half = StyleTTS2Constants::refSplit;

  // Durations, alignment and the frame features.
  const auto durationPredictor = store_->durationPredictor();
  const auto durationOut = predict(*durationPredictor,
                                   {{F::dEn, value(Arrays::makeFloat32(dEn, {1, Ce, n}))},
                                    {F::style, value(Arrays::makeFloat32(style.s128, {1, half}))},
                                    {F::textMask, value(Arrays::makeFloat32(zerosN, {1, n}))}},
                                   Stage::durationPredictor);
  const auto durationArrays = orderedArrays(*durationPredictor, *durationOut, 2, Stage::durationPredictor);
  const std::vector<float> d = Arrays::extractFloats(*durationArrays[0]);
  // The first duration output is read as [n, Cd]; it is transposed below before projection.
  const std::int64_t Cd = channelsOf(d.size(), n, Stage::durationPredictor, "[n, Cd]");
  const std::vector<std::int64_t> durations = Glue::roundDurations(*durationArrays[1]);
  // The logits must hold one row per real token, or the alignment would not match the features.
  if (static_cast<std::int64_t>(durations.size()) != n) {
    throw StyleTTS2Error::invalidTensorShape(Stage::durationLogits, "[1, " + std::to_string(n) + ", C]",
                                             StyleTTS2ShapeText::list(Arrays::shape(*durationArrays[1])));
  }
  const auto alignment = Glue::buildAlignmentMatrix(durations);
  // Later F:: names still resolve to the features namespace, because lookup before :: ignores
  // variables.
  const std::int64_t F = alignment.totalFrames;
  logger_.info("StyleTTS2 alignment: " + std::to_string(n) + " tokens \u2192 " + std::to_string(F) + " frames");

  // Transposes d to [Cd, n] and multiplies it by the [n, F] alignment to get [Cd, F]; the text
  // encoder output is projected to [Ct, F] the same way.
  std::vector<float> en = Glue::matmulAligned(Glue::transposeLast2D(d, n, Cd), Cd, n, alignment.matrix, F);
  std::vector<float> asr = Glue::matmulAligned(tEn, Ct, n, alignment.matrix, F);
  if (StyleTTS2Constants::applyHifiganAsrShift) {
    en = Glue::hifiganShift(en, Cd, F);
    asr = Glue::hifiganShift(asr, Ct, F);
  }

  // F0, noise and harmonic source.
  const auto f0nHar = store_->fusedF0nHarSource();
  const auto f0Out = predict(*f0nHar,
                             {{F::en, value(Arrays::makeFloat32(en, {1, Cd, F}))},
                              {F::style, value(Arrays::makeFloat32(style.s128, {1, half}))}},
                             Stage::f0nHarSource);
  const auto f0Arrays = orderedArrays(*f0nHar, *f0Out, 3, Stage::f0nHarSource);
  const std::vector<float> f0 = Arrays::extractFloats(*f0Arrays[0]);
  const std::vector<float> noiseCurve = Arrays::extractFloats(*f0Arrays[1]);
  const std::vector<float> har = Arrays::extractFloats(*f0Arrays[2]);

  // Decoder, front half then upsampler.
  const auto decoderPre = store_->decoderPre();
  const auto preOut = predict(*decoderPre,
                              {{F::asr, value(Arrays::makeFloat32(asr, {1, Ct, F}))},
                               {F::f0Pred, value(Arrays::makeFloat32(f0, {1, static_cast<std::int64_t>(f0.size())}))},
                               {F::nPred, value(Arrays::makeFloat32(noiseCurve, {1, static_cast<std::int64_t>(noiseCurve.size())}))},
                               {F::ref, value(Arrays::makeFloat32(style.ref128, {1, half}))}},
                              Stage::decoderPre);
  const std::vector<float> xPre = Arrays::extractFloats(*singleOutput(*decoderPre, *preOut, Stage::decoderPre));
  // The front half must return 512 channels at twice the frame rate before the upsampler receives
  // them.
  if (static_cast<std::int64_t>(xPre.size()) != decoderChannels * 2 * F) {
    throw StyleTTS2Error::invalidTensorShape(Stage::decoderPre, "[1, 512, " + std::to_string(2 * F) + "]",
                                             std::to_string(xPre.size()) + " values");
  }
  const auto decoderUpsample = store_->decoderUpsample();
  const auto upOut = predict(*decoderUpsample,
                             {{F::xPre, value(Arrays::makeFloat32(xPre, {1, decoderChannels, 2 * F}))},
                              {F::ref, value(Arrays::makeFloat32(style.ref128, {1, half}))},
                              {F::harSource, value(Arrays::makeFloat32(har, {1, 1, static_cast<std::int64_t>(har.size())}))}},
                             Stage::decoderUpsample);
  std::vector<float> samples = Arrays::extractFloats(*singleOutput(*decoderUpsample, *upOut, Stage::decoderUpsample));

  const auto trim = static_cast<std::size_t>(StyleTTS2Constants::tailTrimSamples);
  // The fixed tail trim is taken off the end; output shorter than the trim becomes empty instead
  // of underflowing.
  samples.resize(samples.size() > trim ? samples.size() - trim : 0);
  return samples;
}

}  // namespace quenvox
