/*
 * Builds test model bundles whose outputs follow from the audio they are fed. scriptedAudio writes
 * one tone per speaker span. framePredictions turns a group of log-mel frames into four slot
 * probabilities, picked by the band with the highest mean. The streaming double runs it per eight
 * mel frames and copies each frame's probabilities into the first four values of that frame's
 * embedding row, so cache and FIFO rows fed back in a later call reproduce their earlier
 * predictions. Both doubles append what each call received to a vector shared with the caller, so
 * tests can inspect it afterwards.
 */
#include "SortformerModelDoubles.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "Platform/NeuralRuntime/MLMultiArray.hpp"
#include "Support/BundleBuilder.hpp"

namespace quenvox::sortformertest {
namespace {

using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using testsupport::arrayFeature;

// Geometry the doubles declare: 128 mel bands per frame, 512 values per embedding row, four
// speaker slots.
constexpr std::int64_t doubleBands = 128;
constexpr std::int64_t doubleDims = 512;
constexpr std::int64_t doubleSpeakers = 4;

// Reads the first count values as floats, or fewer when the array holds less, so a length larger
// than the input array never reads past it.
std::vector<float> doubleValues(const MLMultiArray& array, std::int64_t count) {
  std::vector<float> values(static_cast<std::size_t>(std::min(count, array.count())));
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(array.value(static_cast<std::int64_t>(i)));
  return values;
}

// Creates an array of the given shape and type and fills it in flat order from values.
std::shared_ptr<MLMultiArray> doubleArray(std::vector<std::int64_t> shape, const std::vector<float>& values,
                                          MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
  auto array = MLMultiArray::make(std::move(shape), type);
  for (std::size_t i = 0; i < values.size(); ++i) array->setValue(static_cast<std::int64_t>(i), values[i]);
  return array;
}

// The first four values of each of `frames` embedding rows.
void doubleMemoryPredictions(const MLMultiArray& memory, std::int64_t frames, std::vector<float>& into) {
  // Row f starts at f × 512; the four values read back are the probabilities the streaming double
  // stored there when it emitted that frame.
  for (std::int64_t f = 0; f < frames; ++f) {
    for (std::int64_t s = 0; s < doubleSpeakers; ++s) into.push_back(static_cast<float>(memory.value(f * doubleDims + s)));
  }
}

}  // namespace

// The length is seconds × rate rounded, so 2 s at 16000 Hz gives 32000 zero samples. Span bounds
// are rounded to samples and the end is clamped to the buffer; a later span overwrites an earlier
// one where they overlap.
std::vector<float> scriptedAudio(const std::vector<ScriptedSpan>& script, double seconds, double sampleRate) {
  std::vector<float> samples(static_cast<std::size_t>(std::llround(seconds * sampleRate)), 0.0f);
  for (const auto& span : script) {
    const auto from = static_cast<std::size_t>(std::llround(span.start * sampleRate));
    const auto to = std::min(samples.size(), static_cast<std::size_t>(std::llround(span.end * sampleRate)));
    for (std::size_t i = from; i < to; ++i) {
      // The phase uses the absolute sample index, so a tone stays continuous across adjacent spans
      // of the same speaker.
      samples[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * toneHz[span.speaker] *
                                                      static_cast<double>(i) / sampleRate));
    }
  }
  return samples;
}

std::vector<float> framePredictions(const float* melFrames, std::int64_t count) {
  // Every slot starts at 0.02, and an empty or silent group returns these values unchanged.
  std::vector<float> probabilities(doubleSpeakers, 0.02f);
  if (count <= 0) return probabilities;
  std::vector<double> mean(doubleBands, 0.0);
  for (std::int64_t f = 0; f < count; ++f) {
    // Per-band mean over the group, dividing each value by count as it is added.
    for (std::int64_t b = 0; b < doubleBands; ++b) mean[static_cast<std::size_t>(b)] += melFrames[f * doubleBands + b] / static_cast<double>(count);
  }
  const auto loudest = std::max_element(mean.begin(), mean.end());
  if (*loudest < -4.0) return probabilities;  // silence: the log floor is near -16.6
  const auto band = loudest - mean.begin();
  // Band index picks the slot: 0–29 gives 0, 30–59 gives 1, 60–94 gives 2, 95 and up gives 3. A
  // group loudest in band 40 yields slot 1 at 0.95 and 0.02 elsewhere.
  const int speaker = band < 30 ? 0 : band < 60 ? 1 : band < 95 ? 2 : 3;
  probabilities[static_cast<std::size_t>(speaker)] = 0.95f;
  return probabilities;
}

