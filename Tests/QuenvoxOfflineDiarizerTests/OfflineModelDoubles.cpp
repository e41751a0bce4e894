/*
 * Implements the model doubles. writeOfflineDoubles writes four bundles whose prediction callbacks
 * are lambdas that copy the options and the counters pointer, so they stay usable after the call
 * returns, and each prediction bumps a shared counter. Audio encodes voices as amplitude:
 * scriptedVoices builds it and voiceOf reads it back, so each double can recover who speaks at any
 * sample. Segmentation scores, passthrough FBank features, voice-histogram embeddings and
 * pair-summed rho all derive from those amplitudes, which makes every model output predictable to
 * the tests.
 */
#include "OfflineModelDoubles.hpp"

#include <cmath>
#include <stdexcept>

#include "Platform/NeuralRuntime/MLMultiArray.hpp"
#include "Support/BundleBuilder.hpp"

namespace offlinetest {

using platform::FunctionModelCall;
using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using testsupport::arrayFeature;

namespace {

// Reads an array's storage as float32 values; the doubles treat every array they touch as float32.
const float* floatsOf(const std::shared_ptr<MLMultiArray>& array) {
  return static_cast<const float*>(array->dataPointer());
}
// The unused bool only picks this writable overload.
float* floatsOf(const std::shared_ptr<MLMultiArray>& array, bool) { return static_cast<float*>(array->dataPointer()); }

// The powerset class of one local speaker alone.
std::int64_t classOfVoice(int voice) { return voice <= 0 ? 0 : std::min(voice, 3); }

}  // namespace

// Rounds to the nearest multiple of voiceLevel: 0.5 gives voice 2 and 0.3 gives voice 1.
int voiceOf(float sample) { return static_cast<int>(std::lround(sample / voiceLevel)); }

std::vector<float> scriptedVoices(const std::vector<std::pair<int, double>>& runs) {
  std::vector<float> samples;
  for (const auto& [voice, seconds] : runs) {
    // Each run adds round(seconds x 16000) samples, so (1, 4) adds 64000 samples of 0.25.
    samples.insert(samples.end(), static_cast<std::size_t>(std::lround(seconds * 16000)),
                   static_cast<float>(voice) * voiceLevel);
  }
  return samples;
}

void writeOfflineDoubles(const std::filesystem::path& folder, const std::shared_ptr<DoubleCounters>& counters,
                         const DoubleOptions& options) {
  const auto frames = options.framesPerWindow;
  const auto classes = options.classes;
  testsupport::writeBundle(
      folder, "Segmentation.mlmodelc", {arrayFeature("audio", {-1, 1, 160000})},
      {arrayFeature("segments", options.segmentationRank2 ? std::vector<std::int64_t>{frames, classes}
                                                          : std::vector<std::int64_t>{-1, frames, classes})},
      [=](const FunctionModelCall& call) {
        ++counters->segmentation;
        const auto audio = call.input("audio");
        const std::int64_t batch = audio->shape()[0];
        const std::int64_t length = audio->shape()[2];
        // Only one-window calls can fail, and only when every sample is zero, so batched calls
        // always succeed.
        if (options.segmentationWarmupFails && batch == 1) {
          bool silent = true;
          // Stops at the first non-zero sample.
          for (std::int64_t i = 0; i < length && silent; ++i) silent = floatsOf(audio)[i] == 0;
          if (silent) throw std::runtime_error("warm-up refused");
        }
        // A rank-2 answer has no batch axis, so only the first window is scored.
        const std::int64_t rows = options.segmentationRank2 ? 1 : batch;
        auto out = MLMultiArray::make(options.segmentationRank2 ? std::vector<std::int64_t>{frames, classes}
                                                                : std::vector<std::int64_t>{batch, frames, classes},
                                      MLMultiArrayDataType::float32);
        float* scores = floatsOf(out, true);
        for (std::int64_t b = 0; b < rows; ++b) {
          for (std::int64_t f = 0; f < frames; ++f) {
            // Reads the first sample of frame f: with 160000 samples and 50 frames, frame 3 reads
            // sample 9600, at 0.6 s.
            const float sample = floatsOf(audio)[b * length + f * length / frames];
            scores[(b * frames + f) * classes + classOfVoice(voiceOf(sample))] = 5.0f;
          }
        }
        return std::map<std::string, MLFeatureValue>{{"segments", MLFeatureValue(out)}};
      });
  testsupport::writeBundle(folder, "FBank.mlmodelc", {arrayFeature("audio", {1, 1, 160000})},
                           {arrayFeature("fbank_features", {1, 1, 160000})}, [=](const FunctionModelCall& call) {
                             ++counters->fbank;
                             const auto audio = call.input("audio");
                             auto out = MLMultiArray::make(audio->shape(), MLMultiArrayDataType::float32);
                             // The features are the audio itself, so the embedding double can read
                             // voices from them.
                             std::copy(floatsOf(audio), floatsOf(audio) + audio->count(), floatsOf(out, true));
                             return std::map<std::string, MLFeatureValue>{{"fbank_features", MLFeatureValue(out)}};
                           });
  const auto weightFrames = options.weightFrames;
  testsupport::writeBundle(
      folder, "Embedding.mlmodelc",
      {arrayFeature("fbank_features", {1, 1, 160000}), arrayFeature("weights", {1, weightFrames})},
      {arrayFeature("embedding", {1, 256})}, [=](const FunctionModelCall& call) {
        ++counters->embedding;
        // Fails after counting, so failed calls still show up in the counter.
        if (options.embeddingFailure) throw std::runtime_error(*options.embeddingFailure);
        const auto features = call.input("fbank_features");
        const auto weights = call.input("weights");
        const std::int64_t length = features->count();
        auto out = MLMultiArray::make({1, 256}, MLMultiArrayDataType::float32);
        float* embedding = floatsOf(out, true);
        for (std::int64_t f = 0; f < weightFrames; ++f) {
          const float w = floatsOf(weights)[f];
          // Zero and negative weights add nothing, and silence is skipped below.
          if (w <= 0) continue;
          // Reads the sample at the middle of weight frame f: with 160000 samples and 50 frames,
          // frame 0 reads sample 1600, 0.1 s into its 0.2 s span.
          const int voice = voiceOf(floatsOf(features)[(f * length + length / 2) / weightFrames]);
          if (voice <= 0) continue;
          for (int d = 0; d < 8; ++d) embedding[8 * voice + d] += w;
        }
        return std::map<std::string, MLFeatureValue>{{"embedding", MLFeatureValue(out)}};
      });
  const auto rhoValues = options.rhoValues;
  const auto pldaFailure = options.pldaFailure;
  testsupport::writeBundle(folder, "PldaRho.mlmodelc", {arrayFeature("embedding", {-1, 256})},
                           {arrayFeature("rho", {-1, -1})}, [=](const FunctionModelCall& call) {
                             ++counters->plda;
                             if (pldaFailure) throw std::runtime_error(*pldaFailure);
                             const auto input = call.input("embedding");
                             const std::int64_t batch = input->shape()[0];
                             // Totals rows across every call, whereas plda counts calls.
                             counters->pldaRows += static_cast<int>(batch);
                             // 128 unless the options ask for another width.
                             const std::int64_t width = rhoValues.value_or(128);
                             auto out = MLMultiArray::make({batch, width}, MLMultiArrayDataType::float32);
                             for (std::int64_t b = 0; b < batch; ++b) {
                               // The second bound keeps reads inside the 256 inputs; a width of 64
                               // sums only the first 128 values.
                               for (std::int64_t j = 0; j < width && 2 * j + 1 < 256; ++j) {
                                 floatsOf(out, true)[b * width + j] =
                                     floatsOf(input)[b * 256 + 2 * j] + floatsOf(input)[b * 256 + 2 * j + 1];
                               }
                             }
                             return std::map<std::string, MLFeatureValue>{{"rho", MLFeatureValue(out)}};
                           });
}

}  // namespace offlinetest
