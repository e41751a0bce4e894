/*
 * Runs one transcription through the platform speech recogniser. It asks the recogniser for its
 * preferred audio format for the locale and puts the 16 kHz mono samples into one buffer of that
 * format, converting them if needed. It then hands that buffer to an analysis whose final results
 * are joined. The static locale queries answer empty when the recogniser is unavailable; their
 * forms without a parameter use the system's shared recogniser.
 */
#include "DorvikApple/AppleTranscriber.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "DorvikApple/AppleSpeechError.hpp"
#include "Platform/AudioConversion/AudioBufferConverter.hpp"
#include "Platform/SpeechRecognizer/SystemSpeechRecognizer.hpp"

namespace dorvik {
namespace {

using platform::AudioFormat;
using platform::AudioPCMBuffer;

constexpr double recordingRate = 16000;

}  // namespace

AppleTranscriber::AppleTranscriber(std::string localeIdentifier, std::shared_ptr<platform::SpeechRecognizer> recognizer)
    : locale_(std::move(localeIdentifier)),
      recognizer_(recognizer ? std::move(recognizer) : platform::SystemSpeechRecognizer::shared()) {}

std::vector<std::string> AppleTranscriber::installedLocales(const platform::SpeechRecognizer& recognizer) {
  if (!recognizer.isAvailable()) return {};
  return recognizer.installedLocales();
}

std::vector<std::string> AppleTranscriber::supportedLocales(const platform::SpeechRecognizer& recognizer) {
  if (!recognizer.isAvailable()) return {};
  return recognizer.supportedLocales();
}

std::vector<std::string> AppleTranscriber::installedLocales() {
  return installedLocales(*platform::SystemSpeechRecognizer::shared());
}

std::vector<std::string> AppleTranscriber::supportedLocales() {
  return supportedLocales(*platform::SystemSpeechRecognizer::shared());
}

std::string AppleTranscriber::transcribe(std::span<const float> samples, const std::vector<std::string>&) {
  const auto preset = platform::SpeechTranscriberPreset::transcription;
  const auto format = recognizer_->bestAvailableAudioFormat(locale_, preset);
  if (!format) throw AppleSpeechError::formatUnavailable();
  std::vector<AudioPCMBuffer> input{buffer(samples, *format)};

  std::string text;
  bool first = true;
  // The callback writes into these locals by reference, so results must arrive before the call
  // returns.
  recognizer_->analyze(locale_, preset, input, [&](const platform::SpeechTranscriptionResult& result) {
    if (!result.isFinal) return;  // a hypothesis that a later result settles
    // A space goes only between results: finals "a" and "b" give "a b".
    if (!first) text += ' ';
    text += result.text;
    first = false;
  });
  return text;
}

AudioPCMBuffer AppleTranscriber::buffer(std::span<const float> samples, const AudioFormat& format) {
  const auto source = AudioFormat::make(platform::AudioCommonFormat::pcmFormatFloat32, recordingRate, 1, false);
  // Frame counts are 32-bit, so a longer recording cannot be described and is refused.
  if (!source || samples.size() > std::numeric_limits<std::uint32_t>::max()) throw AppleSpeechError::conversionFailed();
  const auto frames = static_cast<std::uint32_t>(samples.size());

  // Capacity is at least one frame so an empty recording still gets a buffer, while its frame
  // length stays 0.
  auto input = AudioPCMBuffer::make(*source, std::max<std::uint32_t>(frames, 1));
  if (!input) throw AppleSpeechError::conversionFailed();
  input->setChannelFromFloat(0, samples);
  input->setFrameLength(frames);
  // A target equal to the 16 kHz mono float source needs no conversion.
  if (format == *source) return std::move(*input);

  // The converted length, rounded down, with room for what the resampler's filter adds.
  const double capacity = std::floor(format.sampleRate() * static_cast<double>(frames) / recordingRate) + 64;
  // A capacity beyond 32 bits is refused rather than truncated.
  if (capacity > std::numeric_limits<std::uint32_t>::max()) throw AppleSpeechError::conversionFailed();
  // For a 48 kHz target and 16000 frames: floor(48000 × 16000 / 16000) + 64 = 48064 frames.
  auto output = AudioPCMBuffer::make(format, static_cast<std::uint32_t>(capacity));
  if (!output) throw AppleSpeechError::conversionFailed();
  if (!platform::AudioBufferConverter(*source, format).convert(*input, *output)) {
    throw AppleSpeechError::conversionFailed();
  }
  return std::move(*output);
}

}  // namespace dorvik
