/*
 * Tests AudioConverter, which turns mono float arrays, PCM buffers, captured sample buffers and
 * audio files into mono float samples at its target rate. The target is 16 kHz unless set
 * otherwise, and the conversion averages channels, silences non-finite samples and resamples.
 * Files are read through an AudioFileReader in blocks of 4096 frames. A declared length past
 * maxDuration is refused before any read, and audio of unknown length is refused once it passes
 * that limit; allocation peaks show that memory follows the audio actually read. ScriptedReader
 * scripts a decoder's lengths and failures, AudioFileTest writes real encoded files to a temporary
 * directory, and the last test checks AudioWAV's 16-bit WAV encoding.
 */
#include "Quenvox/Shared/AudioConverter.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "Platform/AudioConversion/AudioFile.hpp"
#include "Platform/AudioConversion/AudioFileError.hpp"
#include "Quenvox/Shared/AudioConverterError.hpp"
#include "Quenvox/Shared/AudioWAV.hpp"
#include "Support/AllocationCounting.hpp"
#include "Support/AudioCorpus.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/EncodedAudio.hpp"
#include "Support/ExpectError.hpp"
#include "Support/SpecialFiles.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/WavFile.hpp"

namespace {

using platform::AudioCommonFormat;
using platform::AudioFormat;
using platform::AudioPCMBuffer;
using quenvox::AudioConverter;
using quenvox::AudioConverterError;
using ConverterErrorKind = AudioConverterError::Kind;

template <class F>
std::optional<ConverterErrorKind> converterError(F call) {
  return testsupport::caughtError<AudioConverterError>(call, &AudioConverterError::kind);
}

// Largest difference from a sine of `frequency` at `rate`, away from both ends.
double sineError(const std::vector<float>& samples, double frequency, int rate, float amplitude = 0.5f) {
  // Only the middle 80 % is compared, for 16000 samples indices 1600 to 14399, so the edges of a
  // filtered signal do not count; amplitude must match the one the tone was generated with.
  double worst = 0;
  for (std::size_t i = samples.size() / 10; i < samples.size() * 9 / 10; ++i) {
    const double expected = amplitude * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / rate);
    worst = std::max(worst, std::fabs(samples[i] - expected));
  }
  return worst;
}

AudioPCMBuffer buffer(AudioCommonFormat format, double rate, std::uint32_t channels, bool interleaved,
                      const std::vector<std::vector<float>>& perChannel) {
  // Capacity and frame length are both the first channel's sample count, so every channel needs at
  // least that many samples.
  auto made = AudioPCMBuffer::make(*AudioFormat::make(format, rate, channels, interleaved),
                                   static_cast<std::uint32_t>(perChannel[0].size()));
  made->setFrameLength(static_cast<std::uint32_t>(perChannel[0].size()));
  for (std::uint32_t c = 0; c < channels; ++c) {
    for (std::size_t i = 0; i < perChannel[c].size(); ++i) {
      // Frame i of channel c sits at i times the buffer's stride from that channel's data, which
      // lets one loop fill both interleaved and planar buffers.
      const std::size_t at = i * made->stride();
      switch (format) {
        case AudioCommonFormat::pcmFormatFloat32: made->floatChannelData(c)[at] = perChannel[c][i]; break;
        case AudioCommonFormat::pcmFormatInt16:
          // Integer formats are scaled to full range, 32767 for int16 and 2^31 − 1 for int32, and
          // rounded to the nearest value.
          made->int16ChannelData(c)[at] = static_cast<std::int16_t>(std::lround(perChannel[c][i] * 32767));
          break;
        case AudioCommonFormat::pcmFormatInt32:
          made->int32ChannelData(c)[at] = static_cast<std::int32_t>(std::lround(perChannel[c][i] * 2147483647.0));
          break;
        case AudioCommonFormat::pcmFormatFloat64:
          // Float64 has no typed accessor here, so the raw channel pointer is cast.
          static_cast<double*>(made->rawChannelData(c))[at] = perChannel[c][i];
          break;
      }
    }
  }
  return *made;
}

