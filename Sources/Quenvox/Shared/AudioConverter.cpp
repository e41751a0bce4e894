#include "Quenvox/Shared/AudioConverter.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "Platform/AudioConversion/AudioFile.hpp"
#include "Platform/AudioConversion/Downmix.hpp"
#include "Platform/AudioConversion/SampleRateConverter.hpp"
#include "Quenvox/Shared/AudioConverterError.hpp"
#include "Quenvox/Shared/DecimalText.hpp"

namespace quenvox {

using platform::AudioCommonFormat;
using platform::AudioFormat;
using platform::AudioPCMBuffer;
using platform::SampleRateConverter;

namespace {

AudioFormat defaultTarget() { return *AudioFormat::make(AudioCommonFormat::pcmFormatFloat32, 16000, 1, false); }

AudioFormat monoTarget(double sampleRate) {
  auto format = AudioFormat::make(AudioCommonFormat::pcmFormatFloat32, sampleRate, 1, false);
  if (!format) throw AudioConverterError::failedToCreateConverter();
  return *format;
}

// The best-quality conversion, as every path of this converter asks for.
std::vector<float> convertRate(std::span<const float> samples, double from, double to) {
  try {
    return SampleRateConverter::convert(samples, from, to, SampleRateConverter::Quality::veryHigh);
  } catch (const std::invalid_argument&) {
    throw AudioConverterError::failedToCreateConverter();
  } catch (const std::runtime_error& error) {
    throw AudioConverterError::conversionFailed(std::string(error.what()));
  }
}

// Largest read block, in bytes of interleaved floats.
constexpr std::uint64_t kMaxBlockBytes = std::uint64_t{1} << 30;
// Never reserve more than this for a file whose header may claim any length.
constexpr std::int64_t kMaxReserve = std::int64_t{1} << 26;

}  // namespace

AudioConverter::AudioConverter(std::optional<AudioFormat> targetFormat, bool debug)
    : logger_("AudioConverter"), targetFormat_(targetFormat ? *targetFormat : defaultTarget()), debug_(debug) {}

AudioConverter::AudioConverter(double sampleRate, bool debug)
    : logger_("AudioConverter"), targetFormat_(monoTarget(sampleRate)), debug_(debug) {}

std::vector<float> AudioConverter::resampleAudioFile(const std::filesystem::path& path) const {
  const auto file = platform::AudioFile::open(path);
  return resampleAudioFile(*file);
}

std::vector<float> AudioConverter::resampleAudioFile(platform::AudioFileReader& file) const {
  const auto& format = file.processingFormat();
  const double rate = format.sampleRate();
  const std::uint32_t channels = format.channelCount();
  // About one second per block, never less than 4096 frames.
  const std::int64_t blockFrames = rate > 4096 ? static_cast<std::int64_t>(rate) : 4096;
  if (static_cast<std::uint64_t>(blockFrames) * channels * sizeof(float) > kMaxBlockBytes) {
    throw AudioConverterError::failedToCreateBuffer();
  }
  std::vector<float> block(static_cast<std::size_t>(blockFrames) * channels);
  std::vector<float> result;
  result.reserve(static_cast<std::size_t>(std::clamp<std::int64_t>(file.frameLength(), 0, kMaxReserve)));

  while (file.framePosition() < file.frameLength()) {
    const std::int64_t frames = std::min(file.frameLength() - file.framePosition(), blockFrames);
    // A failing read is the caller's error, also after earlier blocks: a damaged file is not
    // returned as a shorter recording.
    const std::int64_t got = file.read(block.data(), frames);
    if (got <= 0) break;
    const std::size_t start = result.size();
    result.resize(start + static_cast<std::size_t>(got));
    float* mono = result.data() + start;
    platform::downmixToMono(block.data(), static_cast<std::size_t>(got), channels, mono);
  }
  if (result.empty() || rate == targetFormat_.sampleRate()) return result;
  return convertRate(result, rate, targetFormat_.sampleRate());
}

std::vector<float> AudioConverter::resampleBuffer(const AudioPCMBuffer& buffer) const {
  if (buffer.format() == targetFormat_) {
    std::vector<float> samples(buffer.frameLength());
    if (!samples.empty()) buffer.copyChannelAsFloat(0, samples.data());
    return samples;
  }
  return convert(buffer, targetFormat_);
}

std::vector<float> AudioConverter::resample(std::span<const float> samples, double sourceRate) const {
  if (samples.empty()) return {};
  if (sourceRate == targetFormat_.sampleRate()) return std::vector<float>(samples.begin(), samples.end());
  if (!AudioFormat::make(AudioCommonFormat::pcmFormatFloat32, sourceRate, 1, false)) {
    throw AudioConverterError::failedToCreateSourceFormat();
  }
  if (samples.size() > std::numeric_limits<std::uint32_t>::max()) throw AudioConverterError::failedToCreateBuffer();
  auto output = convertRate(samples, sourceRate, targetFormat_.sampleRate());
  if (debug_) {
    logger_.debug(fmt::format("Audio conversion: {} samples → {} samples, ratio: {}", samples.size(), output.size(),
                              decimalText(static_cast<double>(output.size()) / static_cast<double>(samples.size()))));
  }
  return output;
}

std::vector<float> AudioConverter::resampleSampleBuffer(const platform::MediaSampleBuffer& sampleBuffer) const {
  return convert(extractAVAudioPCMBuffer(sampleBuffer), targetFormat_);
}

AudioPCMBuffer AudioConverter::extractAVAudioPCMBuffer(const platform::MediaSampleBuffer& sampleBuffer) const {
  if (!sampleBuffer.formatDescription) throw AudioConverterError::sampleBufferFormatMissing();
  const auto& description = *sampleBuffer.formatDescription;
  const auto format = AudioFormat::make(description.format, description.sampleRate, description.channelsPerFrame,
                                        description.interleaved);
  if (!format) throw AudioConverterError::failedToCreateSourceFormat();
  if (sampleBuffer.sampleCount < 0 || sampleBuffer.sampleCount > std::numeric_limits<std::int32_t>::max()) {
    throw AudioConverterError::failedToCreateBuffer();
  }
  const auto frames = static_cast<std::uint32_t>(sampleBuffer.sampleCount);
  auto buffer = AudioPCMBuffer::make(*format, frames);
  if (!buffer) throw AudioConverterError::failedToCreateBuffer();
  buffer->setFrameLength(frames);
  if (frames == 0) return *buffer;

  const std::size_t channelBytes = std::size_t{frames} * format->bytesPerSample();
  const std::size_t needed = channelBytes * format->channelCount();
  if (sampleBuffer.data.size() < needed) {
    throw AudioConverterError::sampleBufferCopyFailed(platform::MediaSampleBuffer::copyStatusDataTooShort);
  }
  if (format->isInterleaved()) {
    std::memcpy(buffer->rawChannelData(0), sampleBuffer.data.data(), needed);
  } else {
    for (std::uint32_t c = 0; c < format->channelCount(); ++c) {
      std::memcpy(buffer->rawChannelData(c), sampleBuffer.data.data() + c * channelBytes, channelBytes);
    }
  }
  return *buffer;
}

std::vector<float> AudioConverter::convert(const AudioPCMBuffer& buffer, const AudioFormat& format) const {
  const std::uint32_t frames = buffer.frameLength();
  const std::uint32_t channels = buffer.format().channelCount();
  const double inputRate = buffer.format().sampleRate(), outputRate = format.sampleRate();
  if (frames == 0) return {};

  // Three or more channels are averaged, whatever the target's channel count; one or two go
  // to a mono target as their average and to a multichannel target as the first channel.
  std::vector<float> signal(frames);
  if (channels > 2 || format.channelCount() == 1) {
    buffer.mixToMono(signal.data());
  } else {
    buffer.copyChannelAsFloat(0, signal.data());
  }
  if (inputRate == outputRate) return signal;
  auto output = convertRate(signal, inputRate, outputRate);
  if (debug_) {
    if (channels > 2) {
      logger_.debug(fmt::format("Manual resampling: {} channels → mono, {}Hz → {}Hz", channels, decimalText(inputRate),
                                decimalText(outputRate)));
    } else {
      logger_.debug(fmt::format("Audio conversion: {} samples → {} samples, ratio: {}", frames, output.size(),
                                decimalText(static_cast<double>(output.size()) / frames)));
    }
  }
  return output;
}

}  // namespace quenvox
