#include "Quenvox/Shared/AudioConverter.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <numbers>

#include "Platform/AudioConversion/AudioFile.hpp"
#include "Platform/AudioConversion/AudioFileError.hpp"
#include "Quenvox/Shared/AudioConverterError.hpp"
#include "Quenvox/Shared/AudioWAV.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/WavFile.hpp"

namespace {

using platform::AudioCommonFormat;
using platform::AudioFormat;
using platform::AudioPCMBuffer;
using quenvox::AudioConverter;
using quenvox::AudioConverterError;
using Kind = AudioConverterError::Kind;

template <class F>
std::optional<Kind> converterError(F call) {
  return testsupport::caughtError<AudioConverterError>(call, &AudioConverterError::kind);
}

// Largest difference from a sine of `frequency` at `rate`, away from both ends.
double sineError(const std::vector<float>& samples, double frequency, int rate, float amplitude = 0.5f) {
  double worst = 0;
  for (std::size_t i = samples.size() / 10; i < samples.size() * 9 / 10; ++i) {
    const double expected = amplitude * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / rate);
    worst = std::max(worst, std::fabs(samples[i] - expected));
  }
  return worst;
}

AudioPCMBuffer buffer(AudioCommonFormat format, double rate, std::uint32_t channels, bool interleaved,
                      const std::vector<std::vector<float>>& perChannel) {
  auto made = AudioPCMBuffer::make(*AudioFormat::make(format, rate, channels, interleaved),
                                   static_cast<std::uint32_t>(perChannel[0].size()));
  made->setFrameLength(static_cast<std::uint32_t>(perChannel[0].size()));
  for (std::uint32_t c = 0; c < channels; ++c) {
    for (std::size_t i = 0; i < perChannel[c].size(); ++i) {
      const std::size_t at = i * made->stride();
      switch (format) {
        case AudioCommonFormat::pcmFormatFloat32: made->floatChannelData(c)[at] = perChannel[c][i]; break;
        case AudioCommonFormat::pcmFormatInt16:
          made->int16ChannelData(c)[at] = static_cast<std::int16_t>(std::lround(perChannel[c][i] * 32767));
          break;
        case AudioCommonFormat::pcmFormatInt32:
          made->int32ChannelData(c)[at] = static_cast<std::int32_t>(std::lround(perChannel[c][i] * 2147483647.0));
          break;
        case AudioCommonFormat::pcmFormatFloat64:
          static_cast<double*>(made->rawChannelData(c))[at] = perChannel[c][i];
          break;
      }
    }
  }
  return *made;
}

