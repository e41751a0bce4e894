/*
 * Converts each kind of input to the target mono float format. Samples are first taken out as one
 * float channel; then, at the target rate, they pass through zeroNonFinite, and otherwise through
 * the rate converter at very high quality. A file streams block by block under a duration ceiling,
 * checked against the header and again during reading. Buffers are mixed down or reduced to their
 * first channel before resampling. Failures from the platform layer are rethrown as
 * AudioConverterError kinds, so callers see one error type for converter, allocation and
 * conversion faults.
 */
#include "Quenvox/Shared/AudioConverter.hpp"

#include <fmt/format.h>

#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

#include "Platform/AudioConversion/AudioFile.hpp"
#include "Platform/AudioConversion/MonoFileStream.hpp"
#include "Platform/AudioConversion/SampleRange.hpp"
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
  // A rate AudioFormat::make refuses is reported as a converter failure, the same kind a bad
  // maxDuration gives.
  if (!format) throw AudioConverterError::failedToCreateConverter();
  return *format;
}

// The best-quality conversion, as every path of this converter asks for.
std::vector<float> convertRate(std::span<const float> samples, double from, double to) {
  // invalid_argument (a rate the converter refuses) becomes failedToCreateConverter. Any
  // runtime_error becomes conversionFailed, carrying its message.
  try {
    return SampleRateConverter::convert(samples, from, to, SampleRateConverter::Quality::veryHigh);
  } catch (const std::invalid_argument&) {
    throw AudioConverterError::failedToCreateConverter();
  } catch (const std::runtime_error& error) {
    throw AudioConverterError::conversionFailed(std::string(error.what()));
  }
}

// The same converter for a stream; rates it does not take fail as above.
std::unique_ptr<SampleRateConverter> streamConverter(double from, double to) {
  try {
    return std::make_unique<SampleRateConverter>(from, to, SampleRateConverter::Quality::veryHigh);
  } catch (const std::invalid_argument&) {
    throw AudioConverterError::failedToCreateConverter();
  }
}

// Files are read in blocks of this many frames, whatever their rate or channel count.
constexpr std::int64_t kFileBlockFrames = 4096;

double checkedDuration(double seconds) {
  // A negated comparison, so NaN, for which every comparison is false, is refused along with
  // negatives. Infinity passes and means no ceiling.
  if (!(seconds >= 0)) throw AudioConverterError::failedToCreateConverter();
  return seconds;
}

}  // namespace

AudioConverter::AudioConverter(std::optional<AudioFormat> targetFormat, bool debug, double maxDuration)
    : logger_("AudioConverter"),
      targetFormat_(targetFormat ? *targetFormat : defaultTarget()),
      debug_(debug),
      maxDuration_(checkedDuration(maxDuration)) {}

AudioConverter::AudioConverter(double sampleRate, bool debug, double maxDuration)
    : logger_("AudioConverter"),
      targetFormat_(monoTarget(sampleRate)),
      debug_(debug),
      maxDuration_(checkedDuration(maxDuration)) {}

std::vector<float> AudioConverter::resampleAudioFile(const std::filesystem::path& path) const {
  const auto file = platform::AudioFile::open(path);
  return resampleAudioFile(*file);
}

std::vector<float> AudioConverter::resampleAudioFile(platform::AudioFileReader& file) const {
  // Compared exactly with the target rate. Only an exact match skips rate conversion, and the
  // converter pointer is then null.
  const double rate = file.processingFormat().sampleRate();
  // A rate the converter does not take is refused before anything is read or reserved.
  const auto converter = rate == targetFormat_.sampleRate() ? nullptr : streamConverter(rate, targetFormat_.sampleRate());
  // A few bytes of a compressed file may declare, or hold, hours of audio: the output has a
  // ceiling, checked against the header before anything is read and against the audio as it
  // arrives.
  const double targetRate = targetFormat_.sampleRate();
  // At 5400 s and 16000 Hz the ceiling is 86,400,000 samples. An infinite maxDuration gives an
  // infinite ceiling that no size passes.
  const double ceiling = maxDuration_ * targetRate;  // samples
  // Conversion starts wherever the reader already stands, so the declared length and the count of
  // frames read both measure from this frame.
  const std::int64_t start = file.framePosition();
  if (file.frameLength() != platform::AudioFileReader::unknownFrameLength) {
    // For example, 441,000 remaining frames at 44100 Hz declare 10 s, which is compared as 160,000
    // target samples against the ceiling.
    const double declared = static_cast<double>(file.frameLength() - start) / rate;  // seconds
    if (declared * targetRate > ceiling) throw AudioConverterError::tooLongForMemory(maxDuration_, declared);
  }
  // The result grows with the audio read, never with what the header declares. A failing
  // read is the caller's error, also after earlier blocks: a damaged file is not returned as
  // a shorter recording.
  std::vector<float> result;
  try {
    // The loop runs until appendNext returns false. Checking after every call keeps the result
    // from passing the ceiling by more than one call's output.
    platform::MonoFileStream stream(file, converter.get(), kFileBlockFrames);
    while (stream.appendNext(result)) {
      if (static_cast<double>(result.size()) > ceiling) {
        // No declared length here: the audio itself passed the ceiling, so the message says the
        // file holds more than the limit.
        throw AudioConverterError::tooLongForMemory(maxDuration_, std::nullopt);
      }
    }
  } catch (const std::bad_alloc&) {
    // Allocation failure while the result grows is reported as a buffer failure; a runtime_error
    // from the stream becomes conversionFailed with its text.
    throw AudioConverterError::failedToCreateBuffer();
  } catch (const std::runtime_error& error) {
    throw AudioConverterError::conversionFailed(std::string(error.what()));
  }
  // Frames consumed from the reader, used only for the debug ratio. The log is skipped when there
  // is no converter or no frame, so the ratio never divides by zero.
  const std::int64_t framesRead = file.framePosition() - start;
  if (debug_ && converter && framesRead > 0) logConversion(framesRead, result.size());
  return result;
}

