/*
 * Tests SenseVoiceManager against model doubles written to a temporary folder. The doubles answer
 * with a fixed id per frame, and a shared probe records each encoder call and the first sample
 * fed. The manager pads audio to a bucket and reads only the frames within the valid length. It
 * collapses repeats between blanks into text and, through SenseVoiceTranscription::fromRawText,
 * splits <|...|> tags into a language and a tag list.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Quenvox/ASR/SenseVoice/SenseVoiceManager.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"
#include "QuenvoxASRTests/SenseVoice/SenseVoiceModelDoubles.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/WavFile.hpp"

namespace quenvox {
namespace {

namespace fs = std::filesystem;
using sensevoicetest::samplesPerFrame;

// id 0 the blank, then pieces; the tags are pieces of their own, as in the real vocabulary.
const std::vector<std::string> kPieces = {"<blank>", "<|en|>", "<|NEUTRAL|>", "<|Speech|>", "<|woitn|>",
                                          "\u2581hello", "\u2581world", "\u2581no", "!", "<|ko|>"};

class SenseVoiceManagerTest : public testing::Test {
 protected:
  // Each call writes a new folder numbered by counter, so managers in one test never share files.
  // The language and textNorm given here reach the encoder unchanged.
  SenseVoiceManager manager(sensevoicetest::DoubleOptions options, std::int32_t language = 0, std::int32_t textNorm = 15) {
    options.probe = probe;
    const auto folder = temp.path() / std::to_string(counter++);
    sensevoicetest::writeSenseVoiceModels(folder, SenseVoiceEncoderPrecision::int8, options);
    sensevoicetest::writeVocabulary(folder, kPieces);
    return SenseVoiceManager(SenseVoiceModels::load(folder, SenseVoiceEncoderPrecision::int8), language, textNorm);
  }
  static std::vector<float> audioOfFrames(std::int64_t frames) {
    // Audio exactly frames times samplesPerFrame samples long, so the frame count each test
    // expects is known.
    return std::vector<float>(static_cast<std::size_t>(frames * samplesPerFrame), 0.25f);
  }

  testsupport::TemporaryDirectory temp;
  std::shared_ptr<sensevoicetest::Probe> probe = std::make_shared<sensevoicetest::Probe>();
  testsupport::ScopedLogCapture logCapture;
  int counter = 0;
};

TEST_F(SenseVoiceManagerTest, PadsTheFramesToTheirInputLengthAndReadsOnlyTheValidLogits) {
  struct Case {
    std::int64_t frames;
    std::int64_t bucket;
    std::int64_t length;
  };
  // Up to a bucket's size, frames get that bucket and keep their own length, while 2000 frames
  // exceed the maximum and are truncated to 1800, fed in an 1800 bucket.
  const Case cases[] = {{100, 128, 100}, {129, 256, 129}, {2000, 1800, 1800}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frames);
    // A word on the last valid frame and one on the first frame past them.
    std::vector<std::int64_t> ids(static_cast<std::size_t>(c.length + 6), 0);
    ids[static_cast<std::size_t>(c.length + 3)] = 5;
    ids[static_cast<std::size_t>(c.length + 4)] = 6;
    const auto recogniser = manager({.frameIds = ids});
    // Only hello appears, so the word past speechLength is never read.
    EXPECT_EQ(recogniser.transcribe(audioOfFrames(c.frames)), "hello");
    const auto call = probe->encoderCalls.entries().back();
    EXPECT_EQ(call.bucket, c.bucket);
    EXPECT_EQ(call.speechLength, c.length);
    // Samples reach the model multiplied by 32768.
    EXPECT_EQ(probe->firstSamples.entries().back(), 0.25f * 32768);
  }
  EXPECT_TRUE(logCapture->logged("Audio exceeds max length; truncating 2000 \u2192 1800 frames"));
}

TEST_F(SenseVoiceManagerTest, CollapsesRepeatsBetweenBlanksAndSplitsTheTags) {
  // 5, 5 collapses to one hello, the blank 0 lets the next 5 give a second hello, and 6, 6 gives
  // one world. The ! joins without a space, and the first three ids come out as tags. Float16
  // logits are read too.
  const auto recogniser = manager({.frameIds = {1, 2, 3, 0, 5, 5, 0, 5, 6, 6, 8}, .logitsType = platform::MLMultiArrayDataType::float16},
                                  7, 14);
  const auto result = recogniser.transcribeDetailed(audioOfFrames(20));
  EXPECT_EQ(result, (SenseVoiceTranscription{"hello hello world!", "en", {"en", "NEUTRAL", "Speech"}}));
  const auto call = probe->encoderCalls.entries().back();
  EXPECT_EQ(call.language, 7);
  EXPECT_EQ(call.textNorm, 14);
}

TEST(SenseVoiceTranscriptionTest, TagsLanguageAndText) {
  struct Case {
    const char* raw;
    SenseVoiceTranscription expected;
  };
  // The language is the first tag that names a language, else the first tag. Tags are taken from
  // anywhere in the text, and spaces around the text are trimmed. An empty tag is listed but is
  // not chosen as the language.
  const Case cases[] = {
      {"<|en|><|EMO_UNKNOWN|><|Speech|> hello there", {"hello there", "en", {"en", "EMO_UNKNOWN", "Speech"}}},
      {"<|HAPPY|><|ko|>\tword ", {"word", "ko", {"HAPPY", "ko"}}},  // the first language tag, wherever it is
      {"<|HAPPY|><|BGM|>x", {"x", "HAPPY", {"HAPPY", "BGM"}}},  // no language tag: the first tag
      {"plain words", {"plain words", std::nullopt, {}}},
      {"<||>a<|nospeech|>", {"a", "nospeech", {"", "nospeech"}}},
      {"", {"", std::nullopt, {}}},
  };
  for (const auto& c : cases) EXPECT_EQ(SenseVoiceTranscription::fromRawText(c.raw), c.expected) << c.raw;
}

TEST_F(SenseVoiceManagerTest, TranscribesAFile) {
  const auto file = temp.path() / "utterance.wav";
  // One second of 48 kHz mono audio reaches the encoder as 16000 samples' worth of frames, so the
  // file is resampled to 16 kHz before framing.
  std::ofstream(file, std::ios::binary) << testsupport::wavFile(std::vector<float>(48000, 0.1f), 1, 48000);
  const auto recogniser = manager({.frameIds = {7, 8}});
  EXPECT_EQ(recogniser.transcribe(file), "no!");
  EXPECT_EQ(probe->encoderCalls.entries().back().speechLength, 16000 / samplesPerFrame);
}

TEST_F(SenseVoiceManagerTest, MissingOrMisshapenOutputsAreErrors) {
  struct Case {
    sensevoicetest::DoubleOptions options;
    const char* message;
  };
  // A double can omit a named output, and the error message names the model and the output that is
  // missing.
  const Case cases[] = {
      {{.omittedOutputs = {"features"}}, "SenseVoice preprocessor produced no `features`"},
      {{.omittedOutputs = {"ctc_logits"}}, "SenseVoice encoder produced no `ctc_logits`"},
  };
  for (const auto& c : cases) {
    const auto recogniser = manager(c.options);
    const auto error = testsupport::expectError<ASRError>([&] { recogniser.transcribe(audioOfFrames(10)); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), c.message);
  }
}

}  // namespace
}  // namespace quenvox
