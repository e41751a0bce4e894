/*
 * Exercises WhisperTranscriber against a tiny generated model written into a fresh temporary
 * folder for each test. The tests check that transcription produces some text without writing the
 * library's log to standard error, that unusable model files raise an error naming the file, that
 * empty or very short input gives empty text, and that two threads can share one engine. Every
 * engine uses one thread unless a test is about the thread count.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <thread>

#include "DorvikWhisper/TranscriberError.hpp"
#include "DorvikWhisper/WhisperTranscriber.hpp"
#include "Support/ExpectError.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TinyWhisperModel.hpp"

using namespace dorvik;

namespace {

using testsupport::TemporaryDirectory;
using testsupport::TinyWhisperModel;

// One thread per decode: ggml's workers spin while they wait, and the test programs run side
// by side on machines of two cores.
constexpr int kThreads = 1;

std::vector<float> sineWave(double seconds, double frequency = 440) {
  // 16000 samples per second, so 2.0 seconds gives 32000 samples at amplitude 0.5.
  std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / 16000));
  }
  return samples;
}

struct WhisperTranscriberTest : testing::Test {
  TemporaryDirectory dir;
  std::filesystem::path model = dir.path() / "ggml-tiny-test.bin";
  // Every test gets a new model file, so none depends on another's.
  void SetUp() override { TinyWhisperModel{}.write(model); }
};

TEST_F(WhisperTranscriberTest, TranscribesTwoSecondsSilentlyWithOrWithoutHints) {
  testing::internal::CaptureStderr();
  std::string plain, prompted;
  try {
    WhisperTranscriber engine(model, "en", kThreads);
    plain = engine.transcribe(sineWave(2.0), std::vector<std::string>{});
    prompted = engine.transcribe(sineWave(2.0), std::vector<std::string>{"Okonkwo", "Kubernetes"});
  } catch (...) {
    testing::internal::GetCapturedStderr();
    throw;
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the library's log reached standard error";
  // Random weights say nothing sensible, but a single segment of something.
  EXPECT_FALSE(plain.empty());
  EXPECT_FALSE(prompted.empty());
}

TEST_F(WhisperTranscriberTest, ModelFilesTheLibraryRefusesNameTheFile) {
  const auto cut = dir.path() / "ggml-cut.bin";
  std::filesystem::copy_file(model, cut);
  std::filesystem::resize_file(cut, std::filesystem::file_size(model) / 2);  // an interrupted download
  // The three files: one that does not exist, an HTML page, and the truncated copy. The error
  // names only the file name.
  for (const auto& file : {dir.path() / "ggml-missing.bin", dir.write("ggml-page.bin", "<html>Not found</html>"), cut}) {
    EXPECT_EQ(testsupport::expectError<TranscriberError>([&] { WhisperTranscriber(file, "en", kThreads); }),
              TranscriberError::modelLoadFailed(file.filename().string()))
        << file;
  }
}

TEST_F(WhisperTranscriberTest, NoSegmentsAndNoSamplesGiveTheEmptyText) {
  const auto shortContext = dir.path() / "ggml-short.bin";
  // A text context of 8 tokens leaves room for no segment, so the text is empty.
  TinyWhisperModel{.textContext = 8}.write(shortContext);  // decodes to no segment at all
  WhisperTranscriber silent(shortContext, "en", kThreads);
  EXPECT_EQ(silent.transcribe(sineWave(2.0), std::nullopt), "");

  // An empty recording after a real one: the context still holds the last spectrogram, which
  // must not be decoded again.
  WhisperTranscriber engine(model, "en", kThreads);
  ASSERT_FALSE(engine.transcribe(sineWave(2.0), std::nullopt).empty());
  EXPECT_EQ(engine.transcribe(std::vector<float>{}, std::nullopt), "");
  // 0.05 s is 800 samples, under the 1600 samples of 100 ms.
  EXPECT_EQ(engine.transcribe(sineWave(0.05), std::nullopt), "");  // under 100 ms: nothing to decode
}

TEST_F(WhisperTranscriberTest, DecodesRequestedTogetherTakeTurnsOnTheOneContext) {
  WhisperTranscriber engine(model, "en", kThreads);
  std::string first, second;
  // Both threads call transcribe on the same engine at once; each must still get text of its own.
  std::thread other([&] { second = engine.transcribe(sineWave(2.0, 220), std::vector<std::string>{"hint"}); });
  first = engine.transcribe(sineWave(2.0, 880), std::vector<std::string>{});
  other.join();
  EXPECT_FALSE(first.empty());
  EXPECT_FALSE(second.empty());
}

TEST(WhisperTranscriber, ThreadsFollowTheMachineUnlessGiven) {
  TemporaryDirectory dir;
  const auto model = dir.path() / "ggml-tiny-test.bin";
  TinyWhisperModel{}.write(model);
  EXPECT_EQ(WhisperTranscriber(model, "de", 3).threads(), 3);
  // Without a thread count the engine picks one from the machine, between 1 and 8.
  const int machine = WhisperTranscriber(model, "de").threads();
  EXPECT_GE(machine, 1);
  EXPECT_LE(machine, 8);
  EXPECT_EQ(WhisperTranscriber(model, "de").language(), "de");
}

}  // namespace
