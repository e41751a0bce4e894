/*
 * Runs one Merriton inference on a padded token window. The encoder yields per-position prior
 * means, log deviations and log durations. The durations are turned into whole frame counts, and
 * the store returns a synthesizer model and its frame width B for the total T. Each position's
 * prior is repeated over its frames with seeded noise to form the latent, and the decoder's audio
 * is trimmed to T frames, faded at both ends and clamped.
 */
#include "Quenvox/TTS/Merriton/Pipeline/MerritonSynthesizer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>

#include "Platform/NeuralRuntime/Float16.hpp"
#include "Platform/NeuralRuntime/MLDictionaryFeatureProvider.hpp"
#include "Quenvox/TTS/Merriton/MerritonError.hpp"
#include "Quenvox/TTS/Merriton/Pipeline/MerritonNoise.hpp"

namespace quenvox {

namespace {

using Inputs = std::map<std::string, platform::MLFeatureValue>;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

// The array receives values.size_bytes() raw bytes, so the shape and element type must cover
// values.size() elements of T.
template <class T>
platform::MLFeatureValue multiArray(std::span<const T> values, std::vector<std::int64_t> shape, MLMultiArrayDataType type) {
  auto array = MLMultiArray::make(std::move(shape), type);
  std::memcpy(array->dataPointer(), values.data(), values.size_bytes());
  return platform::MLFeatureValue(std::move(array));
}

// Any std::exception from prediction is rethrown as predictionFailed carrying its message.
std::shared_ptr<platform::MLFeatureProvider> predict(const platform::MLModel& model, Inputs inputs) {
  try {
    return model.prediction(platform::MLDictionaryFeatureProvider(std::move(inputs)));
  } catch (const std::exception& error) {
    throw MerritonError::predictionFailed(error.what());
  }
}

// A named output as floats, refused when it holds fewer than `atLeast` values.
std::vector<float> floats(const platform::MLFeatureProvider& outputs, const std::string& name, std::size_t atLeast) {
  const auto feature = outputs.featureValue(name);
  const auto array = feature ? feature->multiArrayValue() : nullptr;
  if (!array) throw MerritonError::predictionFailed("missing output '" + name + "'");
  // int32 is refused outright; every other type is converted to float below.
  if (array->dataType() == MLMultiArrayDataType::int32) throw MerritonError::predictionFailed("unsupported dtype for '" + name + "'");
  const auto count = static_cast<std::size_t>(array->count());
  if (count < atLeast) {
    throw MerritonError::predictionFailed("output '" + name + "' holds " + std::to_string(count) + " values, expected at least " +
                                          std::to_string(atLeast));
  }
  std::vector<float> out(count);
  if (count == 0) return out;  // an empty vector's data() may be null, which memcpy must not see
  // Strided or offset arrays are read element by element through value(); contiguous ones are
  // copied in bulk, and any type other than float32 and float16 is read as double.
  if (!array->isContiguous() || array->originOffset() != 0) {
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<float>(array->value(static_cast<std::int64_t>(i)));
  } else if (array->dataType() == MLMultiArrayDataType::float32) {
    std::memcpy(out.data(), array->dataPointer(), count * sizeof(float));
  } else if (array->dataType() == MLMultiArrayDataType::float16) {
    platform::Float16::toFloats(static_cast<const std::uint16_t*>(array->dataPointer()), out.data(), count);
  } else {
    const auto* source = static_cast<const double*>(array->dataPointer());
    std::transform(source, source + count, out.begin(), [](double v) { return static_cast<float>(v); });
  }
  return out;
}

}  // namespace

MerritonSynthesizer::MerritonSynthesizer(std::shared_ptr<MerritonModelStore> store, MerritonVariant variant)
    : store_(std::move(store)), variant_(variant) {}

std::vector<float> MerritonSynthesizer::synthesize(std::span<const std::int32_t> tokens, float noiseScale, float speed,
                                                   std::uint64_t noiseSeed) const {
  constexpr std::int64_t positions = MerritonConstants::encoderTokens;
  const auto n = static_cast<std::int64_t>(tokens.size());
  // Accepts 1 to encoderTokens tokens.
  if (n < 1 || n > positions) {
    throw MerritonError::inputProcessingFailed("token count " + std::to_string(n) + " out of range (1...512)");
  }
  // !(speed > 0) also rejects NaN, which fails every comparison; isfinite rejects infinity.
  if (!std::isfinite(speed) || !(speed > 0.0f)) {
    throw MerritonError::inputProcessingFailed("speed " + std::to_string(speed) + " is not a finite number above 0");
  }
  // Positions beyond n hold the blank id 0 and mask 0; for n = 3 the mask starts 1, 1, 1, 0.
  std::vector<std::int32_t> ids(positions, 0);
  std::copy(tokens.begin(), tokens.end(), ids.begin());
  std::vector<float> mask(positions, 0.0f);
  std::fill_n(mask.begin(), n, 1.0f);

  const auto encoder = store_->encoder();
  const auto encoded = predict(*encoder, {{MerritonFeatures::tokens, multiArray<std::int32_t>(ids, {1, positions}, MLMultiArrayDataType::int32)},
                                          {MerritonFeatures::xMask, multiArray<float>(mask, {1, 1, positions}, MLMultiArrayDataType::float32)}});
  const int C = MerritonConstants::interChannels(variant_);
  const auto latentValues = static_cast<std::size_t>(C) * static_cast<std::size_t>(positions);
  // m_p and logs_p are channel-major: the prior for channel c at position i sits at c * positions
  // + i.
  const std::vector<float> mP = floats(*encoded, MerritonFeatures::mP, latentValues);
  const std::vector<float> logsP = floats(*encoded, MerritonFeatures::logsP, latentValues);
  // Only the first n log durations are used.
  const std::vector<float> logw = floats(*encoded, MerritonFeatures::logw, static_cast<std::size_t>(n));

  // Durations. Anything that is not a finite frame count is refused before it could reach an
  // integer conversion; the total is summed in double, so no integer overflows either.
  const float r = 1.0f / speed;
  std::vector<std::int64_t> durations(static_cast<std::size_t>(n));
  double total = 0.0;
  for (std::int64_t i = 0; i < n; ++i) {
    // With exp(logw) = 3.2, speed 1 gives ceil(3.2) = 4 frames and speed 2 gives ceil(1.6) = 2; an
    // exp that underflows to 0 gives 0 frames.
    const float frames = std::ceil(r * std::exp(logw[static_cast<std::size_t>(i)]));
    if (!std::isfinite(frames)) {
      throw MerritonError::inputProcessingFailed("non-finite duration at position " + std::to_string(i));
    }
    total += std::max(frames, 0.0f);
    // Durations are stored only while the running total fits; once it exceeds maxFrames the throw
    // below ends the call, so the unset entries are never read.
    if (total <= static_cast<double>(MerritonConstants::maxFrames)) {
      durations[static_cast<std::size_t>(i)] = static_cast<std::int64_t>(std::max(frames, 0.0f));
    }
  }
  if (total < 1.0) throw MerritonError::inputProcessingFailed("predicted zero total duration");
  if (total > static_cast<double>(MerritonConstants::maxFrames)) {
    // The total can exceed the int64 range, and converting such a double is undefined, so it is
    // clamped first.
    const double limit = static_cast<double>(std::numeric_limits<std::int64_t>::max());
    throw MerritonError::durationOverflow(total >= limit ? std::numeric_limits<std::int64_t>::max()
                                                         : static_cast<std::int64_t>(total),
                                          MerritonConstants::maxFrames);
  }
  const auto T = static_cast<std::int64_t>(total);

  const auto [synthesizer, B] = store_->synthesizer(T);
  std::vector<float> zP(static_cast<std::size_t>(C) * static_cast<std::size_t>(B), 0.0f);
  std::vector<float> yMask(static_cast<std::size_t>(B), 0.0f);
  // Only the first T of the B frames are masked in; the remaining frames keep a zero latent.
  std::fill_n(yMask.begin(), T, 1.0f);
  MerritonNoise noise(noiseSeed);
  std::int64_t t = 0;
  // t advances through the frames in order, and each frame draws C normals in channel order, so
  // the noise depends only on the seed and the durations.
  for (std::int64_t i = 0; i < n; ++i) {
    for (std::int64_t k = 0; k < durations[static_cast<std::size_t>(i)]; ++k, ++t) {
      for (int c = 0; c < C; ++c) {
        const std::size_t prior = static_cast<std::size_t>(c) * positions + static_cast<std::size_t>(i);
        const float z = noise.nextGaussian();
        // zP is channel-major with stride B: frame t of channel c is at c * B + t.
        zP[static_cast<std::size_t>(c) * static_cast<std::size_t>(B) + static_cast<std::size_t>(t)] =
            mP[prior] + noiseScale * (z * std::exp(logsP[prior]));
      }
    }
  }
  const auto decoded = predict(*synthesizer, {{MerritonFeatures::zP, multiArray<float>(zP, {1, C, B}, MLMultiArrayDataType::float32)},
                                              {MerritonFeatures::yMask, multiArray<float>(yMask, {1, 1, B}, MLMultiArrayDataType::float32)}});
  // An at-least count of 0 accepts audio of any length.
  std::vector<float> audio = floats(*decoded, MerritonFeatures::audio, 0);

  // T * hopLength samples belong to the real frames; anything past that comes from the padded
  // frames and is dropped.
  const auto keep = static_cast<std::size_t>(T) * MerritonConstants::hopLength;
  if (audio.size() > keep) audio.resize(keep);
  if (audio.size() >= 2) {
    const std::size_t count = audio.size();
    // The fade length is capped at half the audio so the two ramps never overlap; 100 samples give
    // min(50, edgeFadeSamples).
    const std::size_t fade = std::min<std::size_t>(count / 2, MerritonConstants::edgeFadeSamples);
    // At j = 0 the gain is 0, so the first and last samples become silent.
    for (std::size_t j = 0; j < fade; ++j) {
      const float gain = static_cast<float>(j) / static_cast<float>(fade);
      audio[j] *= gain;
      audio[count - 1 - j] *= gain;
    }
  }
  // fmax returns its non-NaN argument, so a NaN sample becomes -1 before the upper clamp.
  for (float& sample : audio) sample = std::fmin(std::fmax(sample, -1.0f), 1.0f);
  return audio;
}

}  // namespace quenvox
