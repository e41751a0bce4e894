#include <gtest/gtest.h>

#include <thread>

#include "ExternalLibraryTests/LlamaHarness.hpp"
#include "ExternalLibraryTests/WhisperHarness.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TinyLlamaModel.hpp"
#include "Support/TinyWhisperModel.hpp"

namespace externaltests {
namespace {

// Each library carries its own ggml copy; running both at once in one process must give each
// the result it gives alone. Every transcription gets a fresh Whisper context: a reused one
// goes on drawing from its sampling generator when a decode falls back to a temperature above
// zero, so its text may change from one call to the next.
TEST(WhisperAndLlama, RunAtTheSameTimeInOneProcessAsTheyRunAlone) {
  testsupport::TemporaryDirectory dir;
  const auto whisperFile = dir.path() / "whisper.bin";
  const auto llamaFile = dir.path() / "llama.gguf";
  testsupport::TinyWhisperModel{}.write(whisperFile);
  testsupport::TinyLlamaModel{}.write(llamaFile);

  const auto audio = sineWave(2.0, 440);
  const auto transcribeOnce = [&] {
    auto whisper = loadWhisperModel(whisperFile);
    return whisper ? transcribe(whisper.get(), audio) : WhisperResult{.status = -1, .segments = 0, .text = {}};
  };
  auto llama = loadLlamaModel(llamaFile);
  ASSERT_TRUE(llama);
  auto context = newLlamaContext(llama.get());
  ASSERT_TRUE(context);
  const auto prompt = tokenize(llama.get(), "the cat", true);
  ASSERT_TRUE(prompt);

  const auto transcriptAlone = transcribeOnce();
  const auto generationAlone = generateGreedily(context.get(), *prompt, 8);
  ASSERT_EQ(transcriptAlone.status, 0);
  ASSERT_TRUE(generationAlone);

  std::vector<WhisperResult> transcripts;
  std::vector<std::optional<Generation>> generations;
  std::thread speech([&] {
    for (int i = 0; i < 3; ++i) transcripts.push_back(transcribeOnce());
  });
  std::thread text([&] {
    for (int i = 0; i < 10; ++i) generations.push_back(generateGreedily(context.get(), *prompt, 8));
  });
  speech.join();
  text.join();

  for (const auto& t : transcripts) {
    EXPECT_EQ(t.status, 0);
    EXPECT_EQ(t.text, transcriptAlone.text);
  }
  for (const auto& g : generations) {
    ASSERT_TRUE(g);
    EXPECT_EQ(g->tokens, generationAlone->tokens);
  }
}

}  // namespace
}  // namespace externaltests