std::filesystem::path writeStreamingDouble(const std::filesystem::path& folder, const SortformerConfig& config,
                                           const StreamingDoubleOptions& options) {
  const std::int64_t chunkMel = config.chunkMelFrames();
  // olderOutputNames switches all three output names to their forms without the _out suffix.
  const std::string predsName = options.olderOutputNames ? "speaker_preds" : "speaker_preds_out";
  const std::string embsName = options.olderOutputNames ? "chunk_pre_encoder_embs" : "chunk_pre_encoder_embs_out";
  const std::string lengthsName =
      options.olderOutputNames ? "chunk_pre_encoder_lengths" : "chunk_pre_encoder_lengths_out";
  const auto embsType = options.float16Embeddings ? MLMultiArrayDataType::float16 : MLMultiArrayDataType::float32;
  // The lambda captures by value, but calls is a shared_ptr copy, so the caller's options.calls
  // vector still receives every record.
  auto calls = options.calls;
  const auto failAt = options.failAtCall;
  const bool emptyLengths = options.emptyLengths;
  const std::int64_t missing = options.missingPredictionFrames;

  auto function = [=](const platform::FunctionModelCall& call) {
    const auto chunk = call.input("chunk");
    const auto length = static_cast<std::int64_t>(call.input("chunk_lengths")->value(0));
    const auto cached = static_cast<std::int64_t>(call.input("spkcache_lengths")->value(0));
    const auto queued = static_cast<std::int64_t>(call.input("fifo_lengths")->value(0));
    calls->push_back({length, cached, queued});
    // The call is recorded before this check, and failAt counts from 1: with failAtCall = 2, two
    // calls are recorded and the second throws.
    if (failAt && static_cast<std::int64_t>(calls->size()) == *failAt) throw std::runtime_error("scripted model failure");

    // One output frame per eight mel frames, rounded up: 104 mel frames give 13, and 10 give 2.
    const std::int64_t frames = (length + 7) / 8;
    const auto mel = doubleValues(*chunk, length * doubleBands);
    std::vector<float> preds;
    // Predictions list the cache frames, then the FIFO frames, then the chunk's frames. Cache and
    // FIFO rows are read back from the first four values of their embedding rows.
    doubleMemoryPredictions(*call.input("spkcache"), cached, preds);
    doubleMemoryPredictions(*call.input("fifo"), queued, preds);
    std::vector<float> embs(static_cast<std::size_t>(frames * doubleDims), 0.0f);
    for (std::int64_t j = 0; j < frames; ++j) {
      const std::int64_t from = j * 8;
      // The last group may be short: with length 10, the second group covers only mel frames 8 and
      // 9.
      const auto p = framePredictions(mel.data() + from * doubleBands, std::min<std::int64_t>(8, length - from));
      preds.insert(preds.end(), p.begin(), p.end());
      // Only the first four embedding values are set, to the frame's probabilities; the other 508
      // stay zero.
      std::copy(p.begin(), p.end(), embs.begin() + j * doubleDims);
    }
    // Drops missingPredictionFrames × 4 values from the end, never more than there are, to mimic a
    // model that returns too few frames.
    preds.resize(preds.size() - static_cast<std::size_t>(std::min<std::int64_t>(missing * doubleSpeakers, static_cast<std::int64_t>(preds.size()))));
    std::map<std::string, MLFeatureValue> outputs;
    outputs.emplace(predsName, MLFeatureValue(doubleArray({1, static_cast<std::int64_t>(preds.size()) / doubleSpeakers, doubleSpeakers}, preds)));
    outputs.emplace(embsName, MLFeatureValue(doubleArray({1, frames, doubleDims}, embs, embsType)));
    // emptyLengths returns a zero-element int32 array instead of the single frame count.
    outputs.emplace(lengthsName, MLFeatureValue(emptyLengths ? MLMultiArray::make({0}, MLMultiArrayDataType::int32)
                                                             : doubleArray({1}, {static_cast<float>(frames)},
                                                                           MLMultiArrayDataType::int32)));
    return outputs;
  };
  const auto int32 = MLMultiArrayDataType::int32;
  // Input shapes follow the configuration's chunk, cache and FIFO sizes. The outputs give -1 for
  // the frame dimension, which varies per call.
  return testsupport::writeBundle(
      folder, "SortformerDouble.mlmodelc",
      {arrayFeature("chunk", {1, chunkMel, doubleBands}), arrayFeature("chunk_lengths", {1}, int32),
       arrayFeature("spkcache", {1, config.spkcacheLen, doubleDims}), arrayFeature("spkcache_lengths", {1}, int32),
       arrayFeature("fifo", {1, config.fifoLen, doubleDims}), arrayFeature("fifo_lengths", {1}, int32)},
      {arrayFeature(predsName, {1, -1, doubleSpeakers}), arrayFeature(embsName, {1, -1, doubleDims}, embsType),
       arrayFeature(lengthsName, {-1}, int32)},
      function);
}

