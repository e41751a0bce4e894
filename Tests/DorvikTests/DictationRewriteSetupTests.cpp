// The rewrite setup the dictation controller keeps, and its local rewrite model: adopted
// without loading, kept while the setup names it, unloaded when idle, dropped on a change of
// setup and on quit.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DorvikCore/ModelCatalog.hpp"
#include "DorvikCore/ModelResidency.hpp"
#include "DorvikTests/Desktop/DictationDesktop.hpp"

using dictationtest::DictationDesktop;
using dictationtest::FakeGenerator;
using dorvik::AppStatus;
using dorvik::RewriteBackend;
using namespace std::chrono_literals;

namespace ModelCatalog = dorvik::ModelCatalog;

namespace {

constexpr const char* kQwen = "qwen3.5-2b";
constexpr const char* kGemma = "gemma-4-e2b-it";

class DictationRewriteSetupTest : public ::testing::Test {
 protected:
  DictationRewriteSetupTest() {
    desktop.bundleWhisper("ggml-base.en.bin");
    desktop.install(ModelCatalog::qwen35_2B());
    desktop.install(ModelCatalog::gemma4E2B());
    useLocal(kQwen);
    desktop.startAndSettle();
    desktop.controller->refreshRewriteSetup();  // as the shell does once after start
    desktop.settle();
  }

  void useLocal(const std::string& model) {
    desktop.setPreferences([&](dorvik::Preferences& p) {
      p.rewriting = true;
      p.rewriteBackend = dorvik::RewriteBackendPreference::local;
      p.rewriteModel = model;
    });
  }
  std::string adoptedID() const {
    const auto& model = desktop.controller->localRewrite();
    return model ? model->model().id : std::string();
  }
  std::shared_ptr<FakeGenerator> generator(std::size_t index) const {
    const auto generators = desktop.fakeEngines.generators();
    return index < generators.size() ? generators[index] : nullptr;
  }
  // A dictation and its rewrite by the local model, which loads for it.
  void rewriteOnce() {
    desktop.say("hello world");
    desktop.say("rewrite that");
    ASSERT_EQ(desktop.lastStatus(), AppStatus::edited());
  }

  DictationDesktop desktop;
};

TEST_F(DictationRewriteSetupTest, TheLocalModelIsAdoptedWithoutLoadingAndKeptWhileTheSetupNamesIt) {
  EXPECT_EQ(desktop.store->rewriteSetup().backend, RewriteBackend::local(kQwen));
  EXPECT_EQ(adoptedID(), kQwen);
  const auto adopted = desktop.controller->localRewrite();
  EXPECT_FALSE(generator(0)->isResident());
  EXPECT_EQ(generator(0)->file.filename(), "Qwen3.5-2B-Q4_K_M.gguf");

  desktop.controller->refreshRewriteSetup();
  desktop.controller->preferencesChanged();
  desktop.settle();
  EXPECT_EQ(desktop.controller->localRewrite(), adopted);
  EXPECT_EQ(desktop.fakeEngines.generators().size(), 1u);

  rewriteOnce();
  EXPECT_EQ(desktop.fieldText(), "Rewritten.");
  EXPECT_TRUE(generator(0)->isResident());
}

TEST_F(DictationRewriteSetupTest, SwitchingToThePlatformModelStopsAndUnloadsTheLocalOne) {
  rewriteOnce();
  desktop.setPreferences([](dorvik::Preferences& p) { p.rewriteBackend = dorvik::RewriteBackendPreference::apple; });
  desktop.controller->preferencesChanged();
  desktop.loop.runPending();
  EXPECT_EQ(desktop.controller->localRewrite(), nullptr);
  EXPECT_EQ(desktop.controller->localGenerator(), nullptr);
  EXPECT_EQ(desktop.controller->departingGenerator(), generator(0));  // until its unload ends
  EXPECT_TRUE(generator(0)->stopRequested());

  desktop.settle();
  EXPECT_EQ(desktop.controller->departingGenerator(), nullptr);
  EXPECT_FALSE(generator(0)->isResident());
  EXPECT_EQ(desktop.store->rewriteSetup().backend, RewriteBackend::apple());
}

TEST_F(DictationRewriteSetupTest, AnIdleModelUnloadsAtTheFirstCheckFiveMinutesAfterItsLastUse) {
  rewriteOnce();
  const double lastUse = platform::seconds(desktop.clock->now());
  double unloadedAt = 0;
  for (int check = 0; check < 20 && generator(0)->isResident(); ++check) {
    desktop.advance(30s);
    desktop.settle();
    unloadedAt = platform::seconds(desktop.clock->now());
  }
  EXPECT_FALSE(generator(0)->isResident());
  EXPECT_GE(unloadedAt - lastUse, dorvik::ModelResidency::idleTimeout);
  EXPECT_LT(unloadedAt - lastUse, dorvik::ModelResidency::idleTimeout + 30);
  EXPECT_EQ(adoptedID(), kQwen);  // the object stays; the next rewrite loads it again
}

TEST_F(DictationRewriteSetupTest, DroppingForQuitAnswersOnceTheUnloadHasEnded) {
  rewriteOnce();
  bool done = false;
  desktop.controller->dropLocalRewrite([&] { done = true; });
  EXPECT_FALSE(done);
  EXPECT_EQ(desktop.controller->localRewrite(), nullptr);
  EXPECT_EQ(desktop.controller->departingGenerator(), generator(0));
  desktop.settle();
  EXPECT_TRUE(done);
  EXPECT_FALSE(generator(0)->isResident());
  EXPECT_EQ(desktop.controller->departingGenerator(), nullptr);

  bool doneAgain = false;
  desktop.controller->dropLocalRewrite([&] { doneAgain = true; });
  EXPECT_TRUE(doneAgain);  // nothing to unload
}

// Two refreshes close together, while the model they replace is still unloading: the one
// that ends last decides the setup and the model, and no generator other than the adopted
// one is left in memory.
TEST_F(DictationRewriteSetupTest, AdoptingANewModelNeverLeavesAnotherGeneratorLoaded) {
  desktop.say("hello world");
  useLocal(kGemma);
  desktop.controller->refreshRewriteSetup();
  desktop.controller->refreshRewriteSetup();
  desktop.loop.runPending();  // the first refresh drops qwen; its unload waits on the work queue

  // A rewrite asked for meanwhile runs before the unload ends.
  desktop.engineSays("rewrite that");
  desktop.press();
  desktop.speak(1.0);
  desktop.advance(1s);
  desktop.release();
  while (desktop.work.pending() > 1) {
    desktop.work.runLast();
    desktop.loop.runPending();
  }
  desktop.settle();

  EXPECT_EQ(desktop.store->rewriteSetup().backend, RewriteBackend::local(kGemma));
  EXPECT_EQ(adoptedID(), kGemma);
  for (const auto& made : desktop.fakeEngines.generators()) {
    if (made != desktop.controller->localGenerator()) {
      EXPECT_FALSE(made->isResident()) << made->file;
    }
  }
  EXPECT_EQ(desktop.fakeEngines.generators().size(), 2u);  // qwen, then one gemma
}

}  // namespace
