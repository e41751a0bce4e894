/*
 * Synthesises test audio from pure tones, one frequency per voice, and writes model bundles whose
 * segmentation and embedding outputs are computed from that audio. synthesizeVoices lays each
 * span's tone on a grid of chunks and fixed-length frames, and voiceReference turns the same spans
 * into reference segments for the error rate. voiceSegmentation and voiceEmbedding measure each
 * voice's tone amplitude per frame by correlation, and turn it into a powerset score or into an
 * embedding along a fixed axis per voice. All of them share one sine and cosine table, built on
 * first use.
 */
#include "DiarizerModelDoubles.hpp"

#include <array>
#include <cmath>
#include <numbers>

#include "Support/BundleBuilder.hpp"

namespace diarizertests {

namespace {

// Three distinct tones, one per voice, so correlating a frame with each tone tells the voices
// apart.
constexpr std::array<double, voiceCount> voiceFrequencies{300, 800, 1500};
// A frame carrying a voice measures about voiceAmplitude for its tone and an absent voice about 0,
// so half the amplitude separates the two.
constexpr float voicePresentAmplitude = voiceAmplitude / 2;

// Sine and cosine of each voice over one chunk, by sample index within the chunk.
struct VoiceTables {
  std::array<std::vector<float>, voiceCount> sine, cosine;
  // The synthesiser and both analysers index these from the chunk start, so a tone's phase is the
  // same in every chunk and the correlation needs no offset.
  VoiceTables() {
    for (int v = 0; v < voiceCount; ++v) {
      sine[v].resize(chunkSamples);
      cosine[v].resize(chunkSamples);
      for (std::int64_t i = 0; i < chunkSamples; ++i) {
        const double phase = 2 * std::numbers::pi * voiceFrequencies[v] * static_cast<double>(i) / 16000;
        sine[v][i] = static_cast<float>(std::sin(phase));
        cosine[v][i] = static_cast<float>(std::cos(phase));
      }
    }
  }
};

const VoiceTables& voiceTables() {
  // Built once on first use; C++ initialises a function-local static only once, even with
  // concurrent callers.
  static const VoiceTables tables;
  return tables;
}

}  // namespace

std::vector<float> synthesizeVoices(const std::vector<VoiceSpan>& spans, double seconds) {
  // The length truncates seconds × 16000. Overlapping spans add their tones, and samples past the
  // end are dropped.
  std::vector<float> samples(static_cast<std::size_t>(seconds * 16000), 0.0F);
  const auto& tables = voiceTables();
  for (const auto& span : spans) {
    for (auto i = span.startFrame * samplesPerFrame; i < span.endFrame * samplesPerFrame; ++i) {
      const auto at = span.chunkIndex * chunkSamples + i;
      if (at < static_cast<std::int64_t>(samples.size())) samples[at] += voiceAmplitude * tables.sine[span.voice][i];
    }
  }
  return samples;
}

std::vector<quenvox::DERSpeakerSegment> voiceReference(const std::vector<VoiceSpan>& spans) {
  std::vector<quenvox::DERSpeakerSegment> reference;
  for (const auto& span : spans) {
    // Each chunk starts 10 s after the last, and each frame lasts 0.016875 s, the grid the manager
    // tests use for expected times.
    const double offset = static_cast<double>(span.chunkIndex) * 10.0;
    reference.push_back({"voice" + std::to_string(span.voice), offset + static_cast<double>(span.startFrame) * 0.016875,
                         offset + static_cast<double>(span.endFrame) * 0.016875});
  }
  return reference;
}

std::vector<float> voiceDirection(int voice) {
  std::vector<float> direction(256, 0.0F);
  // Voices 0, 1 and 2 map to axes 17, 97 and 177, so distinct voices have orthogonal unit
  // directions.
  direction[static_cast<std::size_t>(17 + 80 * voice)] = 1.0F;
  return direction;
}

// Correlating with both sine and cosine removes the phase. A tone of amplitude A gives s ≈ A ×
// count / 2 and c ≈ 0, so 2 / count × √(s² + c²) ≈ A.
std::vector<float> voiceAmplitudes(const float* chunk, std::int64_t first, std::int64_t count) {
  const auto& tables = voiceTables();
  std::vector<float> amplitudes(voiceCount, 0.0F);
  for (int v = 0; v < voiceCount; ++v) {
    double s = 0, c = 0;
    for (auto i = first; i < first + count; ++i) {
      s += chunk[i] * tables.sine[v][i];
      c += chunk[i] * tables.cosine[v][i];
    }
    amplitudes[v] = static_cast<float>(2.0 / static_cast<double>(count) * std::sqrt(s * s + c * c));
  }
  return amplitudes;
}

// Each frame marks one of seven scores: 0 for silence, 1 to 3 for slot 0, 1 or 2 alone, and 4 to 6
// for the pairs (0,1), (0,2) and (1,2).
std::shared_ptr<platform::MLMultiArray> voiceSegmentation(const platform::MLMultiArray& audio) {
  const auto* samples = static_cast<const float*>(audio.dataPointer());
  // Local speaker slots by first appearance in the chunk.
  std::array<int, voiceCount> slotOf{-1, -1, -1};
  int slots = 0;
  std::vector<std::array<bool, voiceCount>> present(framesPerChunk);
  for (std::int64_t f = 0; f < framesPerChunk; ++f) {
    const auto amplitudes = voiceAmplitudes(samples, f * samplesPerFrame, samplesPerFrame);
    for (int v = 0; v < voiceCount; ++v) {
      present[f][v] = amplitudes[v] > voicePresentAmplitude;
      if (present[f][v] && slotOf[v] < 0) slotOf[v] = slots++;
    }
  }
  auto output = platform::MLMultiArray::make({1, framesPerChunk, 7}, platform::MLMultiArrayDataType::float32);
  auto* scores = static_cast<float*>(output->dataPointer());
  for (std::int64_t f = 0; f < framesPerChunk; ++f) {
    std::array<bool, 3> local{false, false, false};
    for (int v = 0; v < voiceCount; ++v) {
      if (present[f][v]) local[slotOf[v]] = true;
    }
    int powerset = 0;
    // Pairs are tested before single slots so that an overlap is not reported as one speaker; with
    // all three present, the (0,1) pair is chosen.
    if (local[0] && local[1]) powerset = 4;
    else if (local[0] && local[2]) powerset = 5;
    else if (local[1] && local[2]) powerset = 6;
    else if (local[0]) powerset = 1;
    else if (local[1]) powerset = 2;
    else if (local[2]) powerset = 3;
    scores[f * 7 + powerset] = 1.0F;
  }
  return output;
}

// Each voice's mask-weighted mean amplitude, times voiceEmbeddingScale, is added along that
// voice's axis. With zero total weight, the loop adds nothing.
std::shared_ptr<platform::MLMultiArray> voiceEmbedding(const platform::MLMultiArray& waveform,
                                                       const platform::MLMultiArray& mask) {
  const auto* samples = static_cast<const float*>(waveform.dataPointer());
  const auto frames = mask.shape()[1];
  std::vector<double> sums(voiceCount, 0.0);
  double weight = 0;
  // Frames whose samples would run past the chunk end are not read.
  for (std::int64_t f = 0; f < frames && (f + 1) * samplesPerFrame <= chunkSamples; ++f) {
    const double m = mask.value(f);
    if (m <= 0) continue;
    const auto amplitudes = voiceAmplitudes(samples, f * samplesPerFrame, samplesPerFrame);
    for (int v = 0; v < voiceCount; ++v) sums[v] += m * amplitudes[v];
    weight += m;
  }
  auto output = platform::MLMultiArray::make({3, 256}, platform::MLMultiArrayDataType::float32);
  auto* values = static_cast<float*>(output->dataPointer());
  for (int v = 0; v < voiceCount && weight > 0; ++v) {
    const auto direction = voiceDirection(v);
    for (std::size_t i = 0; i < 256; ++i) {
      values[i] += static_cast<float>(sums[v] / weight) * voiceEmbeddingScale * direction[i];
    }
  }
  return output;
}

// An empty function falls back to the tone-based output. The mask's frame count is left open (-1)
// in the embedding bundle.
std::pair<std::filesystem::path, std::filesystem::path> writeVoiceBundles(const std::filesystem::path& folder,
                                                                          SegmentationFunction segmentationOutput,
                                                                          EmbeddingFunction embeddingOutput) {
  if (!segmentationOutput) segmentationOutput = voiceSegmentation;
  if (!embeddingOutput) embeddingOutput = voiceEmbedding;
  const auto segmentation = testsupport::writeBundle(
      folder, "pyannote_segmentation.mlmodelc", {testsupport::arrayFeature("audio", {1, 1, chunkSamples})},
      {testsupport::arrayFeature("segments", {1, framesPerChunk, 7})},
      [segmentationOutput](const platform::FunctionModelCall& call) -> std::map<std::string, platform::MLFeatureValue> {
        return {{"segments", platform::MLFeatureValue(segmentationOutput(*call.input("audio")))}};
      });
  const auto embedding = testsupport::writeBundle(
      folder, "wespeaker_v2.mlmodelc",
      {testsupport::arrayFeature("waveform", {3, chunkSamples}), testsupport::arrayFeature("mask", {3, -1})},
      {testsupport::arrayFeature("embedding", {-1, 256})},
      [embeddingOutput](const platform::FunctionModelCall& call) -> std::map<std::string, platform::MLFeatureValue> {
        return {{"embedding", platform::MLFeatureValue(embeddingOutput(*call.input("waveform"), *call.input("mask")))}};
      });
  return {segmentation, embedding};
}

quenvox::DiarizerModels voiceModels(const std::filesystem::path& folder, SegmentationFunction segmentationOutput,
                                    EmbeddingFunction embeddingOutput) {
  const auto [segmentation, embedding] = writeVoiceBundles(folder, std::move(segmentationOutput), std::move(embeddingOutput));
  return quenvox::DiarizerModels::load(segmentation, embedding);
}

}  // namespace diarizertests