TEST(AudioConverter, ResamplesMonoArrays) {
  const AudioConverter converter;
  EXPECT_TRUE(converter.resample({}, 8000).empty());
  const std::vector<float> same = {0.1f, -0.2f, 0.3f};
  EXPECT_EQ(converter.resample(same, 16000), same);

  const auto low = testsupport::sine(440, 1.0, 8000);
  const auto up = converter.resample(low, 8000);
  EXPECT_EQ(up.size(), 16000u);
  EXPECT_LT(sineError(up, 440, 16000), 2e-3);
  const auto down = converter.resample(testsupport::sine(1000, 1.0, 48000), 48000);
  EXPECT_EQ(down.size(), 16000u);
  EXPECT_LT(sineError(down, 1000, 16000), 2e-3);

  for (double rate : {0.0, -8000.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(converterError([&] { converter.resample(low, rate); }), Kind::failedToCreateSourceFormat) << rate;
  }
  EXPECT_EQ(converterError([] { AudioConverter(0.0); }), Kind::failedToCreateConverter);
}

TEST(AudioConverter, ConvertsBuffersOfAnyLayout) {
  const AudioConverter converter;
  const auto tone = testsupport::sine(500, 0.5, 48000);
  // Already in the target format: copied, not filtered.
  const auto target = buffer(AudioCommonFormat::pcmFormatFloat32, 16000, 1, false, {{0.25f, -0.5f, 1.5f}});
  EXPECT_EQ(converter.resampleBuffer(target), (std::vector<float>{0.25f, -0.5f, 1.5f}));
  auto empty = *AudioPCMBuffer::make(*AudioFormat::make(AudioCommonFormat::pcmFormatInt16, 44100, 2, true), 16);
  EXPECT_TRUE(converter.resampleBuffer(empty).empty());

  // Interleaved 16-bit stereo: the two channels are averaged.
  std::vector<float> left(tone.size()), right(tone.size());
  for (std::size_t i = 0; i < tone.size(); ++i) {
    left[i] = 1.5f * tone[i];
    right[i] = 0.5f * tone[i];
  }
  const auto stereo = converter.resampleBuffer(buffer(AudioCommonFormat::pcmFormatInt16, 48000, 2, true, {left, right}));
  EXPECT_EQ(stereo.size(), 8000u);
  EXPECT_LT(sineError(stereo, 500, 16000), 2e-3);

  // Six channels at 48 kHz: averaged, then band-limited down to a third of the frames.
  std::vector<std::vector<float>> six;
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
  EXPECT_EQ(sixAtTarget, std::vector<float>{2.5f});

  // Three channels at 8 kHz: twice the frames at 16 kHz.
  const auto low = testsupport::sine(300, 0.5, 8000);
  EXPECT_EQ(converter.resampleBuffer(buffer(AudioCommonFormat::pcmFormatFloat32, 8000, 3, false, {low, low, low})).size(),
            2 * low.size());

  // A two-channel target keeps the first channel.
  const AudioConverter stereoTarget(*AudioFormat::make(AudioCommonFormat::pcmFormatFloat32, 16000, 2, false));
  EXPECT_EQ(stereoTarget.resampleBuffer(buffer(AudioCommonFormat::pcmFormatFloat64, 16000, 2, false, {{0.5f}, {-0.5f}})),
            std::vector<float>{0.5f});
}

TEST(AudioConverter, UnwrapsCapturedSampleBuffers) {
  const AudioConverter converter;
  platform::MediaSampleBuffer captured;
  EXPECT_EQ(converterError([&] { converter.extractAVAudioPCMBuffer(captured); }), Kind::sampleBufferFormatMissing);
  captured.formatDescription = platform::AudioStreamDescription{0, AudioCommonFormat::pcmFormatInt16, 2, true};
  EXPECT_EQ(converterError([&] { converter.resampleSampleBuffer(captured); }), Kind::failedToCreateSourceFormat);

  captured.formatDescription->sampleRate = 16000;
  captured.sampleCount = 2;
  const std::int16_t frames[] = {16384, -16384, 8192, 8192};
  captured.data.assign(reinterpret_cast<const std::uint8_t*>(frames), reinterpret_cast<const std::uint8_t*>(frames) + 6);
  const auto copyFailure =
      testsupport::expectError<AudioConverterError>([&] { converter.resampleSampleBuffer(captured); });
  ASSERT_TRUE(copyFailure);
  EXPECT_EQ(copyFailure->kind(), Kind::sampleBufferCopyFailed);
  EXPECT_EQ(copyFailure->localizedDescription(), "Failed to copy samples from CMSampleBuffer (status: -1)");
  captured.data.assign(reinterpret_cast<const std::uint8_t*>(frames), reinterpret_cast<const std::uint8_t*>(frames) + 8);
  EXPECT_EQ(converter.resampleSampleBuffer(captured), (std::vector<float>{0.0f, 0.25f}));
  captured.sampleCount = -1;
  EXPECT_EQ(converterError([&] { converter.resampleSampleBuffer(captured); }), Kind::failedToCreateBuffer);
}

TEST(AudioConverter, LogsEachConversionWhenDebugging) {
  testsupport::ScopedLogCapture capture;
  const AudioConverter converter(16000.0, true);
  converter.resample(std::vector<float>(100, 0.0f), 8000);
  converter.resampleBuffer(buffer(AudioCommonFormat::pcmFormatFloat32, 48000, 6, false,
                                  std::vector<std::vector<float>>(6, std::vector<float>(480, 0.0f))));
  EXPECT_TRUE(capture->logged("Audio conversion: 100 samples → 200 samples, ratio: 2.0"));
  EXPECT_TRUE(capture->logged("Manual resampling: 6 channels → mono, 48000.0Hz → 16000.0Hz"));
  EXPECT_EQ(capture->systemLog()[0].category, "AudioConverter");
  const AudioConverter quiet;
  quiet.resample(std::vector<float>(100, 0.0f), 8000);
  EXPECT_EQ(capture->systemLog().size(), 2u);
}

// A file reader whose reads are scripted: it records what is asked and fails on demand.
class ScriptedReader : public platform::AudioFileReader {
 public:
  ScriptedReader(double rate, std::uint32_t channels, std::int64_t frames, int failingRead = -1)
      : format_(*AudioFormat::make(AudioCommonFormat::pcmFormatFloat32, rate, channels, false)),
        frames_(frames),
        failingRead_(failingRead) {}
  const AudioFormat& processingFormat() const override { return format_; }
  std::int64_t frameLength() const override { return frames_; }
  std::int64_t framePosition() const override { return position_; }
  std::int64_t read(float* interleaved, std::int64_t frames) override {
    requests.push_back(frames);
    if (static_cast<int>(requests.size()) - 1 == failingRead_) throw platform::AudioFileError("decoder lost sync");
    std::fill_n(interleaved, frames * format_.channelCount(), 0.25f);
    position_ += frames;
    return frames;
  }
  std::vector<std::int64_t> requests;

 private:
  AudioFormat format_;
  std::int64_t frames_;
  int failingRead_;
  std::int64_t position_ = 0;
};

TEST(AudioConverter, ReadsFilesInBlocksOfAboutOneSecond) {
  const AudioConverter converter;
  ScriptedReader cd(44100, 2, 100000);
  EXPECT_EQ(converter.resampleAudioFile(cd).size(), 36281u);
  EXPECT_EQ(cd.requests, (std::vector<std::int64_t>{44100, 44100, 11800}));
  ScriptedReader phone(8000, 1, 10000);
  EXPECT_EQ(converter.resampleAudioFile(phone).size(), 20000u);
  EXPECT_EQ(phone.requests, (std::vector<std::int64_t>{8000, 2000}));
  ScriptedReader slow(2000, 1, 5000);
  converter.resampleAudioFile(slow);
  EXPECT_EQ(slow.requests, (std::vector<std::int64_t>{4096, 904}));
  ScriptedReader nothing(16000, 1, 0);
  EXPECT_TRUE(converter.resampleAudioFile(nothing).empty());
}

TEST(AudioConverter, AReadFailureAnywhereIsAnError) {
  const AudioConverter converter;
  for (int failing : {0, 1, 2}) {
    ScriptedReader reader(44100, 2, 100000, failing);
    EXPECT_THROW(converter.resampleAudioFile(reader), platform::AudioFileError) << failing;
  }
}

class AudioFileTest : public ::testing::Test {
 protected:
  std::filesystem::path write(const std::string& name, const std::string& bytes) { return folder_.write(name, bytes); }

  // Encodes with libsndfile (FLAC, Ogg Vorbis, ...).
  std::filesystem::path encode(const std::string& name, int format, const std::vector<float>& interleaved, int channels,
                               int rate) {
    const auto path = folder_.path() / name;
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(interleaved.size() / channels));
    sf_close(file);
    return path;
  }

  testsupport::TemporaryDirectory folder_;
  const AudioConverter converter_;
};

