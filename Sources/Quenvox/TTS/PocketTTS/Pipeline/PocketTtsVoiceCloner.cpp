/*
 * Turns reference speech into a voice prompt of 1024-value frames and stores such prompts as
 * files. Audio is resampled to sampleRate and copied into a fixed encoderInputSamples-long encoder
 * input; the encoder's conditioning frames are trimmed to those that cover the real audio. When a
 * speaker projection is given, the frames are passed through a 32-dimensional latent. saveVoice,
 * voiceFromBytes and loadVoice share one size rule: a whole number of frames, from 1 to
 * maxVoiceFrames. Every voice built here has no cache snapshot.
 */
#include "Quenvox/TTS/PocketTTS/Pipeline/PocketTtsVoiceCloner.hpp"

#include <Eigen/Core>

#include <cstring>

#include "Platform/Files/AtomicFile.hpp"
#include "Platform/Files/RegularFile.hpp"
#include "Platform/NeuralRuntime/MLDictionaryFeatureProvider.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/Shared/AudioConverter.hpp"
#include "Quenvox/TTS/PocketTTS/PocketTTSError.hpp"
#include "Quenvox/TTS/PocketTTS/PocketTtsConstants.hpp"

namespace quenvox::pockettts {

namespace {

using Cloner = PocketTtsVoiceCloner;
constexpr std::int64_t dim = PocketTtsConstants::embeddingDim;
// Entry count of a dim × 32 projection matrix.
constexpr std::int64_t projectionValues = dim * 32;

const AppLogger& clonerLogger() {
  static const AppLogger logger("PocketTtsVoiceCloner");
  return logger;
}

std::string oneDecimal(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

using RowMajor = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// The whole frames of a voice file of `byteCount` bytes (trailing bytes beyond the last whole
// value ignored), or the size error.
std::int64_t voiceFileFrames(std::uintmax_t byteCount) {
  // A valid file holds a non-zero multiple of dim float values. Up to three trailing bytes are
  // ignored: 8194 bytes give 2048 values, so 2 frames.
  const std::uintmax_t values = byteCount / 4;
  if (values == 0 || values % static_cast<std::uintmax_t>(dim) != 0) {
    throw PocketTTSError::processingFailed("Invalid voice file size: " + std::to_string(byteCount) +
                                           " bytes (not divisible by embedding dim 1024)");
  }
  const std::uintmax_t frames = byteCount / 4096;
  if (frames > static_cast<std::uintmax_t>(Cloner::maxVoiceFrames)) {
    throw PocketTTSError::processingFailed("Voice file too large: " + std::to_string(frames) + " frames (max 125)");
  }
  return static_cast<std::int64_t>(frames);
}

}  // namespace

// Any std::exception, including the no-samples error raised inside the try, is rethrown as
// processingFailed with a "Failed to load audio file:" prefix.
std::vector<float> PocketTtsVoiceCloner::loadAudio(const std::filesystem::path& file) {
  try {
    const AudioConverter converter(static_cast<double>(sampleRate));
    auto samples = converter.resampleAudioFile(file);
    if (samples.empty()) throw PocketTTSError::processingFailed("Audio file contains no samples");
    return samples;
  } catch (const std::exception& error) {
    throw PocketTTSError::processingFailed(std::string("Failed to load audio file: ") + error.what());
  }
}

PocketTtsVoiceData PocketTtsVoiceCloner::cloneVoice(const std::filesystem::path& audioFile,
                                                    const platform::MLModel& encoder,
                                                    const std::optional<SpeakerProjection>& projection) {
  return cloneVoice(loadAudio(audioFile), encoder, projection);
}

// Only the first encoderInputSamples samples reach the encoder. The frames kept are ceil(kept /
// frameSize), capped at what the encoder returned; for example, kept = 2 × frameSize + 1 keeps 3
// frames.
PocketTtsVoiceData PocketTtsVoiceCloner::cloneVoice(const std::vector<float>& samples, const platform::MLModel& encoder,
                                                    const std::optional<SpeakerProjection>& projection) {
  const double duration = static_cast<double>(samples.size()) / static_cast<double>(sampleRate);
  if (duration < minDurationSeconds) {
    throw PocketTTSError::processingFailed("Audio too short for voice cloning: " + oneDecimal(duration) +
                                           "s (minimum 1.0s required)");
  }
  const auto kept = std::min<std::int64_t>(static_cast<std::int64_t>(samples.size()), encoderInputSamples);
  clonerLogger().info("Encoding " + std::to_string(kept) + " samples (" + oneDecimal(duration) +
                      "s) padded/truncated to 240000");
  auto input = platform::MLMultiArray::make({1, 1, encoderInputSamples}, platform::MLMultiArrayDataType::float32);
  // Copies only kept samples, so longer audio cannot write past the fixed-size input.
  std::memcpy(input->dataPointer(), samples.data(), static_cast<std::size_t>(kept) * sizeof(float));
  std::map<std::string, platform::MLFeatureValue> inputs;
  inputs.emplace(std::string(PocketTtsConstants::Features::audio), platform::MLFeatureValue(input));
  const auto outputs = encoder.prediction(platform::MLDictionaryFeatureProvider(std::move(inputs)));
  const auto value = outputs->featureValue(std::string(PocketTtsConstants::Features::conditioning));
  const auto conditioning = value ? value->multiArrayValue() : nullptr;
  if (!conditioning) throw PocketTTSError::processingFailed("Failed to get conditioning output from encoder");
  const auto& shape = conditioning->shape();
  // Voices are rows of 1024 values: any other output shape cannot become one.
  if (shape.size() != 3 || shape[2] != dim) {
    throw PocketTTSError::processingFailed("Encoder conditioning has shape " + platform::describeShape(shape) +
                                           ", expected (1, T, 1024)");
  }
  const std::int64_t available = shape[1];
  const std::int64_t frames = std::min((kept + frameSize - 1) / frameSize, available);
  clonerLogger().info("Encoded " + std::to_string(available) + " frames, using " + std::to_string(frames));
  auto values = extractConditioning(*conditioning, frames, shape[2]);
  // Guards against extraction returning fewer or more values than frames × dim.
  if (static_cast<std::int64_t>(values.size()) != frames * shape[2]) {
    throw PocketTTSError::processingFailed("Conditioning extraction mismatch: got " + std::to_string(values.size()) +
                                           ", expected " + std::to_string(frames * shape[2]));
  }
  if (projection) values = reproject(values, frames, *projection);
  // The voice's prompt length is the frame count.
  return PocketTtsVoiceData{std::move(values), frames, std::nullopt};
}

// Strides are read from the output; below rank 3, a dense layout is assumed. A dense float32 array
// is copied in one block from its origin offset. Otherwise each value is read through value() at
// the row-major index f × shape[2] + d.
std::vector<float> PocketTtsVoiceCloner::extractConditioning(const platform::MLMultiArray& output, std::int64_t frames,
                                                             std::int64_t embDim) {
  const auto& strides = output.strides();
  const std::int64_t frameStride = strides.size() < 3 ? embDim : strides[1];
  const std::int64_t valueStride = strides.size() < 3 ? 1 : strides[2];
  const bool dense = valueStride == 1 && frameStride == embDim;
  // Rejects a request larger than the array before anything is allocated or read.
  if (frames < 0 || embDim < 0 || frames * embDim > output.count()) {
    throw PocketTTSError::processingFailed("Conditioning extraction mismatch: got " + std::to_string(output.count()) +
                                           ", expected " + std::to_string(frames * embDim));
  }
  std::vector<float> values(static_cast<std::size_t>(frames * embDim));
  const auto origin = output.originOffset();
  if (dense && output.dataType() == platform::MLMultiArrayDataType::float32) {
    std::memcpy(values.data(), static_cast<const float*>(output.dataPointer()) + origin, values.size() * sizeof(float));
    return values;
  }
  // Half precision is widened; sparse layouts are gathered value by value.
  for (std::int64_t f = 0; f < frames; ++f) {
    for (std::int64_t d = 0; d < embDim; ++d) {
      values[static_cast<std::size_t>(f * embDim + d)] = static_cast<float>(output.value(f * output.shape()[2] + d));
    }
  }
  return values;
}

// Maps the frames × dim conditioning through the pseudo-inverse into frames × 32, then through the
// transposed target projection back to frames × dim. All three buffers are read as row-major
// matrices.
std::vector<float> PocketTtsVoiceCloner::reproject(const std::vector<float>& conditioning, std::int64_t frames,
                                                   const SpeakerProjection& projection) {
  if (static_cast<std::int64_t>(projection.encoderRecoverPinv.size()) != projectionValues ||
      static_cast<std::int64_t>(projection.targetProj.size()) != projectionValues ||
      static_cast<std::int64_t>(conditioning.size()) != frames * dim) {
    throw PocketTTSError::processingFailed("PocketTTS speaker projection needs 1024 x 32 matrices and rows of 1024");
  }
  const Eigen::Map<const RowMajor> c(conditioning.data(), frames, dim);
  const Eigen::Map<const RowMajor> p(projection.encoderRecoverPinv.data(), dim, 32);
  const Eigen::Map<const RowMajor> w(projection.targetProj.data(), dim, 32);
  const RowMajor latent = c * p;
  std::vector<float> result(conditioning.size());
  // Writes straight into the result buffer; noalias is sound because that buffer is distinct from
  // both operands.
  Eigen::Map<RowMajor>(result.data(), frames, dim).noalias() = latent * w.transpose();
  return result;
}

// Applies the size rule that loading enforces, so any saved file can be loaded back. Floats are
// written as raw bytes in host byte order through AtomicFile; the logged size is in whole
// kilobytes.
void PocketTtsVoiceCloner::saveVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& file) {
  const auto count = static_cast<std::int64_t>(voice.audioPrompt.size());
  // A voice without whole prompt frames (a preset voice) would save a file nothing can load.
  if (count == 0 || count % dim != 0 || count / dim > maxVoiceFrames) {
    throw PocketTTSError::processingFailed("Cannot save a voice of " + std::to_string(count) +
                                           " prompt values: a saved voice holds 1 to 125 frames of 1024 values");
  }
  std::string bytes(static_cast<std::size_t>(count) * sizeof(float), '\0');
  std::memcpy(bytes.data(), voice.audioPrompt.data(), bytes.size());
  platform::AtomicFile::write(file, bytes);
  clonerLogger().info("Saved voice to " + file.filename().string() + " (" + std::to_string(bytes.size() / 1024) + " KB)");
}

// Validates the size, then copies frames × dim floats, ignoring leftover bytes.
PocketTtsVoiceData PocketTtsVoiceCloner::voiceFromBytes(const std::string& bytes, const std::string& fileName) {
  const std::int64_t frames = voiceFileFrames(bytes.size());
  std::vector<float> prompt(static_cast<std::size_t>(frames * dim));
  std::memcpy(prompt.data(), bytes.data(), prompt.size() * sizeof(float));
  clonerLogger().info("Loaded voice from " + fileName + ": " + std::to_string(frames) + " frames (" +
                      std::to_string(bytes.size() / 1024) + " KB)");
  return PocketTtsVoiceData{std::move(prompt), frames, std::nullopt};
}

PocketTtsVoiceData PocketTtsVoiceCloner::loadVoice(const std::filesystem::path& file) {
  auto opened = platform::RegularFile::open(file);
  // Judged by the size the opened file reports, so a file too large is refused unread.
  voiceFileFrames(opened.size());
  // The bytes actually read are checked again in voiceFromBytes, so a file that changed after the
  // first check is still validated.
  return voiceFromBytes(opened.readAll(), file.filename().string());
}

}  // namespace quenvox::pockettts
