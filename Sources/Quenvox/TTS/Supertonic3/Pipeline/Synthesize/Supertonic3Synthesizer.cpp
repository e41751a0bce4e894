/*
 * Turns one text chunk into mono samples by running four models in order: the duration predictor,
 * the text encoder, the vector estimator once per step, and the vocoder. The ids, the text mask
 * and both style tensors are built once and shared as features by the first three stages. The
 * predicted durations size a noisy latent, which is padded to the estimator's length, refined step
 * by step, cropped back and vocoded. Model and shape failures become a Supertonic3Error naming the
 * stage.
 */
#include "Quenvox/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3Synthesizer.hpp"

#include <algorithm>
#include <climits>
#include <cmath>

#include "Platform/NeuralRuntime/MLDictionaryFeatureProvider.hpp"
#include "Quenvox/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3MultiArray.hpp"
#include "Quenvox/TTS/Supertonic3/Supertonic3Error.hpp"

namespace quenvox {

namespace {

using Shape = std::vector<std::int64_t>;

// The most latent values one chunk may ask for (a gibibyte of floats); far beyond any real
// chunk, it keeps a wild duration from sizing an absurd allocation.
constexpr std::int64_t maximumLatentValues = std::int64_t{1} << 28;

// Any std::exception from the builders, their own invalidTensorShape included, is rewrapped as
// invalidTensorShape at stage "tensor". The new error carries the shape, the list length and the
// inner message.
template <class T>
std::shared_ptr<platform::MLMultiArray> makeTensor(const std::vector<T>& values, const Shape& shape) {
  try {
    if constexpr (std::is_same_v<T, float>) {
      return Supertonic3MultiArray::makeFloat32(values, shape);
    } else {
      return Supertonic3MultiArray::makeInt32(values, shape);
    }
  } catch (const std::exception& error) {
    throw Supertonic3Error::invalidTensorShape("tensor", bracketedList(shape),
                                               "len=" + std::to_string(values.size()) + " (" + error.what() + ")");
  }
}

// [1] followed by the stored dims without their first entry.
Shape styleShape(const std::vector<std::int64_t>& dims) {
  // Example: stored dims {3, 50, 256} become {1, 50, 256}. Empty dims give {1}, which then accepts
  // exactly one value.
  Shape shape{1};
  if (!dims.empty()) shape.insert(shape.end(), dims.begin() + 1, dims.end());
  return shape;
}

platform::MLFeatureValue feature(std::shared_ptr<platform::MLMultiArray> array) {
  return platform::MLFeatureValue(std::move(array));
}

}  // namespace

Supertonic3Synthesizer::Supertonic3Synthesizer(std::shared_ptr<Supertonic3ModelStore> store,
                                               Supertonic3UnicodeProcessor processor, Supertonic3LatentSampler::Rng rng)
    : store_(std::move(store)), processor_(std::move(processor)), rng_(std::move(rng)) {}

std::shared_ptr<platform::MLFeatureProvider> Supertonic3Synthesizer::predict(const std::string& stage,
                                                                             const platform::MLModel& model, Inputs inputs) {
  try {
    // Any std::exception from building the provider or from the prediction becomes inferenceFailed
    // at the given stage.
    const platform::MLDictionaryFeatureProvider provider(std::move(inputs));
    return model.prediction(provider);
  } catch (const std::exception& error) {
    throw Supertonic3Error::inferenceFailed(stage, error.what());
  }
}

std::shared_ptr<platform::MLMultiArray> Supertonic3Synthesizer::output(const platform::MLFeatureProvider& outputs,
                                                                       const std::string& stage, const std::string& name) {
  // A feature that is absent and a feature that holds no multi-array both give the same
  // missing-output error.
  const auto value = outputs.featureValue(name);
  auto array = value ? value->multiArrayValue() : nullptr;
  if (!array) throw Supertonic3Error::inferenceFailed(stage, "missing '" + name + "' output");
  return array;
}

Supertonic3Audio Supertonic3Synthesizer::infer(const std::string& text, const std::string& language,
                                               const Supertonic3VoiceStyle& style, int totalSteps, float speed) const {
  // Zero steps are allowed: the denoising loop is then skipped and the vocoder receives the raw
  // noise.
  if (totalSteps < 0) {
    throw Supertonic3Error::inferenceFailed("vector_estimator",
                                            "totalSteps must not be negative, got " + std::to_string(totalSteps));
  }
  const auto encoded = processor_.encode({text}, {language});
  // The processor is given a batch of one; an empty encoding means nothing was left to speak.
  if (encoded.ids.empty() || encoded.mask.empty() || encoded.mask.front().empty()) throw Supertonic3Error::emptyText();
  const auto& idRow = encoded.ids.front();
  const auto& maskRow = encoded.mask.front().front();
  const auto n = static_cast<std::int64_t>(idRow.size());

  std::vector<std::int32_t> ids(idRow.size());
  // Out-of-range ids are clamped to the int32 limits rather than wrapped.
  std::transform(idRow.begin(), idRow.end(), ids.begin(), [](std::int64_t id) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(id, INT32_MIN, INT32_MAX));
  });
  const auto textIds = feature(makeTensor(ids, {1, n}));
  const auto textMask = feature(makeTensor(maskRow, {1, 1, n}));
  const auto styleTtl = feature(makeTensor(style.ttlValues, styleShape(style.ttlDims)));
  const auto styleDp = feature(makeTensor(style.dpValues, styleShape(style.dpDims)));

  // Durations, scaled by the speed (at least 0.05) and never shorter than 0.05 s.
  const auto durationOutputs = predict("duration_predictor", *store_->durationPredictor(),
                                       {{"text_ids", textIds}, {"text_mask", textMask}, {"style_dp", styleDp}});
  auto durations = Supertonic3MultiArray::extractFloats(*output(*durationOutputs, "duration_predictor", "duration"));
  // Any speed of 0.05 or less, and NaN (which fails the comparison), divides by 0.05. Example: a
  // duration of 2.0 at speed 1.05 becomes 1.905 s; at speed 0 it becomes 40 s.
  const float divisor = speed > 0.05f ? speed : 0.05f;
  const auto config = store_->config();
  for (auto& d : durations) {
    d = std::max(d / divisor, 0.05f);
    const float samples = d * static_cast<float>(config.ae.sampleRate);
    // NaN survives the max above; an infinite or huge duration cannot be counted in samples.
    if (!std::isfinite(d) || !(samples < static_cast<float>(INT32_MAX)) ||
        Supertonic3LatentSampler::frameCount(d, config.ae.sampleRate, config.samplesPerFrame()) *
                static_cast<std::int64_t>(durations.size()) * config.latentChannels() >
            maximumLatentValues) {
      throw Supertonic3Error::inferenceFailed("duration_predictor",
                                              "predicted duration " + std::to_string(d) + " s at speed " +
                                                  std::to_string(speed) + " gives no usable sample count");
    }
  }
  // Checked after the loop; with no duration there is nothing to size the latent or trim the audio
  // by.
  if (durations.empty()) throw Supertonic3Error::inferenceFailed("duration_predictor", "no duration predicted");

  const auto embeddingOutputs = predict("text_encoder", *store_->textEncoder(),
                                        {{"text_ids", textIds}, {"text_mask", textMask}, {"style_ttl", styleTtl}});
  // Handed on as the model gave it, whatever its element type.
  const auto textEmb = feature(output(*embeddingOutputs, "text_encoder", "text_emb"));

  auto sample = Supertonic3LatentSampler::sampleNoisyLatent(durations, config.ae.sampleRate, config.ae.baseChunkSize,
                                                            config.ttl.chunkCompressFactor, config.ttl.latentDim, rng_);
  // Plain names rather than a structured binding, which the lambda below could not capture.
  const int B = sample.dims.bsz, C = sample.dims.channels, L = sample.dims.length;
  // Each row of L frames is copied to the start of a row of P, and the rest is filled with zeros.
  // Example: L = 100 and P = 128 leave 28 zero frames per row, which the widened latentMask also
  // marks as 0.
  const auto choice = store_->vectorEstimator(L);
  const int P = choice.paddedLength;
  const auto rows = static_cast<std::size_t>(B) * static_cast<std::size_t>(C);
  // When the estimator's length already equals L, the input is returned as a copy without padding.
  const auto widen = [&](const std::vector<float>& values, std::size_t rowCount) {
    if (P == L) return values;
    std::vector<float> widened(rowCount * static_cast<std::size_t>(P), 0.0f);
    for (std::size_t r = 0; r < rowCount; ++r) {
      std::copy_n(values.begin() + static_cast<std::ptrdiff_t>(r * static_cast<std::size_t>(L)), L,
                  widened.begin() + static_cast<std::ptrdiff_t>(r * static_cast<std::size_t>(P)));
    }
    return widened;
  };
  auto latent = makeTensor(widen(sample.noisyLatent, rows), {B, C, P});
  const auto latentMask = feature(makeTensor(widen(sample.latentMask, static_cast<std::size_t>(B)), {B, 1, P}));
  // total_step is built once; current_step is rebuilt every step as a float tensor holding the
  // step index.
  const auto totalStep = feature(makeTensor(std::vector<float>{static_cast<float>(totalSteps)}, {1}));
  const Shape latentShape{B, C, P};
  for (int step = 0; step < totalSteps; ++step) {
    const auto outputs = predict("vector_estimator", *choice.model,
                                 {{"noisy_latent", feature(latent)},
                                  {"text_emb", textEmb},
                                  {"style_ttl", styleTtl},
                                  {"latent_mask", latentMask},
                                  {"text_mask", textMask},
                                  {"current_step", feature(makeTensor(std::vector<float>{static_cast<float>(step)}, {1}))},
                                  {"total_step", totalStep}});
    auto denoised = output(*outputs, "vector_estimator", "denoised_latent");
    // Only the element count must match. An output of another shape or element type is rebuilt
    // below as float32 [B, C, P], so every step's input has the same form.
    if (denoised->count() != static_cast<std::int64_t>(rows) * P) {
      throw Supertonic3Error::invalidTensorShape("vector_estimator", bracketedList(latentShape),
                                                 "count=" + std::to_string(denoised->count()));
    }
    // In the fast path, the model's own array becomes the next step's input without copying.
    if (denoised->shape() == latentShape && denoised->dataType() == platform::MLMultiArrayDataType::float32) {
      latent = std::move(denoised);
    } else {
      latent = makeTensor(Supertonic3MultiArray::extractFloats(*denoised), latentShape);
    }
  }
  // The padding frames are dropped so that the vocoder sees only the L real frames.
  if (P != L) {
    const auto padded = Supertonic3MultiArray::extractFloats(*latent);
    std::vector<float> cropped(rows * static_cast<std::size_t>(L));
    for (std::size_t r = 0; r < rows; ++r) {
      std::copy_n(padded.begin() + static_cast<std::ptrdiff_t>(r * static_cast<std::size_t>(P)), L,
                  cropped.begin() + static_cast<std::ptrdiff_t>(r * static_cast<std::size_t>(L)));
    }
    latent = makeTensor(cropped, {B, C, L});
  }

  const auto wavOutputs = predict("vocoder", *store_->vocoder(), {{"latent", feature(latent)}});
  auto samples = Supertonic3MultiArray::extractFloats(*output(*wavOutputs, "vocoder", "wav"));
  // With a batch of one, the first duration is the only one. Example: 1.905 s at 44100 Hz wants
  // trunc(84010.5) = 84010 samples, so a longer wav is cut to 84010.
  const float duration = durations.front();
  const auto wanted = static_cast<std::int64_t>(duration * static_cast<float>(config.ae.sampleRate));
  const auto kept = std::min(static_cast<std::int64_t>(samples.size()), wanted);
  // When kept is below 1, for instance an empty wav, the samples are returned untouched alongside
  // the duration.
  if (kept >= 1) samples.resize(static_cast<std::size_t>(kept));
  return {std::move(samples), duration};
}

}  // namespace quenvox