std::vector<float> AudioConverter::resampleBuffer(const AudioPCMBuffer& buffer) const {
  // Any format that differs from the target, by whatever AudioFormat's equality compares, goes
  // through convert.
  if (buffer.format() != targetFormat_) return convert(buffer, targetFormat_);
  std::vector<float> samples;
  appendBuffer(buffer, samples);
  return samples;
}

void AudioConverter::appendBuffer(const AudioPCMBuffer& buffer, std::vector<float>& destination) const {
  if (buffer.format() != targetFormat_) {
    const auto converted = convert(buffer, targetFormat_);
    destination.insert(destination.end(), converted.begin(), converted.end());
    return;
  }
  // Same-format path: grow the destination by the frame count, copy channel 0 into the new tail,
  // then run zeroNonFinite over only that tail, so earlier samples stay as they were.
  const std::size_t at = destination.size();
  destination.resize(at + buffer.frameLength());
  if (buffer.frameLength() > 0) buffer.copyChannelAsFloat(0, destination.data() + at);
  platform::zeroNonFinite(std::span<float>(destination).subspan(at));
}

std::vector<float> AudioConverter::resample(std::span<const float> samples, double sourceRate) const {
  if (samples.empty()) return {};
  if (sourceRate == targetFormat_.sampleRate()) {
    std::vector<float> same(samples.begin(), samples.end());
    platform::zeroNonFinite(same);
    return same;
  }
  // Only validates the source rate through the same factory the target uses; the format is not
  // kept. A refused rate is failedToCreateSourceFormat.
  if (!AudioFormat::make(AudioCommonFormat::pcmFormatFloat32, sourceRate, 1, false)) {
    throw AudioConverterError::failedToCreateSourceFormat();
  }
  // Inputs longer than the 32-bit unsigned range are refused as a buffer failure before any
  // conversion.
  if (samples.size() > std::numeric_limits<std::uint32_t>::max()) throw AudioConverterError::failedToCreateBuffer();
  auto output = convertRate(samples, sourceRate, targetFormat_.sampleRate());
  if (debug_) logConversion(static_cast<std::int64_t>(samples.size()), output.size());
  return output;
}

std::vector<float> AudioConverter::resampleSampleBuffer(const platform::MediaSampleBuffer& sampleBuffer) const {
  return convert(extractAVAudioPCMBuffer(sampleBuffer), targetFormat_);
}

AudioPCMBuffer AudioConverter::extractAVAudioPCMBuffer(const platform::MediaSampleBuffer& sampleBuffer) const {
  // A missing description, a format that cannot be made, and a sample count outside 0 to INT32_MAX
  // each throw before any buffer exists.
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
  // The frame length is set to the full count before copying. With zero frames the empty buffer is
  // returned without reading the data.
  buffer->setFrameLength(frames);
  if (frames == 0) return *buffer;

  // For example, 1024 frames of 4-byte samples in two channels need 4096 bytes per channel and
  // 8192 in all. Shorter data is refused rather than partly copied.
  const std::size_t channelBytes = std::size_t{frames} * format->bytesPerSample();
  const std::size_t needed = channelBytes * format->channelCount();
  if (sampleBuffer.data.size() < needed) {
    throw AudioConverterError::sampleBufferCopyFailed(platform::MediaSampleBuffer::copyStatusDataTooShort);
  }
  // Interleaved data is one block, copied whole into channel 0's storage. Deinterleaved data lies
  // channel after channel, each channelBytes long, and each part is copied to its own channel.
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
  // Six channels always mix; stereo mixes for a mono target; stereo to a stereo target keeps
  // channel 0 only. Either way convert returns a single channel of `frames` samples.
  if (channels > 2 || format.channelCount() == 1) {
    buffer.mixToMono(signal.data());
  } else {
    buffer.copyChannelAsFloat(0, signal.data());
  }
  // Exact rate equality skips conversion; the samples then pass through zeroNonFinite instead.
  if (inputRate == outputRate) {
    platform::zeroNonFinite(signal);
    return signal;
  }
  auto output = convertRate(signal, inputRate, outputRate);
  if (debug_) {
    // More than two channels logs the downmix and the rates. Otherwise the sample ratio is logged;
    // for example, 48000 frames giving 16000 samples logs one third.
    if (channels > 2) {
      logger_.debug(fmt::format("Manual resampling: {} channels → mono, {}Hz → {}Hz", channels, decimalText(inputRate),
                                decimalText(outputRate)));
    } else {
      logConversion(frames, output.size());
    }
  }
  return output;
}

void AudioConverter::logConversion(std::int64_t inputFrames, std::size_t outputSamples) const {
  // Output samples per input frame; every caller passes a non-zero frame count.
  logger_.debug(fmt::format("Audio conversion: {} samples → {} samples, ratio: {}", inputFrames, outputSamples,
                            decimalText(static_cast<double>(outputSamples) / static_cast<double>(inputFrames))));
}

}  // namespace quenvox
