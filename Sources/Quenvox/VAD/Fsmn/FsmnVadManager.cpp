/*
 * Turns 16 kHz samples into speech segments. silenceProbabilities cuts the audio into overlapping
 * chunks, and scoreChunk runs each chunk through the preprocessor and then the scorer. The frame
 * silence probabilities are joined with the seam frames removed and handed to
 * FsmnVadDecision::segments. Each model output is checked for its name and shape before it is
 * read; any failure throws ASRError::processingFailed and returns nothing partial.
 */
#include "Quenvox/VAD/Fsmn/FsmnVadManager.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Platform/NeuralRuntime/MLDictionaryFeatureProvider.hpp"
#include "Platform/NeuralRuntime/MLFeatureDescription.hpp"
#include "Quenvox/Shared/AudioConverter.hpp"
#include "Quenvox/VAD/Fsmn/FsmnVadDecision.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"

namespace quenvox {

namespace C = FsmnVadConstants;
using platform::MLDictionaryFeatureProvider;
using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

namespace {

// Throws with the given message when the feature is absent or is not a multi-array.
std::shared_ptr<MLMultiArray> arrayOutput(const platform::MLFeatureProvider& outputs, std::string_view name,
                                          const char* missing) {
  const auto value = outputs.featureValue(std::string(name));
  if (!value || !value->multiArrayValue()) throw ASRError::processingFailed(missing);
  return value->multiArrayValue();
}

// The scorer input length for T frames: the smallest bucket that holds them.
std::int64_t scorerFrames(std::int64_t frames) {
  for (const std::int64_t bucket : C::scorerFrameBuckets) {
    if (frames <= bucket) return bucket;
  }
  // Reached only above 3072 frames; the chunk size is set so that one chunk's frames fit the
  // largest bucket.
  throw ASRError::processingFailed(fmt::format("FSMN-VAD preprocessor produced {} frames, more than the {} the scorer takes",
                                                   frames, C::scorerFrameBuckets.back()));
}

// Copies the T x 400 feature values into the first rows of the zeroed scorer input.
void copyFeatures(const MLMultiArray& features, MLMultiArray& feats, std::int64_t frames) {
  const std::int64_t count = frames * C::featureDimension;
  // The byte copy needs float32 features and a contiguous layout in both arrays; any other case
  // copies value by value.
  if (features.dataType() == MLMultiArrayDataType::float32 && features.isContiguous() && feats.isContiguous()) {
    std::memcpy(feats.dataPointer(), features.dataPointer(), static_cast<std::size_t>(count) * sizeof(float));
    return;
  }
  // Same linear index in both: row t of the features is row t of the scorer input.
  for (std::int64_t i = 0; i < count; ++i) feats.setValue(i, features.value(i));
}

}  // namespace

FsmnVadManager FsmnVadManager::load(const DownloadProgressHandler& progressHandler) {
  return FsmnVadManager(FsmnVadModels::downloadAndLoad(progressHandler));
}

std::vector<float> FsmnVadManager::scoreChunk(std::span<const float> chunk) const {
  const auto length = static_cast<std::int64_t>(chunk.size());
  auto waveform = MLMultiArray::make({1, length}, MLMultiArrayDataType::float32);
  auto* samples = static_cast<float*>(waveform->dataPointer());
  // Each sample is multiplied by 32768 for the preprocessor input; NaN or infinite samples become
  // 0, so they score as silence.
  std::transform(chunk.begin(), chunk.end(), samples,
                 [](float sample) { return std::isfinite(sample) ? sample * C::waveformScale : 0.0f; });

  const auto preprocessed = models_.model(FsmnVadModelRole::preprocessor)
                                .prediction(MLDictionaryFeatureProvider({{std::string(C::waveformInput), MLFeatureValue(waveform)}}));
  const auto features = arrayOutput(*preprocessed, C::featuresOutput, "FSMN-VAD preprocessor produced no `features`");
  const auto& shape = features->shape();
  if (shape.size() != 3 || shape[0] != 1 || shape[2] != C::featureDimension) {
    throw ASRError::processingFailed(fmt::format("FSMN-VAD preprocessor produced `features` of shape {}, expected (1, T, {})",
                                                     platform::describeShape(shape), C::featureDimension));
  }
  const std::int64_t frames = shape[1];
  // A chunk too short to give a single frame yields no probabilities, and the caller stops there.
  if (frames == 0) return {};
  // For example, 3052 frames get bucket 3072, and 400 frames get bucket 512.
  const std::int64_t bucket = scorerFrames(frames);

  auto feats = MLMultiArray::make({1, bucket, C::featureDimension}, MLMultiArrayDataType::float32);
  copyFeatures(*features, *feats, frames);
  const auto scored = models_.model(FsmnVadModelRole::scorer)
                          .prediction(MLDictionaryFeatureProvider({{std::string(C::featsInput), MLFeatureValue(feats)}}));
  const auto scores = arrayOutput(*scored, C::scoresOutput, "FSMN-VAD scorer produced no `scores`");
  const auto& scoreShape = scores->shape();
  // At least T score rows and one class are required; rows beyond T, from the padding, are
  // allowed.
  if (scoreShape.size() != 3 || scoreShape[0] != 1 || scoreShape[1] < frames || scoreShape[2] < 1) {
    throw ASRError::processingFailed(fmt::format("FSMN-VAD scorer produced `scores` of shape {}, expected (1, {}, C)",
                                                     platform::describeShape(scoreShape), bucket));
  }

  // Element [0, t, 0] of each real frame; the padding frames are never read.
  std::vector<float> silence(static_cast<std::size_t>(frames));
  if (scores->dataType() == MLMultiArrayDataType::float32) {
    const auto* values = static_cast<const float*>(scores->dataPointer());
    // Reads along the frame axis with the array's own stride, so element [0, t, 0] is found even
    // in a non-dense layout.
    const std::int64_t stride = scores->strides()[1];
    for (std::int64_t t = 0; t < frames; ++t) silence[static_cast<std::size_t>(t)] = values[t * stride];
  } else {
    // In row order, linear index t x C is element [0, t, 0].
    const std::int64_t classes = scoreShape[2];
    for (std::int64_t t = 0; t < frames; ++t) silence[static_cast<std::size_t>(t)] = static_cast<float>(scores->value(t * classes));
  }
  return silence;
}

std::vector<float> FsmnVadManager::silenceProbabilities(std::span<const float> audio) const {
  std::vector<float> frames;
  const auto total = static_cast<std::int64_t>(audio.size());
  std::int64_t start = 0;
  bool first = true;
  // Worked example: the first chunk covers samples 0 to 488320 and gives 3052 frames. The next
  // chunk then starts at (3052 - 2) x 160 = 488000. Its first two frames repeat frames 3050 and
  // 3051 and are dropped.
  while (start < total) {
    const std::int64_t end = std::min(start + C::chunkSamples, total);
    const auto chunk = scoreChunk(audio.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
    // Later chunks begin two frames before the end of what is collected; those two are known.
    const std::size_t dropped = first ? 0 : C::seamFrames;
    first = false;
    // A later chunk holding only its seam frames adds nothing new, so collection ends.
    if (chunk.size() <= dropped) break;
    frames.insert(frames.end(), chunk.begin() + static_cast<std::ptrdiff_t>(dropped), chunk.end());
    // The chunk that reached the end of the audio is the last one.
    if (end == total) break;
    // The next start is two frames before the end of the frames collected so far, measured in
    // samples.
    const std::int64_t next = (static_cast<std::int64_t>(frames.size()) - C::seamFrames) * C::samplesPerFrame;
    // A preprocessor that gives too few frames for its chunk would never get past it.
    if (next <= start) {
      throw ASRError::processingFailed(
          fmt::format("FSMN-VAD preprocessor produced too few frames to advance past sample {}", start));
    }
    // Always moves strictly forward, so the loop ends.
    start = next;
  }
  return frames;
}

std::vector<FsmnVadSegment> FsmnVadManager::detect(std::span<const float> audio) const {
  return FsmnVadDecision::segments(silenceProbabilities(audio));
}

std::vector<FsmnVadSegment> FsmnVadManager::detect(const std::filesystem::path& audioURL) const {
  // Converts the file to 16 kHz mono and runs the in-memory detection on the samples.
  return detect(AudioConverter().resampleAudioFile(audioURL));
}

}  // namespace quenvox
