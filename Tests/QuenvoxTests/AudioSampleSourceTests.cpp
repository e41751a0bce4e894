/*
 * Checks how audio sample sources copy windows of samples, and how AudioSourceFactory turns an
 * audio file into a disk-backed source. The factory converts the file, writes float samples to a
 * temporary raw file under TMPDIR, maps that file and returns the source with a load time.
 * expectCopyRules holds the windowing rules that both the in-memory ArrayAudioSampleSource and the
 * mapped source must keep, driven by a 100-sample ramp. The fixture points TMPDIR at its own
 * folder so sampleFiles can count leftovers exactly, and the failure tests use that count to show
 * that a failed conversion removes its partial file.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <cstdlib>

#include "Quenvox/Shared/ArrayAudioSampleSource.hpp"
#include "Quenvox/Shared/AudioSourceError.hpp"
#include "Quenvox/Shared/AudioSourceFactory.hpp"
#include "Support/AllocationCounting.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/EncodedAudio.hpp"
#include "Support/ExpectError.hpp"
#include "Support/ScopedSetting.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/WavFile.hpp"

namespace {

using quenvox::ArrayAudioSampleSource;
using quenvox::AudioSampleSource;
using quenvox::AudioSourceError;
using quenvox::AudioSourceFactory;

// Sample i holds i / 1000, so a copied value names its index: 0.009 is sample 9 and 0.099 is
// sample 99.
std::vector<float> ramp(std::size_t count) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<float>(i) / 1000.0f;
  return samples;
}

// Destination slots the source does not fill keep their -1 fill, which is how each call below
// shows how many samples it wrote.
void expectCopyRules(const AudioSampleSource& source) {
  ASSERT_EQ(source.sampleCount(), 100);
  std::vector<float> window(12, -1.0f);
  // A start of -5 with a count of 10 is clamped to sample 0 but still copies 10 samples, into
  // window[0..9], so window[10] is untouched.
  source.copySamples(window.data(), -5, 10);
  EXPECT_EQ(window[0], 0.0f);
  EXPECT_EQ(window[9], 0.009f);
  EXPECT_EQ(window[10], -1.0f);
  std::fill(window.begin(), window.end(), -1.0f);
  source.copySamples(window.data(), 95, 12);  // only the rest; the tail stays as it was
  // Start 95 leaves only samples 95 to 99, so window[4] is sample 99 and window[5] keeps -1.
  EXPECT_EQ(window[4], 0.099f);
  EXPECT_EQ(window[5], -1.0f);
  std::fill(window.begin(), window.end(), -1.0f);
  // A start at the end, a zero count and a negative count each write nothing.
  source.copySamples(window.data(), 100, 5);
  source.copySamples(window.data(), 0, 0);
  source.copySamples(window.data(), 0, -3);
  EXPECT_TRUE(std::all_of(window.begin(), window.end(), [](float v) { return v == -1.0f; }));
}

TEST(ArrayAudioSampleSource, CopiesWindowsWithinTheSamples) {
  expectCopyRules(ArrayAudioSampleSource(ramp(100)));
  // An empty source leaves the destination untouched even when one sample is asked for.
  const ArrayAudioSampleSource empty({});
  float sample = 7;
  empty.copySamples(&sample, 0, 1);
  EXPECT_EQ(sample, 7);
}

class AudioSourceFactoryTest : public ::testing::Test {
 protected:
  // A temporary folder of the test's own, so that counting sample files there is exact.
  void SetUp() override { std::filesystem::create_directories(folder_.path() / "tmp"); }

  // The temporary sample files currently in the temporary folder.
  static std::size_t sampleFiles() {
    std::size_t count = 0;
    // On POSIX, temp_directory_path reads TMPDIR, so this lists the fixture's own tmp folder;
    // rfind(prefix, 0) == 0 tests that the name starts with the prefix.
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
      const auto name = entry.path().filename().string();
      if (name.rfind("quenvox-streaming-", 0) == 0 && entry.path().extension() == ".raw") ++count;
    }
    return count;
  }

  testsupport::TemporaryDirectory folder_;
  // Members are built in declaration order, so folder_ exists before TMPDIR is pointed into it,
  // and factory_ is built after that. Teardown runs in reverse, restoring TMPDIR before the folder
  // is removed.
  const testsupport::ScopedEnvironment temporaryFolder_{"TMPDIR", (folder_.path() / "tmp").string()};
  AudioSourceFactory factory_;
};

TEST_F(AudioSourceFactoryTest, StreamsAFileIntoAMappedTemporaryFile) {
  testsupport::ScopedLogCapture capture;
  const auto samples = ramp(100);
  const auto made = factory_.makeDiskBackedSource(
      folder_.write("ramp.wav", testsupport::wavFile(samples, 1, 16000, testsupport::WavEncoding::float32)), 16000);
  expectCopyRules(made.source);
  EXPECT_GE(made.loadDuration, 0.0);
  // 100 float samples at 4 bytes each give the 400-byte mapping.
  EXPECT_EQ(made.source.floatStride(), 4);
  EXPECT_EQ(made.source.mappedData().size(), 400u);
  const auto name = made.source.fileURL().filename().string();
  // The name is the 18-character prefix, a 36-character UUID and ".raw"; substr(18, 36) below
  // picks out the UUID.
  EXPECT_EQ(name.size(), std::string("quenvox-streaming-").size() + 36 + 4);
  EXPECT_EQ(made.source.fileURL().parent_path(), folder_.path() / "tmp");
  EXPECT_EQ(name.substr(18, 36).find_first_of("abcdef"), std::string::npos);  // upper-case UUID
  EXPECT_TRUE(capture->logged("Streaming conversion 16000.0Hz×1ch → 16000.0Hz×1ch"));
  EXPECT_TRUE(capture->logged("Streaming audio temp file size=400 bytes"));
  EXPECT_TRUE(capture->logged("Streaming audio total samples=100"));
}

TEST_F(AudioSourceFactoryTest, ConvertsRateAndChannelsBlockByBlock) {
  const auto tone = testsupport::sine(440, 3.0, 48000);  // several 16384-frame blocks
  std::vector<float> stereo;
  for (float s : tone) stereo.insert(stereo.end(), {s, s});
  const auto made = factory_.makeDiskBackedSource(folder_.write("tone.wav", testsupport::wavFile(stereo, 2, 48000)), 16000);
  // 3 s at 48 kHz become about 3 × 16000 = 48000 samples at 16 kHz. Both stereo channels carry the
  // same tone, so the mono result follows one sine.
  EXPECT_NEAR(static_cast<double>(made.source.sampleCount()), 48000.0, 2);
  std::vector<float> window(16000);
  // Reads samples 16000 to 31999 and compares each against a 0.5-amplitude 440 Hz sine sampled at
  // 16 kHz at the same index.
  made.source.copySamples(window.data(), 16000, 16000);
  double worst = 0;
  for (std::size_t i = 0; i < window.size(); ++i) {
    const double expected = 0.5 * std::sin(2 * 3.141592653589793 * 440 * static_cast<double>(i + 16000) / 16000);
    worst = std::max(worst, std::fabs(window[i] - expected));
  }
  EXPECT_LT(worst, 5e-3);
}

TEST_F(AudioSourceFactoryTest, RemovesItsFileWhenTheLastCopyGoesAway) {
  const auto path = folder_.write("short.wav", testsupport::wavFile(ramp(10), 1, 16000));
  std::filesystem::path file;
  {
    auto made = factory_.makeDiskBackedSource(path, 16000);
    file = made.source.fileURL();
    const auto copy = made.source;
    EXPECT_TRUE(std::filesystem::exists(file));
    // cleanup deletes the file at once, even while copy still holds the source.
    made.source.cleanup();
    made.source.cleanup();  // twice is harmless
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(copy.sampleCount(), 10);  // the mapping stays readable
  }
  auto kept = factory_.makeDiskBackedSource(path, 16000);
  file = kept.source.fileURL();
  { const auto dropped = std::move(kept); }
  EXPECT_FALSE(std::filesystem::exists(file));

  // An empty recording maps nothing and reports zero samples.
  const auto empty = factory_.makeDiskBackedSource(folder_.write("empty.wav", testsupport::wavFile({}, 1, 16000)), 16000);
  EXPECT_EQ(empty.source.sampleCount(), 0);
  EXPECT_TRUE(empty.source.mappedData().empty());
}

// The road for files too long to convert in memory: ten minutes at 1 kHz grow sixteenfold
// to 9.6 million samples at 16 kHz, on disk, while the heap holds one block.
TEST_F(AudioSourceFactoryTest, ALongFileTakesTheMemoryOfOneBlock) {
  const auto path = folder_.write("long.wav", testsupport::wavFile(std::vector<float>(600'000, 0.25f), 1, 1000));
  // The peak is measured from here, after the input file is written, so only the conversion
  // counts. 9.6 million float samples are 38.4 MB, yet the heap must stay under 4 MiB (4 << 20
  // bytes).
  const testsupport::AllocationPeak peak;
  const auto made = factory_.makeDiskBackedSource(path, 16000);
  EXPECT_NEAR(static_cast<double>(made.source.sampleCount()), 9'600'000.0, 2);
  EXPECT_LT(peak.bytes(), std::size_t{4} << 20);
}

TEST_F(AudioSourceFactoryTest, FailuresLeaveNoTemporaryFileBehind) {
  testsupport::ScopedLogCapture capture;
  // Returns the error's message, or an empty string when no AudioSourceError was thrown, so each
  // case below fails unless it throws. It also checks that the localized text is the message
  // behind "Processing failed: ".
  const auto fails = [&](const std::filesystem::path& path, int rate) -> std::string {
    const auto error = testsupport::expectError<AudioSourceError>([&] { factory_.makeDiskBackedSource(path, rate); });
    if (!error) return "";
    EXPECT_EQ(error->localizedDescription(), "Processing failed: " + error->message());
    return error->message();
  };
  // A missing file, a RIFF header with nothing usable after it, and a target rate of 0 must each
  // fail.
  EXPECT_NE(fails(folder_.path() / "absent.wav", 16000), "");
  EXPECT_NE(fails(folder_.write("junk.wav", "RIFF0000WAVEjunk"), 16000), "");
  EXPECT_NE(fails(folder_.write("tone.wav", testsupport::wavFile(ramp(10), 1, 16000)), 0), "");
  EXPECT_TRUE(capture->logged("Streaming audio source creation failed: "));
  EXPECT_EQ(sampleFiles(), 0u);
}

TEST_F(AudioSourceFactoryTest, HostileFilesFailWithTheirCause) {
  const auto message = [&](const std::string& name, const std::string& bytes) {
    return testsupport::expectError<AudioSourceError>(
               [&] { factory_.makeDiskBackedSource(folder_.write(name, bytes), 16000); }, &AudioSourceError::message)
        .value_or("");
  };
  // Rates the converter does not take.
  EXPECT_EQ(message("slow.wav", testsupport::wavFile(std::vector<float>(20'000), 1, 1)),
            "Unsupported audio format 1 ch, 1 Hz, Float32, deinterleaved; failed to create converter");
  // The message names channels, rate, sample type and layout; 10,000,000 Hz prints as 1e+07.
  EXPECT_EQ(message("fast.wav", testsupport::wavFile(std::vector<float>(260), 26, 10'000'000)),
            "Unsupported audio format 26 ch, 1e+07 Hz, Float32, deinterleaved; failed to create converter");
  // A stream that breaks off before the frames its header counts is a read failure, not a
  // shorter recording.
  const auto mp3 = testsupport::encodedAudio(testsupport::AudioContainer::mp3, testsupport::sine(440, 0.5, 16000), 1, 16000);
  // Keeping half of the encoded bytes leaves the stream promising more frames than follow.
  EXPECT_THAT(message("cut.mp3", mp3.substr(0, mp3.size() / 2)),
              ::testing::StartsWith("Failed while reading audio: Cannot read audio file "));
  // Neither the refused converter nor the broken read leaves a sample file behind.
  EXPECT_EQ(sampleFiles(), 0u);
}

TEST_F(AudioSourceFactoryTest, AFullDiskFailsTheConversionAndRemovesThePartialFile) {
  testsupport::ScopedLogCapture capture;
  const auto path = folder_.write("long.wav", testsupport::wavFile(testsupport::sine(440, 3.0, 16000), 1, 16000));
  // Files may not grow past 64 KiB: the writes of the 192 KB sample file fail as on a full disk.
  struct rlimit saved {};
  getrlimit(RLIMIT_FSIZE, &saved);
  // With SIGXFSZ ignored, a write past the size limit fails with an error instead of ending the
  // process, so the factory sees a failed write.
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 64 * 1024;
  // 3 s at 16 kHz as 4-byte floats is 192,000 bytes, past the 64 KiB limit. The input file was
  // written before the limit was set.
  setrlimit(RLIMIT_FSIZE, &small);
  const auto message =
      testsupport::caughtError<AudioSourceError>([&] { factory_.makeDiskBackedSource(path, 16000); },
                                                 &AudioSourceError::message)
          .value_or("");
  // The limit and the signal handler are restored before any assertion, so the process's later
  // file writes are not cut short.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previousHandler);
  EXPECT_NE(message.find("Cannot write"), std::string::npos) << message;
  EXPECT_TRUE(capture->logged("Streaming conversion failed before file mapping: "));
  // The partial sample file must be gone even though the failure came mid-write.
  EXPECT_EQ(sampleFiles(), 0u);
}

}  // namespace
