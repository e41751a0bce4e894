#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "DorvikCore/LocalPrompt.hpp"
#include "DorvikCore/RewriteError.hpp"
#include "DorvikLlama/LlamaTextGenerator.hpp"
#include "Platform/Text/UnicodeText.hpp"
#include "Support/ExpectError.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TinyLlamaModel.hpp"

using namespace dorvik;

namespace {

using testsupport::TemporaryDirectory;
using testsupport::TinyLlamaModel;

// One thread per decode: ggml's workers spin while they wait, and the test programs run side
// by side on machines of two cores.
constexpr int kThreads = 1;

// The error a call throws, or nothing.
template <class Call>
std::optional<RewriteError> failureOf(Call&& call) {
  return testsupport::caughtError<RewriteError>(std::forward<Call>(call));
}

std::vector<PromptSegment> content(const std::string& text) { return {{text, false}}; }

// `count` tokens: the beginning of text and count - 1 words of the model's vocabulary.
std::vector<PromptSegment> promptOfTokens(int count) {
  std::string text;
  for (int i = 1; i < count; ++i) text += i == 1 ? "hello" : " hello";
  return content(text);
}

struct LlamaTextGeneratorTest : testing::Test {
  TemporaryDirectory dir;
  std::filesystem::path model = dir.path() / "tiny.gguf";
  void SetUp() override { TinyLlamaModel{}.write(model); }
};

TEST_F(LlamaTextGeneratorTest, LoadsAndGeneratesGreedilyAndSilently) {
  LlamaTextGenerator generator(model, kThreads);
  EXPECT_FALSE(generator.isResident());
  const auto prompt = LocalPrompt::segments(LocalPromptFormat::chatMLNoThinking, "Rewrite.", "hello world the cat");

  testing::internal::CaptureStderr();
  std::string first, second;
  const auto failure = failureOf([&] {
    generator.load();
    first = generator.generate(prompt, 8);
    second = generator.generate(prompt, 8);
  });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the library's log reached standard error";

  ASSERT_FALSE(failure) << failure->message();
  EXPECT_TRUE(generator.isResident());
  EXPECT_FALSE(first.empty());
  // The memory is cleared between generations: greedy sampling repeats itself exactly.
  EXPECT_EQ(first, second);
  // Random weights put out lone byte tokens that are no UTF-8 of their own; whatever comes
  // out is repaired into valid UTF-8.
  EXPECT_EQ(platform::UnicodeText::sanitized(first), first);
  EXPECT_EQ(generator.generate(prompt, 0), "") << "no tokens asked for";
}

TEST_F(LlamaTextGeneratorTest, LoadsOnceAndUnloads) {
  LlamaTextGenerator generator(model, kThreads);
  generator.load();
  std::filesystem::remove(model);
  generator.load();  // already loaded: the file is not read again
  EXPECT_FALSE(generator.generate(content("the cat"), 4).empty());

  generator.unload();
  EXPECT_FALSE(generator.isResident());
  EXPECT_EQ(failureOf([&] { generator.generate(content("the cat"), 4); }), RewriteError::modelFailed());
  EXPECT_EQ(failureOf([&] { generator.load(); }), RewriteError::modelFailed()) << "the file is gone now";
  EXPECT_FALSE(generator.isResident());
}

TEST_F(LlamaTextGeneratorTest, RefusedFilesLeaveItEmpty) {
  const auto cut = dir.path() / "cut.gguf";
  std::filesystem::copy_file(model, cut);
  std::filesystem::resize_file(cut, std::filesystem::file_size(model) / 2);
  for (const auto& file : {dir.path() / "missing.gguf", dir.write("page.gguf", "<html>Not found</html>"), cut}) {
    LlamaTextGenerator generator(file, kThreads);
    EXPECT_EQ(failureOf([&] { generator.load(); }), RewriteError::modelFailed()) << file;
    EXPECT_FALSE(generator.isResident());
  }
}

TEST_F(LlamaTextGeneratorTest, PromptOfOneTo4032Tokens) {
  LlamaTextGenerator generator(model, kThreads);
  generator.load();
  EXPECT_EQ(failureOf([&] { generator.generate({}, 4); }), RewriteError::inputTooLong());
  EXPECT_EQ(failureOf([&] { generator.generate(promptOfTokens(4033), 4); }), RewriteError::inputTooLong());
  // 64 tokens of the context are left; asking for more stops there instead of running out of
  // room for the next token.
  std::string reply;
  EXPECT_EQ(failureOf([&] { reply = generator.generate(promptOfTokens(4032), 1000); }), std::nullopt);
  EXPECT_EQ(failureOf([&] { generator.generate(promptOfTokens(1), 4); }), std::nullopt);
}

TEST_F(LlamaTextGeneratorTest, StopRequestEndsAGenerationAndHoldsOffALoad) {
  LlamaTextGenerator generator(model, kThreads);
  // A stop before anything is loaded fails the next load at once...
  generator.requestStop();
  EXPECT_EQ(failureOf([&] { generator.load(); }), RewriteError::modelFailed());
  EXPECT_FALSE(generator.isResident());
  // ...until a generation starts, even one that has no model to run.
  EXPECT_EQ(failureOf([&] { generator.generate(content("the cat"), 4); }), RewriteError::modelFailed());
  generator.load();

  // A long generation, stopped from another thread; residency is answered meanwhile.
  std::atomic<bool> done = false;
  std::atomic<bool> residentMeanwhile = true;
  std::thread controller([&] {
    while (!done) {
      generator.requestStop();
      residentMeanwhile = residentMeanwhile && generator.isResident();
      std::this_thread::yield();
    }
  });
  const auto stopped = failureOf([&] { generator.generate(content("hello world"), 4000); });
  done = true;
  controller.join();
  EXPECT_EQ(stopped, RewriteError::modelFailed());
  EXPECT_TRUE(residentMeanwhile);

  // The model stays loaded, and the next generation starts unstopped.
  EXPECT_TRUE(generator.isResident());
  EXPECT_FALSE(generator.generate(content("the cat"), 4).empty());
}

}  // namespace
