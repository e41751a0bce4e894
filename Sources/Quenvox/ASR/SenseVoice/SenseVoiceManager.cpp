/*
 * Runs one utterance through SenseVoice. Samples scaled to the 16-bit range go through the
 * preprocessor. Its [1, T, 560] features are cut to at most 1800 frames and laid into a
 * bucket-sized encoder input. The encoder's CTC logits are then decoded greedily: argmax per
 * frame, repeats collapsed, blanks dropped. SenseVoiceTranscription splits the resulting text into
 * tags and words. Both transcribe overloads end in transcribeDetailed.
 */
#include "Quenvox/ASR/SenseVoice/SenseVoiceManager.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstring>

#include "Platform/NeuralRuntime/MLDictionaryFeatureProvider.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CTC/CtcDecoder.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/StreamingArrays.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"
#include "Quenvox/ASR/Shared/LogitsArgmax.hpp"
#include "Quenvox/Shared/AudioConverter.hpp"

namespace quenvox {

namespace config = SenseVoiceConfig;
using platform::MLDictionaryFeatureProvider;
using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

namespace {

// Formats a shape for error messages, e.g. {1, 7, 560} as "(1, 7, 560)".
std::string shapeText(const std::vector<std::int64_t>& shape) {
  return "(" + fmt::format("{}", fmt::join(shape, ", ")) + ")";
}

// The first `frames` feature frames, then zeros, as the encoder's [1, bucket, 560] input.
std::shared_ptr<MLMultiArray> speechInput(const MLMultiArray& features, std::int64_t frames, std::int64_t bucket) {
  // The array has `bucket` rows, but only the first `frames` rows of 560 are filled from the
  // features.
  auto speech = MLMultiArray::make({1, bucket, config::featureDim}, MLMultiArrayDataType::float32);
  // Floats to copy, e.g. 100 frames give 56000; `frames` never exceeds the features' row count,
  // because the caller only lowers it.
  const std::int64_t count = frames * config::featureDim;
  float* target = static_cast<float*>(speech->dataPointer());
  // A contiguous float32 array is copied in one memcpy from its origin offset. Any other type or
  // layout is read element by element through value(i) and converted to float.
  if (features.dataType() == MLMultiArrayDataType::float32 && features.isContiguous()) {
    std::memcpy(target, static_cast<const float*>(features.dataPointer()) + features.originOffset(),
                static_cast<std::size_t>(count) * sizeof(float));
  } else {
    for (std::int64_t i = 0; i < count; ++i) target[i] = static_cast<float>(features.value(i));
  }
  return speech;
}

}  // namespace

SenseVoiceManager::SenseVoiceManager(SenseVoiceModels models, std::int32_t language, std::int32_t textNorm)
    : models_(std::move(models)), language_(language), textNorm_(textNorm) {}

SenseVoiceManager SenseVoiceManager::load(SenseVoiceEncoderPrecision precision,
                                          const DownloadProgressHandler& progressHandler) {
  return SenseVoiceManager(SenseVoiceModels::downloadAndLoad(precision, progressHandler));
}

std::string SenseVoiceManager::transcribe(const std::filesystem::path& audioURL) const {
  // The converter resamples the file to 16 kHz mono before the span overload runs.
  return transcribe(AudioConverter().resampleAudioFile(audioURL));
}

std::string SenseVoiceManager::transcribe(std::span<const float> audio) const {
  return transcribeDetailed(audio).text;
}

SenseVoiceTranscription SenseVoiceManager::transcribeDetailed(std::span<const float> audio) const {
  // One row of n samples. Each sample is multiplied by 32768 because the preprocessor expects the
  // 16-bit range, e.g. 0.5 becomes 16384.
  auto waveform = MLMultiArray::make({1, static_cast<std::int64_t>(audio.size())}, MLMultiArrayDataType::float32);
  std::transform(audio.begin(), audio.end(), static_cast<float*>(waveform->dataPointer()),
                 [](float sample) { return sample * config::waveformScale; });
  const auto preprocessed = models_.preprocessor->prediction(
      MLDictionaryFeatureProvider({{std::string(config::waveformInput), MLFeatureValue(waveform)}}));
  const auto features = StreamingArrays::outputArray(*preprocessed, std::string(config::featuresOutput));
  if (!features) throw ASRError::processingFailed("SenseVoice preprocessor produced no `features`");
  const auto& shape = features->shape();
  // Only the batch of 1 and the width of 560 are checked; T may be any length.
  if (shape.size() != 3 || shape[0] != 1 || shape[2] != config::featureDim) {
    throw ASRError::processingFailed("SenseVoice preprocessor produced `features` of shape " + shapeText(shape) +
                                     ", expected (1, T, 560)");
  }

  std::int64_t frames = shape[1];
  // E.g. 2000 frames log a warning and become 1800; the frames past that are never given to the
  // encoder.
  if (frames > config::maxFrames) {
    logger_.warning(fmt::format("Audio exceeds max length; truncating {} \u2192 {} frames", frames, config::maxFrames));
    frames = config::maxFrames;
  }
  // E.g. 300 frames pick bucket 512, and exactly 1800 picks 1800.
  const std::int64_t bucket = config::pickBucket(frames);
  // speech_lengths carries the true frame count so the encoder can tell it from the padded rows.
  // Language and textnorm go as one-element int32 arrays.
  const auto encoded = models_.encoder->prediction(MLDictionaryFeatureProvider({
      {std::string(config::speechInput), MLFeatureValue(speechInput(*features, frames, bucket))},
      {std::string(config::speechLengthsInput), MLFeatureValue(StreamingArrays::lengthArray(static_cast<std::int32_t>(frames)))},
      {std::string(config::languageInput), MLFeatureValue(StreamingArrays::lengthArray(language_))},
      {std::string(config::textNormInput), MLFeatureValue(StreamingArrays::lengthArray(textNorm_))},
  }));
  const auto logits = StreamingArrays::outputArray(*encoded, std::string(config::ctcLogitsOutput));
  if (!logits) throw ASRError::processingFailed("SenseVoice encoder produced no `ctc_logits`");
  if (logits->shape().size() != 3) {
    throw ASRError::processingFailed("SenseVoice encoder produced `ctc_logits` of shape " + shapeText(logits->shape()) +
                                     ", expected (1, T, V)");
  }

  // The encoder puts its query frames in front of the audio frames; nothing past them is real.
  const std::int64_t valid = std::min(logits->shape()[1], frames + config::numQueryTokens);
  // A frame's id is kept when it is not blank and differs from the previous frame's id, and blanks
  // count as a previous id. For example, ids 5 5 0 5 keep 5 5, while 5 5 5 keep one 5.
  std::vector<std::int64_t> kept;
  // -1 is no token id, so the first non-blank frame is always kept.
  std::int64_t previous = -1;
  for (const std::int64_t id : LogitsArgmax::argmaxPerFrame(*logits, valid)) {
    if (id != config::blankId && id != previous) kept.push_back(id);
    previous = id;
  }
  // The kept ids become text through the vocabulary; the tags the model wrote are still inside
  // that text until fromRawText splits them off.
  return SenseVoiceTranscription::fromRawText(decodeCtcTokenIds(kept, models_.vocabulary));
}

}  // namespace quenvox
