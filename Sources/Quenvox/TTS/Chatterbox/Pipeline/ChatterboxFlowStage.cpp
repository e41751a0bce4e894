/*
 * Runs the shared tail of synthesis in two calls. runFlow packs the voice's prompt tokens and the
 * speech tokens, the prompt mel, the speaker embedding and Gaussian noise into the flow model, and
 * returns its mel. runVocoder drops the prompt's frames from that mel, adds random harmonic phases
 * and noise, runs the vocoder, then trims and fades the samples. Both draw from the caller's
 * generator in a fixed order, so one generator state gives the same inputs every time.
 */
#include "Quenvox/TTS/Chatterbox/Pipeline/ChatterboxFlowStage.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "Platform/NeuralRuntime/MLDictionaryFeatureProvider.hpp"
#include "Quenvox/TTS/Chatterbox/ChatterboxConfig.hpp"
#include "Quenvox/TTS/Chatterbox/ChatterboxError.hpp"
#include "Quenvox/TTS/Chatterbox/Pipeline/ChatterboxMLSupport.hpp"

namespace quenvox {

namespace features = ChatterboxFeatures;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

namespace {

// One unit in the last place below the float nearest to pi, as the published models were
// driven with.
constexpr float flowPi = 3.1415925f;

}  // namespace

// Holds the models and the voice by reference and copies the geometry.
ChatterboxFlowStage::ChatterboxFlowStage(const platform::MLModel& flow, const platform::MLModel& vocoder,
                                         const ChatterboxTables::Voice& voice, Geometry geometry)
    : flow_(flow), vocoder_(vocoder), voice_(voice), geometry_(geometry) {}

std::shared_ptr<MLMultiArray> ChatterboxFlowStage::runFlow(std::span<const std::int32_t> speechTokens,
                                                          SplitMix64& rng) const {
  const auto& g = geometry_;
  const auto promptCount = static_cast<std::int64_t>(voice_.promptTokens.size());
  const std::int64_t total = promptCount + static_cast<std::int64_t>(speechTokens.size());
  // Each token takes two mel frames, so both windows must hold the total: 150 prompt plus 300
  // speech tokens gives 450 slots and 900 frames, within 500 and 1000; 360 speech tokens gives 510
  // and throws with room for 350.
  if (total > g.flowTokenBucket || 2 * total > g.melFrameBucket) {
    throw ChatterboxError::generationTooLong(static_cast<std::int64_t>(speechTokens.size()),
                                             g.flowTokenBucket - promptCount);
  }
  // The loaders check the voice against their geometry; a stage of another geometry must not
  // write past its arrays.
  if (static_cast<std::int64_t>(voice_.promptFeat.values.size()) > g.melFrameBucket * g.melChannels ||
      static_cast<std::int64_t>(voice_.embedding.size()) > g.speakerEmbeddingSize) {
    throw ChatterboxError::processingFailed("voice does not fit the flow model");
  }

  auto tokens = MLMultiArray::make({1, g.flowTokenBucket}, MLMultiArrayDataType::int32);
  auto* slots = static_cast<std::int32_t*>(tokens->dataPointer());
  // The prompt's tokens go first and the speech tokens follow right after; tokenLen and promptLen
  // tell the model how many slots count.
  slots = std::copy(voice_.promptTokens.begin(), voice_.promptTokens.end(), slots);
  std::copy(speechTokens.begin(), speechTokens.end(), slots);

  auto promptFeat = MLMultiArray::make({1, g.melFrameBucket, g.melChannels}, MLMultiArrayDataType::float32);
  // Copied flat, so promptFeat.values must already be in frames-by-channels order to match the {1,
  // frames, channels} shape.
  std::copy(voice_.promptFeat.values.begin(), voice_.promptFeat.values.end(),
            static_cast<float*>(promptFeat->dataPointer()));
  auto embedding = MLMultiArray::make({1, g.speakerEmbeddingSize}, MLMultiArrayDataType::float32);
  std::copy(voice_.embedding.begin(), voice_.embedding.end(), static_cast<float*>(embedding->dataPointer()));

  // Noise in the first 2T frames of every channel, channel by channel.
  auto z = MLMultiArray::make({1, g.melChannels, g.melFrameBucket}, MLMultiArrayDataType::float32);
  auto* noise = static_cast<float*>(z->dataPointer());
  for (int channel = 0; channel < g.melChannels; ++channel) {
    float* row = noise + channel * g.melFrameBucket;
    // Draws go channel by channel, then frame by frame, melChannels × 2T in all; changing this
    // order changes the noise a given generator state yields.
    for (std::int64_t frame = 0; frame < 2 * total; ++frame) row[frame] = rng.nextGaussian();
  }

  const platform::MLDictionaryFeatureProvider inputs({
      {features::tokens, platform::MLFeatureValue(tokens)},
      {features::tokenLen, platform::MLFeatureValue(ChatterboxMLSupport::int32Scalar(static_cast<std::int32_t>(total)))},
      {features::promptLen, platform::MLFeatureValue(ChatterboxMLSupport::int32Scalar(static_cast<std::int32_t>(promptCount)))},
      {features::promptFeat, platform::MLFeatureValue(promptFeat)},
      {features::embedding, platform::MLFeatureValue(embedding)},
      {features::z, platform::MLFeatureValue(z)},
  });
  const auto outputs = flow_.prediction(inputs);
  auto mel = ChatterboxMLSupport::arrayOutput(*outputs, features::mel);
  if (!mel) throw ChatterboxError::processingFailed("flow output missing");
  return mel;
}

std::vector<float> ChatterboxFlowStage::runVocoder(const MLMultiArray& flowMel, int melFrames, SplitMix64& rng) const {
  const auto& g = geometry_;
  const std::int64_t frames = g.melFrameBucket;
  const std::int64_t channels = g.melChannels;
  const auto source = ChatterboxMLSupport::floatBuffer(flowMel);
  // The flow's mel begins with two frames per prompt token; these are skipped.
  const std::int64_t skipped = 2 * static_cast<std::int64_t>(voice_.promptTokens.size());
  if (static_cast<std::int64_t>(source.size()) < channels * frames) {
    throw ChatterboxError::processingFailed(
        fmt::format("flow mel holds {} values, expected {} x {}", source.size(), channels, frames));
  }
  // With 150 prompt tokens, 300 frames are skipped, so at most 700 generated frames fit in 1000.
  if (melFrames < 0 || skipped + melFrames > frames) {
    throw ChatterboxError::processingFailed(
        fmt::format("{} prompt and {} generated mel frames exceed {}", skipped, melFrames, frames));
  }

  // The prompt's frames are dropped: the generated ones start at frame 0.
  auto mel = MLMultiArray::make({1, channels, frames}, MLMultiArrayDataType::float32);
  auto* melValues = static_cast<float*>(mel->dataPointer());
  for (std::int64_t channel = 0; channel < channels; ++channel) {
    // The mel is read as channels × frames: each channel's generated frames move to the start of
    // its row.
    std::copy_n(source.begin() + channel * frames + skipped, melFrames, melValues + channel * frames);
  }

  auto phases = MLMultiArray::make({1, g.hiftHarmonics, 1}, MLMultiArrayDataType::float32);
  auto* phaseValues = static_cast<float*>(phases->dataPointer());
  phaseValues[0] = 0.0f;
  for (int harmonic = 1; harmonic < g.hiftHarmonics; ++harmonic) {
    const float u = rng.nextFloat();
    // Maps u to 2u·π − π, so u = 0.75 gives 0.5π; harmonic 0 keeps phase 0 and draws nothing.
    phaseValues[harmonic] = (u + u) * flowPi - flowPi;
  }

  const std::int64_t noiseLength = frames * g.samplesPerMelFrame;
  auto noise = MLMultiArray::make({1, g.hiftHarmonics, noiseLength}, MLMultiArrayDataType::float32);
  auto* noiseValues = static_cast<float*>(noise->dataPointer());
  // Fills every value after the phases are drawn: frames × samplesPerMelFrame per harmonic,
  // 480,000 each with the default geometry.
  for (std::int64_t i = 0, count = noise->count(); i < count; ++i) noiseValues[i] = rng.nextGaussian();

  const platform::MLDictionaryFeatureProvider inputs({
      {features::mel, platform::MLFeatureValue(mel)},
      {features::phaseVec, platform::MLFeatureValue(phases)},
      {features::noise, platform::MLFeatureValue(noise)},
  });
  const auto outputs = vocoder_.prediction(inputs);
  const auto audio = ChatterboxMLSupport::arrayOutput(*outputs, features::audio);
  if (!audio) throw ChatterboxError::processingFailed("vocoder output missing");

  auto samples = ChatterboxMLSupport::floatBuffer(*audio);
  const auto wanted = static_cast<std::size_t>(melFrames) * static_cast<std::size_t>(g.samplesPerMelFrame);
  // 600 frames keep 600 × 480 = 288,000 samples; a shorter output is kept whole.
  if (samples.size() > wanted) samples.resize(wanted);
  // The first frame is silent, the next fades in along a raised cosine.
  const auto frame = static_cast<std::size_t>(g.samplesPerMelFrame);
  std::fill_n(samples.begin(), std::min(samples.size(), frame), 0.0f);
  const float last = static_cast<float>(frame) - 1.0f;
  for (std::size_t k = 0; k < frame && frame + k < samples.size(); ++k) {
    // cos(π − kπ/last) equals −cos(kπ/last), so the gain (1 − cos(kπ/last))/2 runs from 0 at k =
    // 0, through 0.5 midway, to 1 at k = last.
    const float c = std::cos((static_cast<float>(k) * flowPi) / -last + flowPi);
    samples[frame + k] *= (c + 1.0f) * 0.5f;
  }
  return samples;
}

}  // namespace quenvox