TEST(AudioConverter, ResamplesMonoArrays) {
  const AudioConverter converter;
  // Empty input converts to empty output, and input already at 16 kHz comes back unchanged.
  EXPECT_TRUE(converter.resample({}, 8000).empty());
  const std::vector<float> same = {0.1f, -0.2f, 0.3f};
  EXPECT_EQ(converter.resample(same, 16000), same);

  const auto low = testsupport::sine(440, 1.0, 8000);
  // One second at 8 kHz doubles to 16000 samples; going from 48 kHz to 16 kHz keeps a third of the
  // samples.
  const auto up = converter.resample(low, 8000);
  EXPECT_EQ(up.size(), 16000u);
  EXPECT_LT(sineError(up, 440, 16000), 2e-3);
  const auto down = converter.resample(testsupport::sine(1000, 1.0, 48000), 48000);
  EXPECT_EQ(down.size(), 16000u);
  EXPECT_LT(sineError(down, 1000, 16000), 2e-3);

  // Zero, negative, NaN and infinite source rates cannot form a source format.
  for (double rate : {0.0, -8000.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(converterError([&] { converter.resample(low, rate); }), ConverterErrorKind::failedToCreateSourceFormat) << rate;
  }
  // A target rate of zero already fails when the converter is built.
  EXPECT_EQ(converterError([] { AudioConverter(0.0); }), ConverterErrorKind::failedToCreateConverter);
}

TEST(AudioConverter, NonFiniteSamplesBecomeSilence) {
  const AudioConverter converter;
  const float inf = std::numeric_limits<float>::infinity();
  auto holed = testsupport::sine(440, 1.0, 8000);
  auto silenced = holed;
  // Even indices become NaN when divisible by four and infinity otherwise, and the same positions
  // of silenced are set to zero.
  for (std::size_t i = 0; i < holed.size(); i += 2) {
    holed[i] = i % 4 == 0 ? std::nanf("") : inf;
    silenced[i] = 0;
  }
  // One non-finite sample in the resampler's filter would spread over the whole output.
  EXPECT_EQ(converter.resample(holed, 8000), converter.resample(silenced, 8000));
  // At 16 kHz there is no resampling, so NaN and −inf are replaced by 0 in place while 0.5 passes
  // through.
  EXPECT_EQ(converter.resample(std::vector<float>{0.5f, std::nanf(""), -inf}, 16000), (std::vector<float>{0.5f, 0, 0}));
  EXPECT_EQ(converter.resampleBuffer(buffer(AudioCommonFormat::pcmFormatFloat32, 16000, 1, false, {{std::nanf(""), 0.25f}})),
            (std::vector<float>{0, 0.25f}));
  // Three interleaved channels at 48 kHz, one of them full of holes: after averaging and
  // downsampling every sample must still be finite.
  const auto mixed = converter.resampleBuffer(
      buffer(AudioCommonFormat::pcmFormatFloat32, 48000, 3, true, {holed, silenced, silenced}));
  EXPECT_TRUE(std::all_of(mixed.begin(), mixed.end(), [](float s) { return std::isfinite(s); }));
}

TEST(AudioConverter, ConvertsBuffersOfAnyLayout) {
  const AudioConverter converter;
  const auto tone = testsupport::sine(500, 0.5, 48000);
  // Already in the target format: copied, not filtered.
  const auto target = buffer(AudioCommonFormat::pcmFormatFloat32, 16000, 1, false, {{0.25f, -0.5f, 1.5f}});
  // Even 1.5, outside −1...1, comes back unclamped from a buffer already in the target format.
  EXPECT_EQ(converter.resampleBuffer(target), (std::vector<float>{0.25f, -0.5f, 1.5f}));
  // Capacity 16 but a frame length of zero, so there is nothing to convert.
  auto empty = *AudioPCMBuffer::make(*AudioFormat::make(AudioCommonFormat::pcmFormatInt16, 44100, 2, true), 16);
  EXPECT_TRUE(converter.resampleBuffer(empty).empty());

  // Interleaved 16-bit stereo: the two channels are averaged.
  std::vector<float> left(tone.size()), right(tone.size());
  for (std::size_t i = 0; i < tone.size(); ++i) {
    left[i] = 1.5f * tone[i];
    right[i] = 0.5f * tone[i];
  }
  // (1.5 + 0.5) / 2 restores the tone, and 0.5 s at 48 kHz is 24000 frames, a third of which is
  // 8000.
  const auto stereo = converter.resampleBuffer(buffer(AudioCommonFormat::pcmFormatInt16, 48000, 2, true, {left, right}));
  EXPECT_EQ(stereo.size(), 8000u);
  EXPECT_LT(sineError(stereo, 500, 16000), 2e-3);

  // Six channels at 48 kHz: averaged, then band-limited down to a third of the frames.
  std::vector<std::vector<float>> six;
  // Channel c carries c / 2.5 times the tone; the weights from 0 to 2 sum to 15 / 2.5 = 6, an
  // average of 1.
  for (int c = 0; c < 6; ++c) {
    std::vector<float> channel(tone.size());
    for (std::size_t i = 0; i < tone.size(); ++i) channel[i] = tone[i] * static_cast<float>(c) / 2.5f;  // mean = tone
    six.push_back(channel);
  }
  const auto mixed = converter.resampleBuffer(buffer(AudioCommonFormat::pcmFormatFloat32, 48000, 6, false, six));
  EXPECT_EQ(mixed.size(), tone.size() / 3);
  EXPECT_LT(sineError(mixed, 500, 16000), 2e-3);

  // At the target rate a six-channel buffer is the plain channel average.
  const auto sixAtTarget =
      converter.resampleBuffer(buffer(AudioCommonFormat::pcmFormatFloat32, 16000, 6, true, {{0}, {1}, {2}, {3}, {4}, {5}}));
  // (0 + 1 + 2 + 3 + 4 + 5) / 6 = 2.5.
  EXPECT_EQ(sixAtTarget, std::vector<float>{2.5f});

  // Three channels at 8 kHz: twice the frames at 16 kHz.
  const auto low = testsupport::sine(300, 0.5, 8000);
  // Upsampling from 8 kHz to 16 kHz gives exactly twice the frames.
  EXPECT_EQ(converter.resampleBuffer(buffer(AudioCommonFormat::pcmFormatFloat32, 8000, 3, false, {low, low, low})).size(),
            2 * low.size());

  // A two-channel target keeps the first channel.
  const AudioConverter stereoTarget(*AudioFormat::make(AudioCommonFormat::pcmFormatFloat32, 16000, 2, false));
  // With channels at 0.5 and −0.5 an average would be 0; the result 0.5 shows that the first
  // channel is taken.
  EXPECT_EQ(stereoTarget.resampleBuffer(buffer(AudioCommonFormat::pcmFormatFloat64, 16000, 2, false, {{0.5f}, {-0.5f}})),
            std::vector<float>{0.5f});
}

TEST(AudioConverter, UnwrapsCapturedSampleBuffers) {
  const AudioConverter converter;
  platform::MediaSampleBuffer captured;
  // A sample buffer without a format description is refused before anything else.
  EXPECT_EQ(converterError([&] { converter.extractAVAudioPCMBuffer(captured); }), ConverterErrorKind::sampleBufferFormatMissing);
  captured.formatDescription = platform::AudioStreamDescription{0, AudioCommonFormat::pcmFormatInt16, 2, true};
  // The description's sample rate of 0 cannot form a source format.
  EXPECT_EQ(converterError([&] { converter.resampleSampleBuffer(captured); }), ConverterErrorKind::failedToCreateSourceFormat);

  captured.formatDescription->sampleRate = 16000;
  captured.sampleCount = 2;
  const std::int16_t frames[] = {16384, -16384, 8192, 8192};
  // Two stereo int16 frames need 8 bytes, but only 6 are supplied, so copying out of the buffer
  // fails with status −1.
  captured.data.assign(reinterpret_cast<const std::uint8_t*>(frames), reinterpret_cast<const std::uint8_t*>(frames) + 6);
  const auto copyFailure =
      testsupport::expectError<AudioConverterError>([&] { converter.resampleSampleBuffer(captured); });
  ASSERT_TRUE(copyFailure);
  EXPECT_EQ(copyFailure->kind(), ConverterErrorKind::sampleBufferCopyFailed);
  EXPECT_EQ(copyFailure->localizedDescription(), "Failed to copy samples from CMSampleBuffer (status: -1)");
  captured.data.assign(reinterpret_cast<const std::uint8_t*>(frames), reinterpret_cast<const std::uint8_t*>(frames) + 8);
  // Frames are averaged to mono and scaled by 1/32768: (16384 − 16384) / 2 = 0, and (8192 + 8192)
  // / 2 / 32768 = 0.25.
  EXPECT_EQ(converter.resampleSampleBuffer(captured), (std::vector<float>{0.0f, 0.25f}));
  captured.sampleCount = -1;
  // A negative sample count fails at buffer creation.
  EXPECT_EQ(converterError([&] { converter.resampleSampleBuffer(captured); }), ConverterErrorKind::failedToCreateBuffer);
}

TEST(AudioConverter, LogsEachConversionWhenDebugging) {
  testsupport::ScopedLogCapture capture;
  // The second argument turns on a debug log line for each conversion.
  const AudioConverter converter(16000.0, true);
  converter.resample(std::vector<float>(100, 0.0f), 8000);
  converter.resampleBuffer(buffer(AudioCommonFormat::pcmFormatFloat32, 48000, 6, false,
                                  std::vector<std::vector<float>>(6, std::vector<float>(480, 0.0f))));
  // 100 samples at 8 kHz become 200 at 16 kHz, a ratio of 2.0.
  EXPECT_TRUE(capture->logged("Audio conversion: 100 samples → 200 samples, ratio: 2.0"));
  EXPECT_TRUE(capture->logged("Manual resampling: 6 channels → mono, 48000.0Hz → 16000.0Hz"));
  EXPECT_EQ(capture->systemLog()[0].category, "AudioConverter");
  const AudioConverter quiet;
  quiet.resample(std::vector<float>(100, 0.0f), 8000);
  // A converter without debugging adds nothing to the two entries already logged.
  EXPECT_EQ(capture->systemLog().size(), 2u);
}

// A file reader whose reads are scripted: it records what is asked, fails on demand, and may
// declare more frames than it holds (reading past what it holds fails as a decoder does).
class ScriptedReader : public platform::AudioFileReader {
 public:
  // failingRead is the zero-based index of the read that throws, −1 for none. held is the number
  // of frames that really exist and defaults to the declared count, so a smaller held gives a
  // reader whose header overstates its length.
  ScriptedReader(double rate, std::uint32_t channels, std::int64_t frames, int failingRead = -1,
                 std::optional<std::int64_t> held = std::nullopt)
      : format_(*AudioFormat::make(AudioCommonFormat::pcmFormatFloat32, rate, channels, false)),
        frames_(frames),
        held_(held.value_or(frames)),
        failingRead_(failingRead) {}
  const AudioFormat& processingFormat() const override { return format_; }
  std::int64_t frameLength() const override { return frames_; }
  std::int64_t framePosition() const override { return position_; }
  std::int64_t read(float* interleaved, std::int64_t frames) override {
    // Each request is recorded before any failure, so the tests also see the read that failed.
    requests.push_back(frames);
    if (static_cast<int>(requests.size()) - 1 == failingRead_) throw platform::AudioFileError("decoder lost sync");
    // A stream of unknown length simply ends; one that declared more is damaged.
    if (frames_ == unknownFrameLength) frames = std::min(frames, held_ - position_);
    if (position_ + frames > held_) throw platform::AudioFileError("the audio ends early");
    // Every frame read holds 0.25 on all channels.
    std::fill_n(interleaved, frames * format_.channelCount(), 0.25f);
    position_ += frames;
    return frames;
  }
  // Frame counts asked for by each read, in order.
  std::vector<std::int64_t> requests;

 private:
  AudioFormat format_;
  std::int64_t frames_;
  std::int64_t held_;
  int failingRead_;
  std::int64_t position_ = 0;
};

TEST(AudioConverter, ReadsFilesInBlocksOfAFixedFrameCount) {
  const AudioConverter converter;
  // Expected sizes are frames × 16000 / rate, truncated: 100000 × 16000 / 44100 ≈ 36281.2 gives
  // 36281, and 5000 frames at 2 kHz give 40000.
  const struct {
    double rate;
    std::uint32_t channels;
    std::int64_t frames;
    std::size_t converted;
  } files[] = {{44100, 2, 100000, 36281}, {8000, 1, 10000, 20000}, {2000, 1, 5000, 40000}, {16000, 6, 4096, 4096}};
  for (const auto& file : files) {
    ScriptedReader reader(file.rate, file.channels, file.frames);
    EXPECT_EQ(converter.resampleAudioFile(reader).size(), file.converted) << file.rate;
    // Reads must come in blocks of 4096 frames plus one shorter remainder; 100000 frames are 24
    // blocks of 4096 and one of 1696.
    std::vector<std::int64_t> blocks(static_cast<std::size_t>(file.frames / 4096), 4096);
    if (file.frames % 4096) blocks.push_back(file.frames % 4096);
    EXPECT_EQ(reader.requests, blocks) << file.rate;
  }
  ScriptedReader nothing(16000, 1, 0);
  // A file with zero frames converts to nothing.
  EXPECT_TRUE(converter.resampleAudioFile(nothing).empty());
}

// The most heap a conversion may take: a few times its output, plus one block of reading.
std::size_t memoryBound(std::size_t outputSamples) { return 4 * outputSamples * sizeof(float) + (std::size_t{1} << 20); }

TEST(AudioConverter, RefusesRatesItCannotConvertBeforeAllocating) {
  const AudioConverter converter;
  testsupport::TemporaryDirectory folder;
  // Each WAV has a sample rate outside the range that is converted; the names give their sizes and
  // rates.
  const struct {
    const char* name;
    std::string bytes;
  } hostile[] = {{"2 MB at 1 Hz", testsupport::wavFile(std::vector<float>(1'000'000), 1, 1)},
                 {"40 KB at 1 Hz", testsupport::wavFile(std::vector<float>(20'000), 1, 1)},
                 {"564 bytes at 10 MHz with 26 channels", testsupport::wavFile(std::vector<float>(260), 26, 10'000'000)}};
  for (const auto& file : hostile) {
    const auto path = folder.write("hostile.wav", file.bytes);
    const testsupport::AllocationPeak peak;
    // Conversion must fail with failedToCreateConverter while the peak stays below memoryBound(0),
    // about 1 MiB, so nothing was sized from the file before its rate was checked.
    const auto error = testsupport::expectError<AudioConverterError>([&] { converter.resampleAudioFile(path); });
    ASSERT_TRUE(error) << file.name;
    EXPECT_EQ(error->kind(), ConverterErrorKind::failedToCreateConverter) << file.name;
    EXPECT_LT(peak.bytes(), memoryBound(0)) << file.name;
  }
  // 999 Hz and 1000001 Hz lie just outside 1000 and 1000000, the rates the next test converts, and
  // arrays at these rates are refused as well.
  for (double rate : {999.0, 1'000'001.0}) {
    EXPECT_EQ(converterError([&] { converter.resample(std::vector<float>(10), rate); }), ConverterErrorKind::failedToCreateConverter) << rate;
  }
}

TEST(AudioConverter, MemoryFollowsTheAudioReadNotTheHeader) {
  const AudioConverter converter;
  // A header that declares an hour of audio over a second of it: the read fails where the
  // audio ends, having reserved nothing for the frames declared.
  ScriptedReader liar(16000, 1, 3600 * 16000, -1, 16000);
  // One hour is within the default ceiling of 5400 s, so the header is believed until the read
  // past the 16000 held frames fails; memory stays within the bound for 16000 output samples.
  const testsupport::AllocationPeak liarPeak;
  EXPECT_THROW(converter.resampleAudioFile(liar), platform::AudioFileError);
  EXPECT_LT(liarPeak.bytes(), memoryBound(16000));

  // Files at the edges of the rates converted, and an ordinary one.
  testsupport::TemporaryDirectory folder;
  const struct {
    int rate;
    int channels;
    double seconds;
  } files[] = {{1000, 1, 4.0}, {1'000'000, 32, 0.01}, {48000, 2, 10.0}};
  for (const auto& file : files) {
    // Each file carries the same tone on every channel, copied sample by sample into interleaved
    // order.
    const auto tone = testsupport::sine(100, file.seconds, file.rate);
    std::vector<float> interleaved;
    for (float s : tone) interleaved.insert(interleaved.end(), static_cast<std::size_t>(file.channels), s);
    const auto path = folder.write("file.wav", testsupport::wavFile(interleaved, file.channels, file.rate));
    const testsupport::AllocationPeak peak;
    const auto samples = converter.resampleAudioFile(path);
    // Output should be 16000 samples per second, give or take two; the 1 MHz case turns 10000
    // frames into 160 samples.
    EXPECT_NEAR(static_cast<double>(samples.size()), 16000 * file.seconds, 2) << file.rate;
    EXPECT_LT(peak.bytes(), memoryBound(samples.size())) << file.rate;
  }
}

TEST(AudioConverter, AFileConversionHasACeilingOnWhatItHoldsInMemory) {
  EXPECT_EQ(AudioConverter().maxDuration(), 5400.0);  // an hour and a half
  // The third argument sets the ceiling in seconds.
  EXPECT_EQ(AudioConverter(8000.0, false, 60).maxDuration(), 60.0);
  for (double invalid : {-1.0, std::nan("")}) {
    // A negative or NaN ceiling is rejected when the converter is built.
    EXPECT_EQ(converterError([&] { AudioConverter(std::nullopt, false, invalid); }), ConverterErrorKind::failedToCreateConverter);
  }

  // What a header declares is refused before anything is read: eight hours at 1 kHz (the
  // silence of a 96 KB FLAC), or a minute and a frame at a ceiling of one minute.
  const struct {
    const char* name;
    AudioConverter converter;
    double rate;
    std::int64_t frames;
    double declared;  // seconds
  } declaring[] = {
      {"eight hours", AudioConverter(), 1000, 8 * 3600 * 1000, 28800},
      {"just past a minute", AudioConverter(std::nullopt, false, 60), 16000, 60 * 16000 + 16, 60.001},
      {"a minute at 1 kHz", AudioConverter(std::nullopt, false, 60), 1000, 60 * 1000 + 1, 60.001},
  };
  // Declared seconds are frames / rate: 960016 / 16000 = 60.001 and 60001 / 1000 = 60.001, each
  // just over 60.
  for (const auto& c : declaring) {
    SCOPED_TRACE(c.name);
    ScriptedReader reader(c.rate, 2, c.frames);
    const auto error = testsupport::expectError<AudioConverterError>([&] { c.converter.resampleAudioFile(reader); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ConverterErrorKind::tooLongForMemory);
    EXPECT_EQ(error->limitSeconds(), c.converter.maxDuration());
    ASSERT_TRUE(error->declaredSeconds());
    EXPECT_EQ(*error->declaredSeconds(), c.declared);
    // No read was requested, so the refusal came from the declared length alone.
    EXPECT_TRUE(reader.requests.empty());
  }
  // Exactly at the ceiling converts.
  ScriptedReader full(16000, 1, 60 * 16000);
  // Exactly 960000 frames, 60 s at 16 kHz, pass and convert one to one.
  EXPECT_EQ(AudioConverter(std::nullopt, false, 60).resampleAudioFile(full).size(), 60u * 16000);

  // Audio of a length no header tells is refused as soon as it passes the ceiling, a block
  // past it at most.
  const AudioConverter oneSecond(std::nullopt, false, 1);
  // Unknown length, holding an hour at 8 kHz; each block of 4096 frames is 0.512 s, so two blocks,
  // 1.024 s, already pass the one-second ceiling.
  ScriptedReader endless(8000, 1, platform::AudioFileReader::unknownFrameLength, -1, 3600 * 8000);
  const testsupport::AllocationPeak peak;
  const auto error = testsupport::expectError<AudioConverterError>([&] { oneSecond.resampleAudioFile(endless); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), ConverterErrorKind::tooLongForMemory);
  // With no declared length, there is no declared time to report.
  EXPECT_EQ(error->declaredSeconds(), std::nullopt);
  EXPECT_EQ(error->localizedDescription(),
            "Audio file too long to convert in memory: it holds more than the limit of 1.0 s; read long files through "
            "a disk-backed sample source (AudioSourceFactory::makeDiskBackedSource)");
  // At most three reads and memory for two seconds of output show that the refusal came within a
  // block of the ceiling.
  EXPECT_LE(endless.requests.size(), 3u);
  EXPECT_LT(peak.bytes(), memoryBound(2 * 16000));
  ScriptedReader shortStream(8000, 1, platform::AudioFileReader::unknownFrameLength, -1, 4000);
  // 4000 frames at 8 kHz are half a second, under the ceiling, so the stream ends normally at
  // about 8000 samples.
  EXPECT_NEAR(static_cast<double>(oneSecond.resampleAudioFile(shortStream).size()), 8000.0, 2);
}

TEST(AudioConverter, AReadFailureAnywhereIsAnError) {
  const AudioConverter converter;
  // The first, second or third read throws, and each failure reaches the caller as AudioFileError
  // instead of a shortened result.
  for (int failing : {0, 1, 2}) {
    ScriptedReader reader(44100, 2, 100000, failing);
    EXPECT_THROW(converter.resampleAudioFile(reader), platform::AudioFileError) << failing;
  }
}

class AudioFileTest : public ::testing::Test {
 protected:
  // Writes bytes under name in the test's temporary directory and returns the path.
  std::filesystem::path write(const std::string& name, const std::string& bytes) { return folder_.write(name, bytes); }

  testsupport::TemporaryDirectory folder_;
  // A converter with default settings: a 16 kHz target and the 5400 s ceiling.
  const AudioConverter converter_;
};

TEST_F(AudioFileTest, ACompressedFileOfLongSilenceIsRefusedBeforeItIsDecoded) {
  // Ten minutes of silence at 1 kHz take a few kilobytes as FLAC and 9.6 million samples at
  // 16 kHz.
  const auto flac = testsupport::encodedAudio(testsupport::AudioContainer::flac, std::vector<float>(600'000), 1, 1000);
  // The file must stay small, so its refusal cannot come from its size on disk.
  ASSERT_LT(flac.size(), 100'000u);
  const auto path = write("silence.flac", flac);
  const AudioConverter fiveMinutes(std::nullopt, false, 300);
  const testsupport::AllocationPeak peak;
  // 600 s declared against a 300 s ceiling is refused with memory below about 1 MiB, before any
  // decoding.
  const auto error = testsupport::expectError<AudioConverterError>([&] { fiveMinutes.resampleAudioFile(path); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->localizedDescription(),
            "Audio file too long to convert in memory: it declares 600.0 s, more than the limit of 300.0 s; read long "
            "files through a disk-backed sample source (AudioSourceFactory::makeDiskBackedSource)");
  EXPECT_LT(peak.bytes(), memoryBound(0));
  EXPECT_EQ(converter_.resampleAudioFile(path).size(), 9'600'000u);  // within the default ceiling
}

TEST_F(AudioFileTest, TheMpegDecoderWritesNothingToStandardError) {
  // Flipped bytes all through the frames: the decoder meets one damaged frame after another.
  auto mp3 = testsupport::encodedAudio(testsupport::AudioContainer::mp3, testsupport::sine(440, 1.0, 16000), 1, 16000);
  for (std::size_t i = 600; i < mp3.size(); i += 97) mp3[i] = static_cast<char>(mp3[i] ^ 0x5a);
  const auto path = write("damaged.mp3", mp3);
  ::testing::internal::CaptureStderr();
  // Whether the conversion throws does not matter here; only standard error is checked, so
  // platform errors are swallowed.
  try {
    converter_.resampleAudioFile(path);
  } catch (const platform::Error&) {
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(AudioFileTest, DecodesEveryCommonEncoding) {
  const auto tone = testsupport::sine(440, 1.0, 16000);
  // Tolerances follow each encoding's resolution: 1/100 for 8-bit, 1/30000 for 16-bit, 1e-6 for
  // 24-bit, and exact for 32-bit float.
  const struct {
    testsupport::WavEncoding encoding;
    double tolerance;
  } encodings[] = {{testsupport::WavEncoding::pcm8, 1.0 / 100},
                   {testsupport::WavEncoding::pcm16, 1.0 / 30000},
                   {testsupport::WavEncoding::pcm24, 1e-6},
                   {testsupport::WavEncoding::float32, 0}};
  for (const auto& e : encodings) {
    const auto samples = converter_.resampleAudioFile(write("tone.wav", testsupport::wavFile(tone, 1, 16000, e.encoding)));
    // A 16 kHz file needs no resampling, so the sample counts must match exactly.
    ASSERT_EQ(samples.size(), tone.size());
    double worst = 0;
    for (std::size_t i = 0; i < tone.size(); ++i) worst = std::max(worst, static_cast<double>(std::fabs(samples[i] - tone[i])));
    EXPECT_LE(worst, e.tolerance) << static_cast<int>(e.encoding);
  }

  using testsupport::AudioContainer;
  const auto flac = converter_.resampleAudioFile(write("tone.flac", testsupport::encodedAudio(AudioContainer::flac, tone, 1, 16000)));
  EXPECT_EQ(flac.size(), tone.size());
  EXPECT_LT(sineError(flac, 440, 16000), 1e-4);
  const auto wide = testsupport::sine(440, 1.0, 44100);
  std::vector<float> stereo;
  for (float s : wide) stereo.insert(stereo.end(), {s, s});
  // Stereo 44.1 kHz input comes out as about 16000 samples, with two samples of tolerance.
  const auto ogg = converter_.resampleAudioFile(write("tone.ogg", testsupport::encodedAudio(AudioContainer::oggVorbis, stereo, 2, 44100)));
  EXPECT_NEAR(static_cast<double>(ogg.size()), 16000.0, 2);
  EXPECT_LT(sineError(ogg, 440, 16000), 0.05);  // lossy
  const auto mp3 = converter_.resampleAudioFile(write("tone.mp3", testsupport::encodedAudio(AudioContainer::mp3, stereo, 2, 44100)));
  EXPECT_NEAR(static_cast<double>(mp3.size()), 16000.0, 2);
  EXPECT_LT(sineError(mp3, 440, 16000), 0.05);
}

TEST_F(AudioFileTest, ConvertsMultichannelFilesAtOtherRates) {
  const auto tone = testsupport::sine(700, 1.0, 44100);
  std::vector<float> interleaved;
  for (float s : tone) interleaved.insert(interleaved.end(), {s, s});
  const auto stereo = converter_.resampleAudioFile(write("stereo.wav", testsupport::wavFile(interleaved, 2, 44100)));
  // One second at 44.1 kHz gives exactly 16000 samples.
  EXPECT_EQ(stereo.size(), 16000u);
  EXPECT_LT(sineError(stereo, 700, 16000), 2e-3);

  // Channels 0 to 2 carry twice the tone and channels 3 to 5 silence, so the six-way average, 3 ×
  // 2s / 6, is the tone itself.
  std::vector<float> six;
  for (float s : testsupport::sine(700, 0.5, 48000)) {
    for (int c = 0; c < 6; ++c) six.push_back(c < 3 ? 2 * s : 0.0f);  // mean = tone
  }
  const auto surround = converter_.resampleAudioFile(write("six.wav", testsupport::wavFile(six, 6, 48000)));
  // 0.5 s at 48 kHz gives 8000 samples.
  EXPECT_EQ(surround.size(), 8000u);
  EXPECT_LT(sineError(surround, 700, 16000), 2e-3);
}

TEST_F(AudioFileTest, DamagedFilesFailClearlyOrGiveWhatTheyHold) {
  const auto tone = testsupport::sine(440, 0.5, 16000);
  const auto whole = testsupport::wavFile(tone, 1, 16000);

  // A header with no samples is a valid, empty file and converts to an empty array.
  EXPECT_TRUE(converter_.resampleAudioFile(write("empty.wav", testsupport::wavFile({}, 1, 16000))).empty());
  // Empty bytes, a header cut at 30 bytes, plain text and a missing path each throw
  // AudioFileError.
  EXPECT_THROW(converter_.resampleAudioFile(write("zero.wav", "")), platform::AudioFileError);
  EXPECT_THROW(converter_.resampleAudioFile(write("header.wav", whole.substr(0, 30))), platform::AudioFileError);
  EXPECT_THROW(converter_.resampleAudioFile(write("text.wav", "this is not audio at all, not even close")),
               platform::AudioFileError);
  EXPECT_THROW(converter_.resampleAudioFile(folder_.path() / "absent.wav"), platform::AudioFileError);
  // A zero sample rate in the header must be refused, and the message names the file.
  const auto noRate = testsupport::expectError<platform::AudioFileError>(
      [&] { converter_.resampleAudioFile(write("norate.wav", testsupport::wavFile(tone, 1, 0))); });
  ASSERT_TRUE(noRate) << "a zero sample rate was accepted";
  EXPECT_THAT(noRate->localizedDescription(), ::testing::HasSubstr("norate.wav"));
  // A WAV data chunk cut short: the decoder counts the frames present and gives them all.
  const auto cut = converter_.resampleAudioFile(write("cut.wav", whole.substr(0, 44 + 2 * 1000)));
  EXPECT_EQ(cut.size(), 1000u);

  // Decoded samples lie in -1...1; non-finite ones are silence.
  const float inf = std::numeric_limits<float>::infinity();
  const auto strange = converter_.resampleAudioFile(write(
      "odd.wav", testsupport::wavFile({0.5f, 1.5f, -3.0f, std::nanf(""), inf, -inf}, 1, 16000, testsupport::WavEncoding::float32)));
  // 1.5 and −3 clamp to 1 and −1; NaN and both infinities become 0.
  EXPECT_EQ(strange, (std::vector<float>{0.5f, 1, -1, 0, 0, 0}));
}

// Only a regular file is handed to the decoder: anything else is refused before a byte is
// read, and a FIFO is not waited on.
TEST_F(AudioFileTest, AnythingButARegularFileIsRefusedAtOnce) {
  // Builds entries that are not regular files in the folder, each paired with the error its open
  // must report.
  const testsupport::SpecialFiles special(folder_.path());
  for (const auto& row : special.entries()) {
    SCOPED_TRACE(row.name);
    const auto error = testsupport::expectError<platform::AudioFileError>([&] { platform::AudioFile::open(row.path); });
    ASSERT_TRUE(error);
    // The message gives the path and the reason's system text.
    EXPECT_EQ(error->localizedDescription(), "Cannot open audio file " + row.path.string() + ": " + row.reason.message());
  }
  EXPECT_FALSE(special.fifoWaitedOn());
}

TEST_F(AudioFileTest, CompressedFilesThatBreakOffAreErrors) {
  const auto mp3 = testsupport::encodedAudio(testsupport::AudioContainer::mp3, testsupport::sine(440, 0.5, 16000), 1, 16000);
  // The stream's header counts 8000 frames; half the file decodes to fewer.
  const auto cut = testsupport::expectError<platform::AudioFileError>(
      [&] { converter_.resampleAudioFile(write("cut.mp3", mp3.substr(0, mp3.size() / 2))); });
  ASSERT_TRUE(cut);
  // The message gives the path, the frame where decoding stopped, and the 8000 frames the header
  // counts.
  EXPECT_THAT(cut->localizedDescription(), ::testing::ContainsRegex("cut.mp3: the audio ends at frame [0-9]+ of the 8000"));

  // A first frame and nothing after it: the decoder cannot start, whatever libsndfile's
  // own text says about regular files.
  const auto stub = testsupport::expectError<platform::AudioFileError>(
      [&] { converter_.resampleAudioFile(write("stub.mp3", mp3.substr(0, 200))); });
  ASSERT_TRUE(stub);
  EXPECT_EQ(stub->localizedDescription(), "Cannot open audio file " + (folder_.path() / "stub.mp3").string() +
                                              ": its audio data cannot be decoded");
  // A missing MP3 file reports the system's no-such-file text.
  EXPECT_THAT(testsupport::expectError<platform::AudioFileError>([&] { converter_.resampleAudioFile(folder_.path() / "none.mp3"); })
                  ->localizedDescription(),
              ::testing::HasSubstr("No such file"));
}

// Every file of the corpus, damaged ones included, decodes to samples in -1...1 and converts
// to finite samples, or fails with an error of the package's own.
TEST_F(AudioFileTest, TheCorpusDecodesInRangeOrFailsClearly) {
  for (const auto& file : testsupport::audioCorpus()) {
    // The bytes are viewed in place for openMemory, without a copy.
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(file.bytes.data()), file.bytes.size());
    const auto clearly = &platform::Error::localizedDescription;  // a failure of the package's own is fine
    testsupport::caughtError<platform::Error>(
        [&] {
          const auto reader = platform::AudioFile::openMemory(bytes, file.name);
          const std::uint32_t channels = reader->processingFormat().channelCount();
          std::vector<float> block(4096 * channels);
          // Reads block by block up to the declared frame length and checks that each sample lies
          // in −1...1; a read that returns 0 ends the loop, so a short stream cannot spin forever.
          while (reader->framePosition() < reader->frameLength()) {
            const auto got = reader->read(
                block.data(), std::min<std::int64_t>(4096, reader->frameLength() - reader->framePosition()));
            if (got == 0) break;
            for (std::size_t i = 0; i < static_cast<std::size_t>(got) * channels; ++i) {
              // ASSERT returns only from this lambda, so the next file is still tested.
              ASSERT_TRUE(block[i] >= -1.0f && block[i] <= 1.0f) << file.name << ": " << block[i];
            }
          }
        },
        clearly);
    testsupport::caughtError<platform::Error>(
        [&] {
          // Second pass: the full conversion of the written file must yield only finite samples.
          const auto samples = converter_.resampleAudioFile(write(file.name, file.bytes));
          EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](float s) { return std::isfinite(s); }))
              << file.name;
        },
        clearly);
  }
}

TEST(AudioWAV, EncodesMono16BitPCM) {
  // Empty input still gives the full 44-byte header.
  const auto image = quenvox::AudioWAV::data({}, 16000, false);
  ASSERT_EQ(image.size(), 44u);
  const auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(image[at] | image[at + 1] << 8 | image[at + 2] << 16 | image[at + 3] << 24);
  };
  EXPECT_EQ(std::string(image.begin(), image.begin() + 4), "RIFF");
  // The RIFF size is 36 plus the data bytes, so 36 here.
  EXPECT_EQ(u32(4), 36u);
  EXPECT_EQ(std::string(image.begin() + 8, image.begin() + 16), "WAVEfmt ");
  // A 16-byte fmt chunk, as plain PCM uses.
  EXPECT_EQ(u32(16), 16u);
  EXPECT_EQ(u32(24), 16000u);
  // Byte rate is the rate × 2 bytes for mono 16-bit: 16000 × 2 = 32000.
  EXPECT_EQ(u32(28), 32000u);
  EXPECT_EQ(std::string(image.begin() + 36, image.begin() + 40), "data");
  // The data chunk size is zero when there are no samples.
  EXPECT_EQ(u32(40), 0u);

  const auto samples = [](const std::vector<std::uint8_t>& wav) {
    std::vector<std::int16_t> values;
    // Reads the little-endian 16-bit samples that follow the header.
    for (std::size_t at = 44; at + 1 < wav.size(); at += 2) values.push_back(static_cast<std::int16_t>(wav[at] | wav[at + 1] << 8));
    return values;
  };
  const std::vector<float> input = {0.5f, -1.0f, 2.0f};
  // Samples are scaled by 32767 and truncated toward zero: 0.5 gives 16383, −1 gives −32767, and
  // 2.0 clamps to 32767.
  EXPECT_EQ(samples(quenvox::AudioWAV::data(input, 16000, false)), (std::vector<std::int16_t>{16383, -32767, 32767}));
  // With the flag set, 0.5 becomes 8191 and −1 becomes −16383, about half the plain values, while
  // 2.0 still reaches 32767.
  EXPECT_EQ(samples(quenvox::AudioWAV::data(input, 16000, true)), (std::vector<std::int16_t>{8191, -16383, 32767}));
  const float inf = std::numeric_limits<float>::infinity();
  // NaN becomes 0 and +inf 32767, while −inf, like −3, clamps to −32767, never −32768.
  EXPECT_EQ(samples(quenvox::AudioWAV::data(std::vector<float>{std::nanf(""), inf, -inf, -3.0f}, 16000, false)),
            (std::vector<std::int16_t>{0, 32767, -32767, -32767}));

  // A fractional rate is truncated to 22050 in the header, but the byte rate comes from the
  // unrounded rate: 22050.5 × 2 = 44101.
  const auto half = quenvox::AudioWAV::data({}, 22050.5, false);
  EXPECT_EQ(half[24] | half[25] << 8 | half[26] << 16, 22050);
  EXPECT_EQ(half[28] | half[29] << 8 | half[30] << 16, 44101);
  // A negative rate, NaN, and 2147483648, one more than the largest signed 32-bit value, are
  // refused with conversionFailed.
  for (double rate : {-1.0, 2147483648.0, std::nan("")}) {
    EXPECT_EQ(converterError([&] { quenvox::AudioWAV::data(std::vector<float>{0.0f}, rate, false); }), ConverterErrorKind::conversionFailed) << rate;
  }
}

}  // namespace
