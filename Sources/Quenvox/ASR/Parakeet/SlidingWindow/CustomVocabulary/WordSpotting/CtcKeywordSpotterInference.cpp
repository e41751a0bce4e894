// The spotter's inference: audio to CTC log-probabilities through the mel model and the
// encoder, one 15 s window at a time, with overlapping windows stitched for longer audio.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "Platform/NeuralRuntime/Float16.hpp"
#include "Platform/NeuralRuntime/MLDictionaryFeatureProvider.hpp"
#include "Platform/NeuralRuntime/MLFeatureDescription.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"

namespace quenvox {
namespace {

using platform::MLDictionaryFeatureProvider;
using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
namespace Table = CtcModelTable;

// Marked noreturn so callers need no value after a failed check.
[[noreturn]] void processingFailed(const std::string& message) { throw ASRError::processingFailed(message); }

// A one-element int32 array for the length inputs. The value passes through double on its way in.
std::shared_ptr<MLMultiArray> int32Scalar(std::int64_t value) {
  auto array = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
  array->setValue(0, static_cast<double>(value));
  return array;
}

// The "audio" input as the mel model declares it: [samples] or [1, samples], float32 or
// float16. A new array is zero-filled, so the window past the audio is silence; the frames
// that cover it are trimmed afterwards.
std::shared_ptr<MLMultiArray> audioArray(const platform::MLModel& melModel, const float* samples, std::int64_t count,
                                         std::int64_t windowSamples) {
  // When the model declares no "audio" input, or declares it without array constraints, both flags
  // stay false and a one-dimensional float32 array is built.
  const auto& inputs = melModel.modelDescription().inputDescriptionsByName;
  const auto declared = inputs.find(std::string(Table::audioInput));
  const bool twoDimensional = declared != inputs.end() && declared->second.multiArrayConstraint &&
                              declared->second.multiArrayConstraint->shape.size() == 2;
  const bool half = declared != inputs.end() && declared->second.multiArrayConstraint &&
                    declared->second.multiArrayConstraint->dataType == MLMultiArrayDataType::float16;
  auto array = MLMultiArray::make(twoDimensional ? std::vector<std::int64_t>{1, windowSamples}
                                                 : std::vector<std::int64_t>{windowSamples},
                                  half ? MLMultiArrayDataType::float16 : MLMultiArrayDataType::float32);
  // Only `count` samples are written, so `count` must not exceed `windowSamples`.
  if (half) {
    platform::Float16::fromFloats(samples, static_cast<std::uint16_t*>(array->dataPointer()), static_cast<std::size_t>(count));
  } else {
    std::memcpy(array->dataPointer(), samples, static_cast<std::size_t>(count) * sizeof(float));
  }
  return array;
}

std::shared_ptr<MLMultiArray> arrayOutput(const platform::MLFeatureProvider& outputs, std::string_view name) {
  const auto value = outputs.featureValue(std::string(name));
  // Null both when the feature is missing and when it is not an array.
  return value ? value->multiArrayValue() : nullptr;
}

// Element 0 of "mel_length" when the mel model gives it, else the features' last dimension;
// the third dimension of four-dimensional features wins over both. Nothing when neither
// exists or the number is not a valid length.
std::optional<std::int64_t> melLengthOf(const MLMultiArray& features, const std::shared_ptr<MLMultiArray>& melLength) {
  std::optional<std::int64_t> length;
  if (melLength && melLength->count() > 0) {
    // Only the first element is read, whatever the array's size.
    const double value = melLength->value(0);
    // An int32 input takes it; anything else is not a length.
    if (std::isfinite(value) && value >= 0 && value <= std::numeric_limits<std::int32_t>::max()) {
      length = static_cast<std::int64_t>(value);
    } else {
      // A non-finite, negative or too-large value becomes 0, which the caller rejects as a length
      // below 1.
      length = 0;
    }
  } else if (!features.shape().empty()) {
    length = features.shape().back();
  }
  // A four-dimensional feature array overrides the value read above.
  if (features.shape().size() == 4) length = features.shape()[2];
  return length;
}

std::string shapeText(const std::vector<std::int64_t>& shape) {
  std::string text = "[";
  // A shape {1, 80, 1501} becomes "[1, 80, 1501]".
  for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
  return text + "]";
}

// x_i - max - ln(sum exp(x_j - max)), in single precision, after dividing by the temperature.
void logSoftmax(std::span<float> row, float temperature) {
  if (row.empty()) return;
  // Division is skipped at temperature 1, so values stay exactly as given.
  if (temperature != 1.0f) {
    for (float& x : row) x /= temperature;
  }
  // Subtracting the maximum makes the largest exponent 0, so exp cannot overflow. For example, row
  // [2, 0] gives sum 1 + e^-2 ≈ 1.135 and logSum ≈ 0.127, so the results are ≈ -0.127 and ≈
  // -2.127.
  const float m = *std::max_element(row.begin(), row.end());
  float sum = 0;
  for (const float x : row) sum += std::exp(x - m);
  const float logSum = std::log(sum);
  for (float& x : row) x = x - m - logSum;
}

void applyBlankBias(std::span<float> row, std::int64_t blankId, float blankBias) {
  // A blank id outside the row, such as one equal to the width, leaves the row unchanged. The bias
  // is applied after normalising, so the row's probabilities no longer sum to 1.
  if (blankBias != 0 && blankId >= 0 && blankId < static_cast<std::int64_t>(row.size())) row[blankId] -= blankBias;
}

// ln((e^a + e^b) / 2) without overflow; -inf when both are -inf.
float logMeanExp(float a, float b) {
  constexpr float ln2 = 0.6931472f;
  const float m = std::max(a, b);
  // Without this, -inf minus -inf would give NaN.
  if (m == -std::numeric_limits<float>::infinity()) return m;
  // Equal inputs x give x + ln 2 - ln 2 = x.
  return m + std::log(std::exp(a - m) + std::exp(b - m)) - ln2;
}

}  // namespace

CtcLogProbMatrix CtcKeywordSpotter::applyLogSoftmax(const CtcLogProbMatrix& rawLogits, std::int64_t blankId,
                                                    float temperature, float blankBias) {
  // Works on a copy, so the caller's logits stay untouched.
  CtcLogProbMatrix result = rawLogits;
  for (std::int64_t t = 0; t < result.frameCount(); ++t) {
    logSoftmax(result.frame(t), temperature);
    applyBlankBias(result.frame(t), blankId, blankBias);
  }
  return result;
}

CtcKeywordSpotter::CtcLogProbResult CtcKeywordSpotter::computeLogProbs(const std::vector<float>& audioSamples,
                                                                       const platform::CancellationToken& token) const {
  // Empty audio returns before any cancellation check or model call.
  if (audioSamples.empty()) return {};
  token.throwIfCancelled();
  const auto count = static_cast<std::int64_t>(audioSamples.size());
  // Audio that fits one window takes one pass. Anything longer goes through overlapping windows.
  if (count <= maxModelSamples_) return computeWithStagedModels(audioSamples.data(), count);
  return computeLogProbsChunked(audioSamples, token);
}

CtcKeywordSpotter::CtcLogProbResult CtcKeywordSpotter::computeWithStagedModels(const float* samples,
                                                                               std::int64_t count) const {
  // The clamp only matters for direct calls. Both callers already pass at most one window.
  const std::int64_t valid = std::min(count, maxModelSamples_);
  const platform::MLModel& melModel = models_.model(CtcModelRole::melSpectrogram);
  const MLDictionaryFeatureProvider melInput({
      {std::string(Table::audioInput), MLFeatureValue(audioArray(melModel, samples, valid, maxModelSamples_))},
      {std::string(Table::audioLengthInput), MLFeatureValue(int32Scalar(valid))},
  });
  // The mel model always sees a full, zero-padded window along with the true sample count.
  const auto melOutput = melModel.prediction(melInput, {});
  const auto features = arrayOutput(*melOutput, Table::melFeatures);
  if (!features) processingFailed("Missing melspectrogram_features from CTC MelSpectrogram model");
  const auto melLength = melLengthOf(*features, arrayOutput(*melOutput, Table::melLength));
  if (!melLength || *melLength < 1) processingFailed("Invalid mel_length for CTC encoder input");

  std::map<std::string, MLFeatureValue> encoderFeatures{
      {std::string(Table::melFeatures), MLFeatureValue(features)},
      {std::string(Table::melLength), MLFeatureValue(int32Scalar(*melLength))},
  };
  // Any std::exception while building or inserting the flag only drops it. The encoder then runs
  // on the features and their length alone.
  try {
    auto flag = MLMultiArray::make({1, 1, 1, 1}, MLMultiArrayDataType::float16);
    flag->setValue(0, 1.0);
    encoderFeatures.emplace(std::string(Table::encoderFlagInput), MLFeatureValue(flag));
  } catch (const std::exception&) {
    // Encoders without the flag input run without it.
  }
  const auto encoderOutput =
      models_.model(CtcModelRole::encoder).prediction(MLDictionaryFeatureProvider(std::move(encoderFeatures)), {});
  auto output = arrayOutput(*encoderOutput, Table::rawOutput);
  // Either output goes through makeLogProbs, which applies the log-softmax and blank bias to
  // whichever one arrived.
  if (!output) output = arrayOutput(*encoderOutput, Table::softmaxOutput);
  if (!output) {
    processingFailed("Missing CTC head output from encoder model (expected ctc_head_raw_output or ctc_head_output)");
  }

  CtcLogProbResult result;
  // Frames that cover only padding are dropped before the frame count is taken.
  result.logProbs = trimLogProbs(makeLogProbs(*output), valid);
  result.totalFrames = result.logProbs.frameCount();
  result.audioSamplesUsed = valid;
  // Seconds per kept frame. For example, 80000 valid samples at 16000 Hz over 100 kept frames
  // gives 0.05 s.
  result.frameDuration = result.totalFrames == 0 ? 0.0
                                                 : (static_cast<double>(valid) / static_cast<double>(result.totalFrames)) /
                                                       static_cast<double>(sampleRate_);
  return result;
}

CtcLogProbMatrix CtcKeywordSpotter::makeLogProbs(const MLMultiArray& output) const {
  const auto& shape = output.shape();
  const auto& strides = output.strides();
  std::int64_t frames = 0, width = 0, frameStride = 0, tokenStride = 0;
  // The layout is told apart only by rank. Any rank other than three or four fails.
  if (shape.size() == 3) {  // [1, T, V]
    frames = shape[1];
    width = shape[2];
    frameStride = strides[1];
    tokenStride = strides[2];
  } else if (shape.size() == 4) {  // [1, V, 1, T]
    width = shape[1];
    frames = shape[3];
    frameStride = strides[3];
    tokenStride = strides[1];
  } else {
    processingFailed("Unexpected CTC output rank: " + shapeText(shape));
  }
  // A zero-sized output gives an empty matrix rather than an error.
  if (frames < 1 || width < 1 || output.count() == 0) return {};

  std::vector<float> values(static_cast<std::size_t>(frames * width));
  // Reads through the declared strides, so padded or transposed storage is gathered into a dense
  // frame-by-frame buffer.
  const auto read = [&](auto* data) {
    for (std::int64_t t = 0; t < frames; ++t) {
      for (std::int64_t v = 0; v < width; ++v) {
        values[static_cast<std::size_t>(t * width + v)] = static_cast<float>(data[t * frameStride + v * tokenStride]);
      }
    }
  };
  switch (output.dataType()) {
    case MLMultiArrayDataType::float32: read(static_cast<const float*>(output.dataPointer())); break;
    case MLMultiArrayDataType::float64: read(static_cast<const double*>(output.dataPointer())); break;
    case MLMultiArrayDataType::int32: read(static_cast<const std::int32_t*>(output.dataPointer())); break;
    case MLMultiArrayDataType::float16: {
      const auto* half = static_cast<const std::uint16_t*>(output.dataPointer());
      for (std::int64_t t = 0; t < frames; ++t) {
        for (std::int64_t v = 0; v < width; ++v) {
          values[static_cast<std::size_t>(t * width + v)] = platform::Float16::toFloat(half[t * frameStride + v * tokenStride]);
        }
      }
      break;
    }
  }
  // The same temperature and blank bias apply to every window, which keeps stitched windows
  // comparable.
  return applyLogSoftmax(CtcLogProbMatrix(frames, width, std::move(values)), blankId_, temperature_, blankBias_);
}

// Keeps the frames that cover real audio: a window always spans maxModelSamples samples, so
// each frame covers maxModelSamples / F of them.
CtcLogProbMatrix CtcKeywordSpotter::trimLogProbs(CtcLogProbMatrix logProbs, std::int64_t audioSampleCount) const {
  const std::int64_t frames = logProbs.frameCount();
  // Full windows, and empty matrices, pass through unchanged.
  if (frames == 0 || audioSampleCount >= maxModelSamples_) return logProbs;
  const double samplesPerFrame = static_cast<double>(maxModelSamples_) / static_cast<double>(frames);
  // With 100 frames per window and half a window of audio, this gives ceil(50) = 50 frames. The
  // clamp keeps at least one frame and never more than exist.
  const auto validFrames = static_cast<std::int64_t>(std::ceil(static_cast<double>(audioSampleCount) / samplesPerFrame));
  return logProbs.prefix(std::clamp<std::int64_t>(validFrames, 1, frames));
}

CtcKeywordSpotter::CtcLogProbResult CtcKeywordSpotter::computeLogProbsChunked(
    const std::vector<float>& audioSamples, const platform::CancellationToken& token) const {
  const auto total = static_cast<std::int64_t>(audioSamples.size());
  // Windows start at 0, stride, 2·stride and so on. The overlap must be smaller than a window, or
  // the start never advances.
  const std::int64_t stride = maxModelSamples_ - chunkOverlapSamples_;
  std::vector<CtcLogProbResult> windows;
  for (std::int64_t start = 0; start < total; start += stride) {
    token.throwIfCancelled();
    const std::int64_t end = std::min(total, start + maxModelSamples_);
    windows.push_back(computeWithStagedModels(audioSamples.data() + start, end - start));
    // Stops once a window reaches the end, so no later window would lie wholly inside the overlap.
    if (start + maxModelSamples_ >= total) break;
  }
  // A zero frame duration from the first window would make the overlap division meaningless, so
  // the whole result is empty.
  if (windows.empty() || !(windows.front().frameDuration > 0)) return {};

  const double frameDuration = windows.front().frameDuration;
  // Truncated toward zero, so a partial frame of overlap is not averaged.
  const auto overlapFrames = static_cast<std::int64_t>(
      (static_cast<double>(chunkOverlapSamples_) / static_cast<double>(sampleRate_)) / frameDuration);
  CtcLogProbMatrix stitched;
  for (const auto& window : windows) {
    const CtcLogProbMatrix& next = window.logProbs;
    if (next.empty()) continue;
    if (stitched.empty()) {
      stitched = next;
      continue;
    }
    if (next.width() != stitched.width()) {
      processingFailed("CTC output width changed between windows: " + std::to_string(stitched.width()) + " and " +
                       std::to_string(next.width()));
    }
    // The last frames so far and the first frames of this window cover the same audio: each
    // pair becomes the log of its mean probability.
    const std::int64_t shared = std::min(stitched.frameCount(), overlapFrames);
    // A window shorter than the overlap averages only the frames it has.
    const std::int64_t averaged = std::min(next.frameCount(), shared);
    for (std::int64_t j = 0; j < averaged; ++j) {
      // Pairs the last `averaged` stitched rows with this window's first rows, in order.
      auto row = stitched.frame(stitched.frameCount() - averaged + j);
      const auto incoming = next.frame(j);
      for (std::size_t v = 0; v < row.size(); ++v) row[v] = logMeanExp(row[v], incoming[v]);
    }
    // For example, with 10 overlap frames, 100 stitched and a 50-frame window, frames 10 to 49 are
    // appended, giving 140. A window no longer than the overlap adds nothing.
    if (shared < next.frameCount()) stitched.appendFrames(next, averaged);
  }

  CtcLogProbResult result;
  result.totalFrames = stitched.frameCount();
  result.logProbs = std::move(stitched);
  result.frameDuration = frameDuration;
  // Unlike a single window, this counts every input sample, not one window's worth.
  result.audioSamplesUsed = total;
  return result;
}

}  // namespace quenvox
