/*
 * Tests the llama harness against a tiny model written for each test: loading, tokenizing, greedy
 * generation and refusal of unusable files. Assertions in the first test wait until the captured
 * standard error has been read, so no early exit leaves the capture running.
 */
#include <gtest/gtest.h>

#include "ExternalLibraryTests/LlamaHarness.hpp"
#include "Support/GgufWriter.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TinyLlamaModel.hpp"

namespace externaltests {
namespace {

using testsupport::TemporaryDirectory;
using testsupport::TinyLlamaModel;

TEST(LlamaLibrary, TinyModelLoadsTokenizesAndGeneratesGreedilySilently) {
  TemporaryDirectory dir;
  const auto file = dir.path() / "tiny.gguf";
  const TinyLlamaModel model;
  model.write(file);

  testing::internal::CaptureStderr();
  auto loaded = loadLlamaModel(file);
  LlamaContext context;
  std::optional<std::vector<int32_t>> prompt;
  std::optional<Generation> first, second;
  if (loaded) {
    context = newLlamaContext(loaded.get());
    // addSpecial true puts the begin token in front of the words.
    prompt = tokenize(loaded.get(), "hello world", true);
  }
  if (context && prompt) {
    // Two runs from the same prompt on one context, each after clearing its memory.
    first = generateGreedily(context.get(), *prompt, 6);
    second = generateGreedily(context.get(), *prompt, 6);
  }
  const std::string log = testing::internal::GetCapturedStderr();

  ASSERT_TRUE(loaded);
  ASSERT_TRUE(context);
  ASSERT_TRUE(prompt);
  // The begin token, then one piece for each word.
  EXPECT_EQ(*prompt, (std::vector<int32_t>{TinyLlamaModel::kBeginToken, model.tokenId("\xE2\x96\x81hello"),
                                           model.tokenId("\xE2\x96\x81world")}));
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_FALSE(first->tokens.empty());
  for (int32_t token : first->tokens) {
    EXPECT_GE(token, 0);
    // Every generated id lies inside the model's vocabulary.
    EXPECT_LT(token, static_cast<int32_t>(model.vocabulary().size()));
  }
  // Greedy sampling after clearing the memory repeats itself exactly.
  EXPECT_EQ(first->tokens, second->tokens);
  EXPECT_EQ(first->text, second->text);
  EXPECT_EQ(log, "") << "the library wrote to standard error despite its discarding log callbacks";
}

TEST(LlamaLibrary, TextOutsideTheWordsFallsBackToByteTokens) {
  TemporaryDirectory dir;
  const auto file = dir.path() / "tiny.gguf";
  const TinyLlamaModel model;
  model.write(file);
  auto loaded = loadLlamaModel(file);
  ASSERT_TRUE(loaded);

  // "▁" is a piece; "é" (C3 A9) is not, so it becomes its two byte tokens.
  const auto tokens = tokenize(loaded.get(), "cat \xC3\xA9", false);
  ASSERT_TRUE(tokens);
  EXPECT_EQ(*tokens, (std::vector<int32_t>{model.tokenId("\xE2\x96\x81" "cat"), model.tokenId("\xE2\x96\x81"),
                                           model.tokenId("<0xC3>"), model.tokenId("<0xA9>")}));
}

TEST(LlamaLibrary, RefusesFilesThatAreNotAUsableModel) {
  TemporaryDirectory dir;
  const auto model = dir.path() / "model.gguf";
  TinyLlamaModel{}.write(model);
  const auto cut = dir.path() / "cut.gguf";
  std::filesystem::copy_file(model, cut);
  std::filesystem::resize_file(cut, std::filesystem::file_size(model) / 2);  // an interrupted download

  // It parses as a file but holds neither architecture nor tensors, so loading must still fail.
  testsupport::GgufWriter metadataOnly;  // a well-formed file without architecture or tensors
  metadataOnly.setString("general.name", "empty");
  const auto empty = dir.path() / "empty.gguf";
  metadataOnly.write(empty);

  const std::vector<std::filesystem::path> files = {
      dir.path() / "missing.gguf",
      dir.write("page.html", "<html><body>Not found</body></html>"),
      cut,
      empty,
  };
  for (const auto& file : files) {
    // Each unusable file yields a null model rather than an exception.
    EXPECT_FALSE(loadLlamaModel(file)) << file.filename();
  }
}

}  // namespace
}  // namespace externaltests
