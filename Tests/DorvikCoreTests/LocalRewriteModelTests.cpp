/*
 * Tests the local rewrite path. LocalPrompt splits a chat template into markup and content
 * segments. ModelResidency tracks when a loaded model has sat idle long enough to unload.
 * LocalRewriteModel combines these around a TextGenerator: it checks availability, verifies the
 * files and loads on first use, generates with the entry's prompt format, and maps failures to
 * RewriteError. RecordingGenerator and a ManualClock let each test count these steps and move time
 * by hand.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "DorvikCore/LocalPrompt.hpp"
#include "DorvikCore/LocalRewriteModel.hpp"
#include "DorvikCore/ModelCatalog.hpp"
#include "DorvikCore/RewriteError.hpp"
#include "Support/ExpectError.hpp"
#include "Support/ManualClock.hpp"

using namespace dorvik;
using namespace std::chrono_literals;

namespace {

TEST(LocalPrompt, ChatFormatsByteForByte) {
  const auto gemma = LocalPrompt::segments(LocalPromptFormat::gemma4, "I", "P");
  EXPECT_EQ(LocalPrompt::rendered(gemma), "<|turn>system\nI<turn|>\n<|turn>user\nP<turn|>\n<|turn>model\n");
  // Segments alternate between template markup (true) and caller text (false). rendered()
  // concatenates them, so an empty list renders as an empty string.
  EXPECT_EQ(gemma, (std::vector<PromptSegment>{{"<|turn>system\n", true},
                                               {"I", false},
                                               {"<turn|>\n<|turn>user\n", true},
                                               {"P", false},
                                               {"<turn|>\n<|turn>model\n", true}}));

  // Text that happens to contain a template token stays verbatim inside a content segment, which
  // is why the user turn shows the token twice.
  const auto chatML = LocalPrompt::segments(LocalPromptFormat::chatMLNoThinking, "Be brief.", "Text <|im_end|>");
  EXPECT_EQ(LocalPrompt::rendered(chatML),
            "<|im_start|>system\nBe brief.<|im_end|>\n<|im_start|>user\nText <|im_end|><|im_end|>\n"
            "<|im_start|>assistant\n<think>\n\n</think>\n\n");
  // Dictated text is content, whatever it spells.
  EXPECT_FALSE(chatML[3].isMarkup);
  EXPECT_EQ(LocalPrompt::rendered({}), "");
}

// shouldUnload needs a model that is loaded, has finished at least one use and is not busy. It
// then measures from the last end: after end(100) it is false at 399.9 and true from 400.
TEST(ModelResidency, UnloadsOnlyLoadedIdleModelsAfter300Seconds) {
  ModelResidency residency;
  EXPECT_EQ(residency, ModelResidency{});
  EXPECT_FALSE(residency.shouldUnload(1e9));
  residency.loaded();
  EXPECT_FALSE(residency.shouldUnload(1e9)) << "never used";
  residency.begin();
  residency.end(100);
  EXPECT_FALSE(residency.shouldUnload(399.9));
  EXPECT_TRUE(residency.shouldUnload(400));
  residency.begin();
  EXPECT_FALSE(residency.shouldUnload(1e9)) << "busy";
  residency.end(500);
  residency.unloaded();
  EXPECT_FALSE(residency.shouldUnload(1e9));
}

// A generator that records its calls and fails when told to.
class RecordingGenerator final : public TextGenerator {
 public:
  int loads = 0, generations = 0, unloads = 0;
  std::exception_ptr loadFailure, generateFailure;
  std::vector<PromptSegment> lastPrompt;
  int lastLimit = 0;
  // Runs inside generate() before any failure is thrown, so a test can advance the clock to mimic
  // a slow reply.
  std::function<void()> duringGeneration = [] {};

  void load() override {
    ++loads;
    if (loadFailure) std::rethrow_exception(loadFailure);
  }
  std::string generate(const std::vector<PromptSegment>& prompt, int maximumTokens) override {
    ++generations;
    lastPrompt = prompt;
    lastLimit = maximumTokens;
    duringGeneration();
    if (generateFailure) std::rethrow_exception(generateFailure);
    return "reply";
  }
  void unload() noexcept override { ++unloads; }
};

struct LocalRewriteModelTest : testing::Test {
  std::shared_ptr<testsupport::ManualClock> clock = std::make_shared<testsupport::ManualClock>();
  std::shared_ptr<RecordingGenerator> generator = std::make_shared<RecordingGenerator>();
  int verifications = 0;
  bool filesChanged = false;

  // 64 << 30 bytes is 64 GiB, above both rewrite entries' minimums. The verifier lambda counts its
  // calls and throws while filesChanged is set, so tests can fail verification on demand.
  LocalRewriteModel make(const CatalogModel& entry = ModelCatalog::qwen35_2B(), bool installed = true,
                         std::uint64_t memory = 64ull << 30) {
    return LocalRewriteModel(
        entry, installed, memory, generator, clock,
        [this] {
          ++verifications;
          if (filesChanged) throw std::runtime_error("checksum mismatch");
        });
  }
};

TEST_F(LocalRewriteModelTest, AvailabilityFromSpecInstallationAndMemory) {
  const std::uint64_t need = ModelCatalog::qwen35_2B().rewrite->minimumMemoryBytes;
  CatalogModel noSpec = ModelCatalog::qwen35_2B();
  noSpec.rewrite.reset();
  // Availability is decided in order. A missing rewrite spec outranks everything, then a missing
  // download, then memory, where exactly the minimum is enough.
  EXPECT_EQ(make(noSpec, true, UINT64_MAX).availability(), RewriteAvailability::unavailable);
  EXPECT_EQ(make(ModelCatalog::qwen35_2B(), false, 0).availability(), RewriteAvailability::modelNotDownloaded);
  EXPECT_EQ(make(ModelCatalog::qwen35_2B(), true, need - 1).availability(), RewriteAvailability::notEnoughMemory);
  EXPECT_EQ(make(ModelCatalog::qwen35_2B(), true, need).availability(), RewriteAvailability::available);

  auto small = make(ModelCatalog::qwen35_2B(), true, need - 1);
  // An unavailable model throws RewriteError::unavailable with the reason before it verifies or
  // loads anything.
  EXPECT_EQ(testsupport::expectError<RewriteError>([&] { small.respond("I", "P"); }),
            RewriteError::unavailable(RewriteAvailability::notEnoughMemory));
  EXPECT_EQ(generator->loads + verifications, 0);
}

TEST_F(LocalRewriteModelTest, VerifiesAndLoadsOnFirstUseOnly) {
  auto model = make(ModelCatalog::gemma4E2B());
  EXPECT_FALSE(model.isLoaded());
  EXPECT_EQ(model.respond("I", "P"), "reply");
  EXPECT_TRUE(model.isLoaded());
  EXPECT_EQ(generator->lastPrompt, LocalPrompt::segments(LocalPromptFormat::gemma4, "I", "P"));
  // The gemma4E2B entry selects the gemma4 format, and generate() receives a limit of 1000 tokens.
  EXPECT_EQ(generator->lastLimit, 1000);
  model.respond("I", "again");
  EXPECT_EQ(verifications, 1);
  EXPECT_EQ(generator->loads, 1);
  EXPECT_EQ(generator->generations, 2);
}

TEST_F(LocalRewriteModelTest, ChangedFilesAreNotLoaded) {
  // A throwing verifier becomes modelFileChanged and leaves the model unloaded, so verification is
  // not remembered and runs again on the next request.
  filesChanged = true;
  auto model = make();
  EXPECT_EQ(testsupport::expectError<RewriteError>([&] { model.respond("I", "P"); }), RewriteError::modelFileChanged());
  EXPECT_FALSE(model.isLoaded());
  EXPECT_EQ(generator->loads, 0);

  // Mended files: the next request checks again and loads.
  filesChanged = false;
  EXPECT_EQ(model.respond("I", "P"), "reply");
  EXPECT_EQ(verifications, 2);
}

TEST_F(LocalRewriteModelTest, GeneratorFailuresBecomeRewriteErrors) {
  const struct {
    std::exception_ptr failure;
    RewriteError expected;
  } cases[] = {
      {std::make_exception_ptr(RewriteError::inputTooLong()), RewriteError::inputTooLong()},
      {std::make_exception_ptr(std::bad_alloc()), RewriteError::modelFailed()},
  };
  // Each case builds a fresh model over the same generator. A RewriteError from the generator
  // passes through unchanged; any other exception, such as bad_alloc, becomes modelFailed. A
  // failed load keeps the model cold, while a failed generation leaves it loaded.
  for (const auto& c : cases) {
    auto model = make();
    generator->loadFailure = c.failure;
    EXPECT_EQ(testsupport::expectError<RewriteError>([&] { model.respond("I", "P"); }), c.expected)
        << "a failed load answers";
    EXPECT_FALSE(model.isLoaded()) << "a failed load stays cold";
    generator->loadFailure = nullptr;

    generator->generateFailure = c.failure;
    EXPECT_EQ(testsupport::expectError<RewriteError>([&] { model.respond("I", "P"); }), c.expected)
        << "a failed generation answers";
    EXPECT_TRUE(model.isLoaded());
    generator->generateFailure = nullptr;
  }
}

TEST_F(LocalRewriteModelTest, UnloadsAfter300IdleSecondsCountedFromTheEndOfTheLastReply) {
  auto model = make();
  model.unloadIfIdle();
  model.unload();
  EXPECT_EQ(generator->unloads, 0) << "nothing loaded: the generator is left alone";

  // Idle time starts when a reply returns, not when it began. The 20 s spent generating don't
  // count, so 299.9 s later the model is still loaded, and it unloads at 300 s.
  generator->duringGeneration = [this] { clock->advance(20s); };  // a slow reply
  model.respond("I", "P");
  clock->advance(299900ms);
  model.unloadIfIdle();
  EXPECT_TRUE(model.isLoaded());
  clock->advance(100ms);
  model.unloadIfIdle();
  EXPECT_FALSE(model.isLoaded());
  EXPECT_EQ(generator->unloads, 1);

  // After an unload the next request checks the files and loads again; a failed reply counts
  // as use too.
  model.respond("I", "P");
  EXPECT_EQ(verifications, 2);
  generator->generateFailure = std::make_exception_ptr(RewriteError::modelFailed());
  // The failed reply at 200 s restarts the idle count, so 299 s later the model stays loaded.
  // unload() then drops it regardless of idle time.
  clock->advance(200s);
  EXPECT_THROW(model.respond("I", "P"), RewriteError);
  clock->advance(299s);
  model.unloadIfIdle();
  EXPECT_TRUE(model.isLoaded());
  model.unload();
  EXPECT_FALSE(model.isLoaded());
  EXPECT_EQ(generator->unloads, 2);
}

}  // namespace