std::filesystem::path writeOfflineDouble(const std::filesystem::path& folder, const OfflineDoubleOptions& options) {
  // melLengths is shared with the caller and receives each call's mel_length; its size before the
  // push is the current window's index.
  auto melLengths = options.melLengths;
  const auto permutations = options.permutations;
  const std::int64_t missing = options.missingFrames;
  auto function = [=](const platform::FunctionModelCall& call) {
    const auto mel = call.input("mel");  // [1, 128, 3072], band-major
    const auto length = static_cast<std::int64_t>(call.input("mel_length")->value(0));
    const std::size_t window = melLengths->size();
    melLengths->push_back(length);
    std::vector<int> slots = {0, 1, 2, 3};
    // Windows beyond the listed permutations keep the identity order.
    if (window < permutations.size()) slots = permutations[window];
    // 3072 mel frames at eight per output frame give 384 frames. Frames past mel_length stay all
    // zero, not 0.02.
    constexpr std::int64_t frames = 384;
    std::vector<float> preds(static_cast<std::size_t>(frames * doubleSpeakers), 0.0f);
    std::vector<float> timeMajor(static_cast<std::size_t>(8 * doubleBands));
    for (std::int64_t j = 0; j < frames && j * 8 < length; ++j) {
      const std::int64_t count = std::min<std::int64_t>(8, length - j * 8);
      for (std::int64_t t = 0; t < count; ++t) {
        for (std::int64_t b = 0; b < doubleBands; ++b) {
          // The input is band-major: element (band b, time t) sits at b × 3072 + t. This copies up
          // to eight time steps into the frame-major layout that framePredictions reads.
          timeMajor[static_cast<std::size_t>(t * doubleBands + b)] = static_cast<float>(mel->value(b * 3072 + j * 8 + t));
        }
      }
      const auto p = framePredictions(timeMajor.data(), count);
      for (std::int64_t s = 0; s < doubleSpeakers; ++s) {
        // True speaker s is written to column slots[s]; with {1, 0, 2, 3}, a slot-0 tone shows up
        // in column 1.
        preds[static_cast<std::size_t>(j * doubleSpeakers + slots[static_cast<std::size_t>(s)])] = p[static_cast<std::size_t>(s)];
      }
    }
    // The output ends up with 384 − missingFrames frames.
    preds.resize(preds.size() - static_cast<std::size_t>(missing * doubleSpeakers));
    std::map<std::string, MLFeatureValue> outputs;
    outputs.emplace("speaker_preds", MLFeatureValue(doubleArray({1, static_cast<std::int64_t>(preds.size()) / doubleSpeakers, doubleSpeakers}, preds)));
    return outputs;
  };
  return testsupport::writeBundle(
      folder, "SortformerOffline_v2.1.mlmodelc",
      {arrayFeature("mel", {1, doubleBands, 3072}), arrayFeature("mel_length", {1}, MLMultiArrayDataType::int32)},
      {arrayFeature("speaker_preds", {1, -1, doubleSpeakers})}, function);
}

}  // namespace quenvox::sortformertest
