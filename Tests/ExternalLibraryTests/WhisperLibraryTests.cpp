/*
 * Checks whisper.cpp through the harness against a tiny model generated into each test's own
 * temporary directory. The checks cover loading and decoding without any stderr output, refusing
 * files that are not a whole model, and decoding to no segment when the text context is shortened.
 */
#include <gtest/gtest.h>

#include "ExternalLibraryTests/WhisperHarness.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TinyWhisperModel.hpp"

namespace externaltests {
namespace {

using testsupport::TemporaryDirectory;
using testsupport::TinyWhisperModel;

TEST(WhisperLibrary, TinyModelLoadsAndTranscribesTwoSecondsSilently) {
  TemporaryDirectory dir;
  const auto file = dir.path() / "ggml-tiny-test.bin";
  TinyWhisperModel{}.write(file);

  // Capture spans both load and transcribe, so a message from either step fails the test.
  testing::internal::CaptureStderr();
  auto context = loadWhisperModel(file);
  WhisperResult result;
  // Transcribe only with a loaded context, so a failed load still ends the capture and is reported
  // by the ASSERT below.
  if (context) result = transcribe(context.get(), sineWave(2.0, 440));
  const std::string log = testing::internal::GetCapturedStderr();

  ASSERT_TRUE(context);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.segments, 1);
  EXPECT_FALSE(result.text.empty());
  EXPECT_EQ(log, "") << "the library wrote to standard error despite its discarding log callback";
}

TEST(WhisperLibrary, RefusesFilesThatAreNotAWholeModel) {
  TemporaryDirectory dir;
  const auto model = dir.path() / "model.bin";
  TinyWhisperModel{}.write(model);
  const auto bytes = std::filesystem::file_size(model);
  const auto cut = dir.path() / "cut.bin";
  std::filesystem::copy_file(model, cut);
  // Half the bytes of the valid model.
  std::filesystem::resize_file(cut, bytes / 2);  // an interrupted download

  // Three refusals: a path that does not exist, HTML text, and the truncated model.
  const std::vector<std::filesystem::path> files = {
      dir.path() / "missing.bin",
      dir.write("page.html", "<html><body>Not found</body></html>"),
      cut,
  };
  for (const auto& file : files) {
    // Streaming the filename shows which of the three files loaded.
    EXPECT_FALSE(loadWhisperModel(file)) << file.filename();
  }
}

TEST(WhisperLibrary, ShortTextContextDecodesToNoSegment) {
  TemporaryDirectory dir;
  const auto file = dir.path() / "model.bin";
  // The model is still accepted, and the decode returns status 0, yet it yields no segment and
  // empty text.
  TinyWhisperModel{.textContext = 8}.write(file);
  auto context = loadWhisperModel(file);
  ASSERT_TRUE(context);

  const auto result = transcribe(context.get(), sineWave(2.0, 440));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.segments, 0);
  EXPECT_EQ(result.text, "");
}

}  // namespace
}  // namespace externaltests