TEST_F(AudioFileTest, DecodesEveryCommonEncoding) {
  const auto tone = testsupport::sine(440, 1.0, 16000);
  const struct {
    testsupport::WavEncoding encoding;
    double tolerance;
  } encodings[] = {{testsupport::WavEncoding::pcm8, 1.0 / 100},
                   {testsupport::WavEncoding::pcm16, 1.0 / 30000},
                   {testsupport::WavEncoding::pcm24, 1e-6},
                   {testsupport::WavEncoding::float32, 0}};
  for (const auto& e : encodings) {
    const auto samples = converter_.resampleAudioFile(write("tone.wav", testsupport::wavFile(tone, 1, 16000, e.encoding)));
    ASSERT_EQ(samples.size(), tone.size());
    double worst = 0;
    for (std::size_t i = 0; i < tone.size(); ++i) worst = std::max(worst, static_cast<double>(std::fabs(samples[i] - tone[i])));
    EXPECT_LE(worst, e.tolerance) << static_cast<int>(e.encoding);
  }

  const auto flac = converter_.resampleAudioFile(encode("tone.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, tone, 1, 16000));
  EXPECT_EQ(flac.size(), tone.size());
  EXPECT_LT(sineError(flac, 440, 16000), 1e-4);
  const auto wide = testsupport::sine(440, 1.0, 44100);
  std::vector<float> stereo;
  for (float s : wide) stereo.insert(stereo.end(), {s, s});
  const auto ogg = converter_.resampleAudioFile(encode("tone.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, stereo, 2, 44100));
  EXPECT_NEAR(static_cast<double>(ogg.size()), 16000.0, 2);
  EXPECT_LT(sineError(ogg, 440, 16000), 0.05);  // lossy
}

TEST_F(AudioFileTest, ConvertsMultichannelFilesAtOtherRates) {
  const auto tone = testsupport::sine(700, 1.0, 44100);
  std::vector<float> interleaved;
  for (float s : tone) interleaved.insert(interleaved.end(), {s, s});
  const auto stereo = converter_.resampleAudioFile(write("stereo.wav", testsupport::wavFile(interleaved, 2, 44100)));
  EXPECT_EQ(stereo.size(), 16000u);
  EXPECT_LT(sineError(stereo, 700, 16000), 2e-3);

  std::vector<float> six;
  for (float s : testsupport::sine(700, 0.5, 48000)) {
    for (int c = 0; c < 6; ++c) six.push_back(c < 3 ? 2 * s : 0.0f);  // mean = tone
  }
  const auto surround = converter_.resampleAudioFile(write("six.wav", testsupport::wavFile(six, 6, 48000)));
  EXPECT_EQ(surround.size(), 8000u);
  EXPECT_LT(sineError(surround, 700, 16000), 2e-3);
}

TEST_F(AudioFileTest, DamagedFilesFailClearlyOrGiveWhatTheyHold) {
  const auto tone = testsupport::sine(440, 0.5, 16000);
  const auto whole = testsupport::wavFile(tone, 1, 16000);

  EXPECT_TRUE(converter_.resampleAudioFile(write("empty.wav", testsupport::wavFile({}, 1, 16000))).empty());
  EXPECT_THROW(converter_.resampleAudioFile(write("zero.wav", "")), platform::AudioFileError);
  EXPECT_THROW(converter_.resampleAudioFile(write("header.wav", whole.substr(0, 30))), platform::AudioFileError);
  EXPECT_THROW(converter_.resampleAudioFile(write("text.wav", "this is not audio at all, not even close")),
               platform::AudioFileError);
  EXPECT_THROW(converter_.resampleAudioFile(folder_.path() / "absent.wav"), platform::AudioFileError);
  const auto noRate = testsupport::expectError<platform::AudioFileError>(
      [&] { converter_.resampleAudioFile(write("norate.wav", testsupport::wavFile(tone, 1, 0))); });
  ASSERT_TRUE(noRate) << "a zero sample rate was accepted";
  EXPECT_THAT(noRate->localizedDescription(), ::testing::HasSubstr("norate.wav"));
  // Data cut short of what the header declares: the frames present, no more.
  const auto cut = converter_.resampleAudioFile(write("cut.wav", whole.substr(0, 44 + 2 * 1000)));
  EXPECT_EQ(cut.size(), 1000u);

  // Non-finite samples pass through the decoder without harm.
  std::vector<float> odd = tone;
  odd[100] = std::nanf("");
  odd[200] = std::numeric_limits<float>::infinity();
  const auto strange = converter_.resampleAudioFile(write("odd.wav", testsupport::wavFile(odd, 1, 16000, testsupport::WavEncoding::float32)));
  EXPECT_EQ(strange.size(), odd.size());
  EXPECT_EQ(strange[0], odd[0]);
}

TEST(AudioWAV, EncodesMono16BitPCM) {
  const auto image = quenvox::AudioWAV::data({}, 16000, false);
  ASSERT_EQ(image.size(), 44u);
  const auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(image[at] | image[at + 1] << 8 | image[at + 2] << 16 | image[at + 3] << 24);
  };
  EXPECT_EQ(std::string(image.begin(), image.begin() + 4), "RIFF");
  EXPECT_EQ(u32(4), 36u);
  EXPECT_EQ(std::string(image.begin() + 8, image.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(u32(16), 16u);
  EXPECT_EQ(u32(24), 16000u);
  EXPECT_EQ(u32(28), 32000u);
  EXPECT_EQ(std::string(image.begin() + 36, image.begin() + 40), "data");
  EXPECT_EQ(u32(40), 0u);

  const auto samples = [](const std::vector<std::uint8_t>& wav) {
    std::vector<std::int16_t> values;
    for (std::size_t at = 44; at + 1 < wav.size(); at += 2) values.push_back(static_cast<std::int16_t>(wav[at] | wav[at + 1] << 8));
    return values;
  };
  const std::vector<float> input = {0.5f, -1.0f, 2.0f};
  EXPECT_EQ(samples(quenvox::AudioWAV::data(input, 16000, false)), (std::vector<std::int16_t>{16383, -32767, 32767}));
  EXPECT_EQ(samples(quenvox::AudioWAV::data(input, 16000, true)), (std::vector<std::int16_t>{8191, -16383, 32767}));
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(samples(quenvox::AudioWAV::data(std::vector<float>{std::nanf(""), inf, -inf, -3.0f}, 16000, false)),
            (std::vector<std::int16_t>{0, 32767, -32767, -32767}));

  const auto half = quenvox::AudioWAV::data({}, 22050.5, false);
  EXPECT_EQ(half[24] | half[25] << 8 | half[26] << 16, 22050);
  EXPECT_EQ(half[28] | half[29] << 8 | half[30] << 16, 44101);
  for (double rate : {-1.0, 2147483648.0, std::nan("")}) {
    EXPECT_EQ(converterError([&] { quenvox::AudioWAV::data(std::vector<float>{0.0f}, rate, false); }), Kind::conversionFailed) << rate;
  }
}

}  // namespace
