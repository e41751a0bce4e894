/*
 * Turns the decoder's speech tokens into audio in two model calls that share the caller's
 * generator. runFlow places the voice's prompt tokens ahead of the generated ones, draws the flow
 * noise and returns the flow model's mel spectrogram. runVocoder drops the prompt's frames from
 * that mel, draws harmonic phases and source noise, runs the vocoder and shapes the start of the
 * samples. The draws happen in a fixed order (flow noise, then phases, then vocoder noise), so the
 * same seed repeats the same output.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "Platform/NeuralRuntime/MLDictionaryFeatureProvider.hpp"
#include "Quenvox/TTS/Chatterbox/ChatterboxError.hpp"
#include "Quenvox/TTS/Chatterbox/Pipeline/ChatterboxMLSupport.hpp"
#include "Quenvox/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.hpp"

namespace quenvox {

namespace features = ChatterboxFeatures;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

namespace {

// One unit in the last place below the float nearest to pi, as the published models were
// driven with.
constexpr float flowPi = 3.1415925f;

// A one-element int32 array holding `value`, for the flow model's length inputs.
std::shared_ptr<MLMultiArray> flowInteger(std::int32_t value) {
  auto array = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
  *static_cast<std::int32_t*>(array->dataPointer()) = value;
  return array;
}

// Null when the output is absent or not a multi-array; each caller turns that null into a
// processingFailed error.
std::shared_ptr<MLMultiArray> flowArrayOutput(const platform::MLFeatureProvider& outputs, const char* name) {
  const auto value = outputs.featureValue(name);
  if (!value || value->type() != platform::MLFeatureType::multiArray) return nullptr;
  return value->multiArrayValue();
}

}  // namespace

std::shared_ptr<MLMultiArray> ChatterboxSynthesizer::runFlow(std::span<const std::int32_t> speechTokens,
                                                            SplitMix64& rng) const {
  const auto& config = models_->config;
  const auto& voice = *models_->voice;
  const auto promptCount = static_cast<std::int64_t>(voice.promptTokens.size());
  const std::int64_t total = promptCount + static_cast<std::int64_t>(speechTokens.size());
  // Each token yields two mel frames, so both buckets must fit. For example, 150 prompt tokens and
  // 100 generated ones give total 250, which needs a token bucket of at least 250 and a mel bucket
  // of at least 500.
  if (total > config.flowTokenBucket || 2 * total > config.melFrameBucket) {
    throw ChatterboxError::generationTooLong(static_cast<std::int64_t>(speechTokens.size()),
                                             config.flowTokenBucket - promptCount);
  }

  // The token input is always bucket-sized: prompt tokens first, the generated ones right after
  // them, and tokenLen below tells the model how many slots count.
  auto tokens = MLMultiArray::make({1, config.flowTokenBucket}, MLMultiArrayDataType::int32);
  auto* slots = static_cast<std::int32_t*>(tokens->dataPointer());
  slots = std::copy(voice.promptTokens.begin(), voice.promptTokens.end(), slots);
  std::copy(speechTokens.begin(), speechTokens.end(), slots);

  // The voice's prompt features are copied to the start of a bucket-sized [1, frames, channels]
  // buffer.
  auto promptFeat = MLMultiArray::make({1, config.melFrameBucket, config.melChannels}, MLMultiArrayDataType::float32);
  std::copy(voice.promptFeat.values.begin(), voice.promptFeat.values.end(), static_cast<float*>(promptFeat->dataPointer()));
  auto embedding = MLMultiArray::make({1, config.speakerEmbeddingSize}, MLMultiArrayDataType::float32);
  std::copy(voice.embedding.begin(), voice.embedding.end(), static_cast<float*>(embedding->dataPointer()));

  // Noise in the first 2T frames of every channel, channel by channel.
  auto z = MLMultiArray::make({1, config.melChannels, config.melFrameBucket}, MLMultiArrayDataType::float32);
  auto* noise = static_cast<float*>(z->dataPointer());
  // The rows are channel-major, so channel c starts at c × melFrameBucket, and only its first 2 ×
  // total frames get Gaussian draws.
  for (int channel = 0; channel < config.melChannels; ++channel) {
    float* row = noise + static_cast<std::int64_t>(channel) * config.melFrameBucket;
    for (std::int64_t frame = 0; frame < 2 * total; ++frame) row[frame] = rng.nextGaussian();
  }

  const platform::MLDictionaryFeatureProvider inputs({
      {features::tokens, platform::MLFeatureValue(tokens)},
      {features::tokenLen, platform::MLFeatureValue(flowInteger(static_cast<std::int32_t>(total)))},
      {features::promptLen, platform::MLFeatureValue(flowInteger(static_cast<std::int32_t>(promptCount)))},
      {features::promptFeat, platform::MLFeatureValue(promptFeat)},
      {features::embedding, platform::MLFeatureValue(embedding)},
      {features::z, platform::MLFeatureValue(z)},
  });
  // The flow model runs once per call; its mel output keeps the prompt's frames, which runVocoder
  // later skips.
  const auto outputs = models_->flow->prediction(inputs);
  auto mel = flowArrayOutput(*outputs, features::mel);
  if (!mel) throw ChatterboxError::processingFailed("flow output missing");
  return mel;
}

// Expects the flow mel as [channels, melFrameBucket] floats, with the prompt occupying the first 2
// × prompt-token frames. melFrames is how many generated frames to keep.
std::vector<float> ChatterboxSynthesizer::runVocoder(const MLMultiArray& flowMel, int melFrames, SplitMix64& rng) const {
  const auto& config = models_->config;
  const std::int64_t frames = config.melFrameBucket;
  const std::int64_t channels = config.melChannels;
  const auto source = ChatterboxMLSupport::floatBuffer(flowMel);
  const std::int64_t skipped = 2 * static_cast<std::int64_t>(models_->voice->promptTokens.size());
  if (static_cast<std::int64_t>(source.size()) < channels * frames) {
    throw ChatterboxError::processingFailed(
        fmt::format("flow mel holds {} values, expected {} x {}", source.size(), channels, frames));
  }
  // The generated frames must lie inside the bucket after the skipped prompt frames, and melFrames
  // must not be negative.
  if (melFrames < 0 || skipped + melFrames > frames) {
    throw ChatterboxError::processingFailed(
        fmt::format("{} prompt and {} generated mel frames exceed {}", skipped, melFrames, frames));
  }

  // The prompt's frames are dropped: the generated ones start at frame 0.
  auto mel = MLMultiArray::make({1, channels, frames}, MLMultiArrayDataType::float32);
  auto* melValues = static_cast<float*>(mel->dataPointer());
  // With 300 skipped frames, a bucket of 1000 and melFrames 200, channel c copies
  // source[c·1000+300 … c·1000+499] to mel[c·1000 … c·1000+199]. Frames past melFrames in each row
  // are not written.
  for (std::int64_t channel = 0; channel < channels; ++channel) {
    std::copy_n(source.begin() + channel * frames + skipped, melFrames, melValues + channel * frames);
  }

  auto phases = MLMultiArray::make({1, config.hiftHarmonics, 1}, MLMultiArrayDataType::float32);
  auto* phaseValues = static_cast<float*>(phases->dataPointer());
  phaseValues[0] = 0.0f;
  // Harmonic 0 keeps phase 0. Each later one maps a uniform u to 2u·π − π, so u = 0.25 gives −π/2
  // and u = 0.5 gives 0.
  for (int harmonic = 1; harmonic < config.hiftHarmonics; ++harmonic) {
    const float u = rng.nextFloat();
    phaseValues[harmonic] = (u + u) * flowPi - flowPi;
  }

  const std::int64_t noiseLength = frames * config.samplesPerMelFrame;
  auto noise = MLMultiArray::make({1, config.hiftHarmonics, noiseLength}, MLMultiArrayDataType::float32);
  auto* noiseValues = static_cast<float*>(noise->dataPointer());
  // Noise fills the whole bucket length for every harmonic, whatever melFrames is, so each call
  // consumes the same number of draws.
  for (std::int64_t i = 0, count = noise->count(); i < count; ++i) noiseValues[i] = rng.nextGaussian();

  const platform::MLDictionaryFeatureProvider inputs({
      {features::mel, platform::MLFeatureValue(mel)},
      {features::phaseVec, platform::MLFeatureValue(phases)},
      {features::noise, platform::MLFeatureValue(noise)},
  });
  const auto outputs = models_->vocoder->prediction(inputs);
  const auto audio = flowArrayOutput(*outputs, features::audio);
  if (!audio) throw ChatterboxError::processingFailed("vocoder output missing");

  auto samples = ChatterboxMLSupport::floatBuffer(*audio);
  // Output is cut to melFrames × samplesPerMelFrame samples. Shorter output is left as it is, and
  // every step below checks samples.size().
  const auto wanted = static_cast<std::size_t>(melFrames) * static_cast<std::size_t>(config.samplesPerMelFrame);
  if (samples.size() > wanted) samples.resize(wanted);
  // The first frame is silent, the next fades in along a raised cosine.
  const auto frame = static_cast<std::size_t>(config.samplesPerMelFrame);
  std::fill_n(samples.begin(), std::min(samples.size(), frame), 0.0f);
  const float last = static_cast<float>(frame) - 1.0f;
  for (std::size_t k = 0; k < frame && frame + k < samples.size(); ++k) {
    // The angle is π − kπ/last, so the weight (c + 1)/2 is 0 at k = 0 and 1 at k = last, rising
    // smoothly between them.
    const float c = std::cos((static_cast<float>(k) * flowPi) / -last + flowPi);
    samples[frame + k] *= (c + 1.0f) * 0.5f;
  }
  return samples;
}

}  // namespace quenvox
