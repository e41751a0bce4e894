// Engine loading by the dictation controller: the choice, the check of the model files through
// the verifier's stamp cache, loading away from the main loop, and tickets that drop a
// superseded load.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Dorvik/EngineFactory.hpp"
#include "DorvikCore/ModelCatalog.hpp"
#include "DorvikTests/Desktop/DictationDesktop.hpp"

using dictationtest::DictationDesktop;
using dictationtest::EngineChange;
using dorvik::AppStatus;
using dorvik::EngineChoice;
using dorvik::FailureReason;
using namespace std::chrono_literals;

namespace ModelCatalog = dorvik::ModelCatalog;

namespace {

// Each test installs or bundles its own models and starts the controller itself; the fixture only
// holds a fresh desktop.
class DictationEngineTest : public ::testing::Test {
 protected:
  // Pass false for tellController before the controller starts: start() reads the stored
  // preference, and there is no change to announce yet.
  void useWhisper(const std::string& model, bool tellController = true) {
    desktop.setPreferences([&](dorvik::Preferences& p) { p.whisperModel = model; });
    if (tellController) desktop.controller->preferencesChanged();
  }
  // The model name of every engine request, in the order the requests were made.
  std::vector<std::string> modelsAsked() const {
    std::vector<std::string> models;
    for (const auto& request : desktop.fakeEngines.requests()) models.push_back(request.model);
    return models;
  }

  DictationDesktop desktop;
};

// Trace: tiny is hashed on its first load (1), then base on the switch (2). Returning to tiny
// reloads it but skips the hash, because its file status is unchanged since the full check, so the
// count stays 2 while three loads are asked for.
TEST_F(DictationEngineTest, AStoreModelIsHashedOnceAndThenCheckedByItsFileStatus) {
  desktop.install(ModelCatalog::whisperTinyEn());
  desktop.install(ModelCatalog::whisperBaseEn());
  useWhisper("ggml-tiny.en.bin", false);
  desktop.startAndSettle();
  EXPECT_EQ(desktop.hashes(), 1);

  useWhisper("ggml-base.en.bin");
  desktop.settle();
  EXPECT_EQ(desktop.hashes(), 2);

  useWhisper("ggml-tiny.en.bin");
  desktop.settle();
  EXPECT_EQ(desktop.hashes(), 2);  // unchanged since its full check
  EXPECT_EQ(modelsAsked(), (std::vector<std::string>{"ggml-tiny.en.bin", "ggml-base.en.bin", "ggml-tiny.en.bin"}));
  EXPECT_EQ(desktop.controller->restingStatus(), AppStatus::idle());
}

TEST_F(DictationEngineTest, HashingAndLoadingWaitForTheWorkQueueAndTheEngineIsInstalledOnTheMainLoop) {
  desktop.install(ModelCatalog::whisperTinyEn());
  useWhisper("ggml-tiny.en.bin", false);
  desktop.controller->start();
  // After one loop pass the load only waits on the work queue: no hash, no request, and the status
  // is loading.
  desktop.loop.runPending();
  EXPECT_EQ(desktop.hashes(), 0);
  EXPECT_TRUE(desktop.fakeEngines.requests().empty());
  EXPECT_EQ(desktop.lastStatus(), AppStatus::loadingModel());

  // The queue does the hashing and the loading, away from the main loop.
  desktop.work.runAll();
  EXPECT_EQ(desktop.hashes(), 1);
  EXPECT_EQ(desktop.fakeEngines.requests().size(), 1u);
  EXPECT_TRUE(desktop.engineChanges.empty());  // not until the main loop takes the result

  desktop.loop.runPending();
  // An EngineChange pairs the choice with the language handed to the engine, "en" here.
  EXPECT_EQ(desktop.engineChanges, (std::vector<EngineChange>{{EngineChoice::whisper("ggml-tiny.en.bin"), "en"}}));
  EXPECT_EQ(desktop.lastStatus(), AppStatus::idle());
}

TEST_F(DictationEngineTest, AModelFileThatFailsItsChecksumIsReportedAsChanged) {
  // The installed file fails its checksum, so no engine is asked for and a single engine change
  // with no choice ({}) is published.
  desktop.install(ModelCatalog::whisperTinyEn(), /*tampered=*/true);
  useWhisper("ggml-tiny.en.bin", false);
  desktop.startAndSettle();
  EXPECT_EQ(desktop.lastStatus(), AppStatus::failed(FailureReason::modelFileChanged()));
  EXPECT_EQ(desktop.lastStatus()->title(), "A speech model file changed; remove it in Settings and download it again");
  EXPECT_TRUE(desktop.fakeEngines.requests().empty());
  EXPECT_EQ(desktop.engineChanges, (std::vector<EngineChange>{{}}));
}

TEST_F(DictationEngineTest, AModelShippedBesideTheProgramLoadsWithoutAChecksum) {
  desktop.bundleWhisper("ggml-small.bin");
  // The preference de_DE reaches the engine as "de"; the model beside the program is not hashed,
  // so hashes stays 0.
  desktop.setPreferences([](dorvik::Preferences& p) { p.dictationLanguage = "de_DE"; });
  desktop.startAndSettle();
  EXPECT_EQ(desktop.hashes(), 0);
  ASSERT_EQ(desktop.fakeEngines.requests().size(), 1u);
  EXPECT_EQ(desktop.fakeEngines.requests()[0].language, "de");  // the Whisper code of the language
  EXPECT_EQ(desktop.controller->restingStatus(), AppStatus::idle());
}

TEST_F(DictationEngineTest, ASupersededLoadThatFinishesLastChangesNothing) {
  desktop.bundleWhisper("ggml-tiny.en.bin");
  desktop.bundleWhisper("ggml-base.en.bin");
  useWhisper("ggml-tiny.en.bin", false);
  desktop.controller->start();
  desktop.loop.runPending();
  useWhisper("ggml-base.en.bin");
  desktop.loop.runPending();
  // Two loads wait: tiny from start() and base from the switch.
  ASSERT_EQ(desktop.work.pending(), 2u);

  // runLast runs base first. After the loop installs it, the older tiny load finishes, and
  // settling it adds no status and installs nothing.
  desktop.work.runLast();  // the newer load ends first
  desktop.loop.runPending();
  desktop.work.runNext();  // then the older one
  const auto reported = desktop.statuses.size();
  desktop.settle();
  EXPECT_EQ(desktop.statuses.size(), reported);
  EXPECT_EQ(desktop.engineChanges, (std::vector<EngineChange>{{EngineChoice::whisper("ggml-base.en.bin"), "en"}}));

  desktop.dictate();
  // Engines are listed in the order they were made. Base comes first and took the dictation; the
  // stale tiny engine comes second and was never called.
  const auto engines = desktop.fakeEngines.engines();
  ASSERT_EQ(engines.size(), 2u);
  EXPECT_EQ(engines[0]->name(), "ggml-base.en.bin");
  EXPECT_EQ(engines[0]->calls(), 1);
  EXPECT_EQ(engines[1]->calls(), 0);
}

// A load superseded by one that keeps the engine in use must not leave the state at loading,
// or every press is refused with "Loading speech model…".
TEST_F(DictationEngineTest, SwitchingAwayAndBackBeforeTheLoadEndsLeavesTheEngineReady) {
  desktop.bundleWhisper("ggml-tiny.en.bin");
  desktop.bundleWhisper("ggml-base.en.bin");
  useWhisper("ggml-tiny.en.bin", false);
  desktop.startAndSettle();

  useWhisper("ggml-base.en.bin");
  // The base load is queued, then tiny, the engine already in use, is chosen again.
  desktop.loop.runPending();
  EXPECT_EQ(desktop.lastStatus(), AppStatus::loadingModel());
  useWhisper("ggml-tiny.en.bin");
  desktop.settle();  // the base load ends, superseded

  EXPECT_EQ(desktop.controller->restingStatus(), AppStatus::idle());
  EXPECT_EQ(desktop.lastStatus(), AppStatus::idle());
  // Only tiny's first install counts; the superseded base load neither installs an engine nor
  // leaves the status at loading.
  EXPECT_EQ(desktop.engineChanges.size(), 1u);
  desktop.press();
  EXPECT_EQ(desktop.lastStatus(), AppStatus::listening());
}

TEST_F(DictationEngineTest, AnUnrelatedSettingKeepsTheEngine) {
  desktop.bundleWhisper("ggml-base.en.bin");
  desktop.startAndSettle();
  const auto reported = desktop.statuses.size();
  // The sounds preference does not touch the engine: no new request, no engine change and no
  // status.
  desktop.setPreferences([](dorvik::Preferences& p) { p.sounds = false; });
  desktop.controller->preferencesChanged();
  desktop.settle();
  EXPECT_EQ(desktop.fakeEngines.requests().size(), 1u);
  EXPECT_EQ(desktop.engineChanges.size(), 1u);
  EXPECT_EQ(desktop.statuses.size(), reported);
}

TEST_F(DictationEngineTest, ThePlatformEngineIsReadyAtOnceWithoutALoadingStep) {
  // The recognizer reports two installed and three supported locales, and the store keeps both
  // lists as given.
  desktop.recognizer->setInstalledLocales({"en_US", "de_DE"});
  desktop.recognizer->setSupportedLocales({"en_US", "de_DE", "fr_FR"});
  desktop.setPreferences([](dorvik::Preferences& p) { p.engine = dorvik::EnginePreference::apple; });
  desktop.controller->start();
  desktop.loop.runPending();
  // No work is queued and both statuses arrive in one loop pass. The choice is the platform engine
  // for en_US, with the locale itself as its language.
  EXPECT_EQ(desktop.work.pending(), 0u);
  EXPECT_EQ(desktop.statuses, (std::vector<AppStatus>{AppStatus::loadingModel(), AppStatus::idle()}));
  EXPECT_EQ(desktop.engineChanges, (std::vector<EngineChange>{{EngineChoice::apple("en_US"), "en_US"}}));
  EXPECT_EQ(desktop.store->appleInstalledLocales(), (std::vector<std::string>{"en_US", "de_DE"}));
  EXPECT_EQ(desktop.store->appleSupportedLocales(), (std::vector<std::string>{"en_US", "de_DE", "fr_FR"}));
}

struct MissingEngineCase {
  std::string name;
  // failingLoad bundles a model but makes the fake factory fail; otherwise nothing is installed.
  bool failingLoad;  // a model is there, but its engine cannot be made
};

class MissingEngineTest : public ::testing::TestWithParam<MissingEngineCase> {};

TEST_P(MissingEngineTest, NoUsableEngineIsReportedAsAMissingModel) {
  DictationDesktop desktop;
  if (GetParam().failingLoad) {
    desktop.bundleWhisper("ggml-base.en.bin");
    desktop.fakeEngines.setFailing(true);
  }
  desktop.startAndSettle();
  EXPECT_EQ(desktop.lastStatus(), AppStatus::failed(FailureReason::modelMissing()));
  EXPECT_EQ(desktop.engineChanges, (std::vector<EngineChange>{{}}));
  // A press with no engine reports the same failure and plays no sound.
  desktop.press();
  EXPECT_EQ(desktop.lastStatus(), AppStatus::failed(FailureReason::modelMissing()));
  EXPECT_TRUE(desktop.sounds.played().empty());
}

INSTANTIATE_TEST_SUITE_P(Engines, MissingEngineTest,
                         ::testing::Values(MissingEngineCase{"nothingInstalled", false}, MissingEngineCase{"engineFails", true}),
                         [](const auto& info) { return info.param.name; });

class ParakeetTest : public ::testing::Test {
 protected:
  // Installs the Parakeet model into the store and makes it the preferred engine.
  void choose(DictationDesktop& desktop) {
    desktop.install(ModelCatalog::parakeetV2());
    desktop.setPreferences([](dorvik::Preferences& p) { p.engine = dorvik::EnginePreference::parakeet; });
  }
};

TEST_F(ParakeetTest, AnInstalledParakeetModelIsCheckedAndLoadedAwayFromTheMainLoop) {
  DictationDesktop desktop;
  choose(desktop);
  desktop.startAndSettle();
  // Each of the model's files is hashed once, so the count equals its file count.
  EXPECT_EQ(desktop.hashes(), static_cast<int>(ModelCatalog::parakeetV2().files.size()));
  ASSERT_EQ(desktop.fakeEngines.requests().size(), 1u);
  EXPECT_EQ(desktop.fakeEngines.requests()[0].kind, "parakeet");
  EXPECT_EQ(desktop.fakeEngines.requests()[0].language, "en");
  EXPECT_EQ(desktop.engineChanges, (std::vector<EngineChange>{{EngineChoice::parakeet("parakeet-tdt-0.6b-v2"), "en"}}));
}

// The store's files are sparse placeholders here, which the real engine cannot load.
TEST_F(ParakeetTest, AParakeetModelTheEngineCannotLoadIsReportedMissing) {
  // Using the real factory instead of the fakes lets the load fail for real, and the failure
  // surfaces as a missing model.
  dorvik::StandardEngineFactory engines;
  DictationDesktop desktop(&engines);
  choose(desktop);
  desktop.startAndSettle();
  EXPECT_EQ(desktop.lastStatus(), AppStatus::failed(FailureReason::modelMissing()));
  EXPECT_EQ(desktop.engineChanges, (std::vector<EngineChange>{{}}));
}

TEST_F(ParakeetTest, AModelRemovedWhileItsCheckWaitsIsMissing) {
  DictationDesktop desktop;
  choose(desktop);
  desktop.controller->start();
  desktop.loop.runPending();
  ASSERT_EQ(desktop.work.pending(), 1u);
  // The folder is removed while the check waits in the work queue; the check then finds nothing,
  // and no engine is asked for.
  std::filesystem::remove_all(desktop.folder.path() / "Models" / ModelCatalog::parakeetV2().folder);
  desktop.settle();
  EXPECT_EQ(desktop.lastStatus(), AppStatus::failed(FailureReason::modelMissing()));
  EXPECT_TRUE(desktop.fakeEngines.requests().empty());
}

// What the catalogue's Parakeet downloads are: bundles that no backend of this build runs.
const std::string builtElsewhere =
    "No backend here runs the Parakeet bundle Decoder.mlmodelc: it was built for another neural runtime";

TEST(ParakeetResolutionTest, AParakeetModelThisBuildCannotRunIsPassedOverAndSaysWhyWhenNothingElseDictates) {
  // Each row gets a fresh desktop. The Parakeet model is absent, installed so it runs, or
  // installed as a bundle no backend here runs; the row also sets whether Whisper is bundled, the
  // preferred engine, and the expected choice and status. A Parakeet model that cannot run is
  // passed over for Whisper whatever the preference, and fails with builtElsewhere's reason only
  // when nothing else can dictate.
  enum class Parakeet { none, runs, builtElsewhere };
  const struct {
    const char* name;
    Parakeet parakeet;
    dorvik::EnginePreference preference;
    bool whisperShipped;
    std::optional<EngineChoice> engine;
    AppStatus status;
  } cases[] = {
      {"runs, preferred", Parakeet::runs, dorvik::EnginePreference::parakeet, false,
       EngineChoice::parakeet("parakeet-tdt-0.6b-v2"), AppStatus::idle()},
      {"runs, Whisper preferred", Parakeet::runs, dorvik::EnginePreference::whisper, true,
       EngineChoice::whisper("ggml-base.en.bin"), AppStatus::idle()},
      {"built elsewhere, preferred", Parakeet::builtElsewhere, dorvik::EnginePreference::parakeet, true,
       EngineChoice::whisper("ggml-base.en.bin"), AppStatus::idle()},
      {"built elsewhere, platform preferred", Parakeet::builtElsewhere, dorvik::EnginePreference::apple, true,
       EngineChoice::whisper("ggml-base.en.bin"), AppStatus::idle()},
      {"built elsewhere, nothing else", Parakeet::builtElsewhere, dorvik::EnginePreference::parakeet, false,
       std::nullopt, AppStatus::failed(FailureReason::modelCannotRun(builtElsewhere))},
      {"none, nothing else", Parakeet::none, dorvik::EnginePreference::parakeet, false, std::nullopt,
       AppStatus::failed(FailureReason::modelMissing())},
  };
  for (const auto& c : cases) {
    // Labels every failure in this iteration with the row's name.
    SCOPED_TRACE(c.name);
    DictationDesktop desktop;
    if (c.parakeet == Parakeet::runs) desktop.install(ModelCatalog::parakeetV2());
    if (c.parakeet == Parakeet::builtElsewhere) desktop.installBuiltElsewhere(ModelCatalog::parakeetV2());
    if (c.whisperShipped) desktop.bundleWhisper("ggml-base.en.bin");
    desktop.setPreferences([&](dorvik::Preferences& p) { p.engine = c.preference; });
    desktop.startAndSettle();
    // The last engine change carries the final choice, an empty optional when nothing dictates.
    ASSERT_FALSE(desktop.engineChanges.empty());
    EXPECT_EQ(desktop.engineChanges.back().choice, c.engine);
    EXPECT_EQ(desktop.lastStatus(), c.status);
    // A model the build cannot run is never handed to the engine.
    const auto requests = desktop.fakeEngines.requests();
    const bool parakeetAsked = std::any_of(requests.begin(), requests.end(),
                                           [](const auto& request) { return request.kind == "parakeet"; });
    // Parakeet must be requested exactly when it is the chosen engine.
    EXPECT_EQ(parakeetAsked, c.engine && c.engine->kind() == dorvik::EngineKind::parakeet);
  }
}

// A model that passed the check when the engine was chosen but lost a bundle's manifest before
// it loaded: the engine's own load refuses it, and the status says which bundle.
TEST_F(ParakeetTest, ALoadRefusedForABundleNoBackendRunsShowsWhyInTheStatus) {
  dorvik::StandardEngineFactory engines;
  DictationDesktop desktop(&engines);
  choose(desktop);
  desktop.controller->start();
  desktop.loop.runPending();
  ASSERT_EQ(desktop.work.pending(), 1u);
  std::filesystem::remove(desktop.folder.path() / "Models" / ModelCatalog::parakeetV2().folder / "Decoder.mlmodelc" /
                          "manifest.json");
  desktop.settle();
  // The status carries the same reason text as a bundle found unrunnable while the engine is
  // chosen.
  EXPECT_EQ(desktop.lastStatus(), AppStatus::failed(FailureReason::modelCannotRun(builtElsewhere)));
  EXPECT_EQ(desktop.engineChanges, (std::vector<EngineChange>{{}}));
}

TEST_F(DictationEngineTest, AReloadDuringARecordingLeavesListeningOnScreen) {
  desktop.bundleWhisper("ggml-base.en.bin");
  desktop.bundleWhisper("ggml-tiny.en.bin");
  desktop.startAndSettle();
  desktop.press();
  desktop.speak(1.0);
  const auto mark = desktop.statuses.size();
  // The recording is under way when the switch to tiny arrives and its load fails; no status is
  // posted while listening, so the screen keeps Listening.
  desktop.fakeEngines.setFailing(true);  // the new model cannot load
  useWhisper("ggml-tiny.en.bin");
  desktop.settle();
  EXPECT_EQ(desktop.statuses.size(), mark);
  EXPECT_EQ(desktop.lastStatus(), AppStatus::listening());

  // The engine went away meanwhile: the stop shows what is wrong now.
  desktop.advance(1s);
  // Releasing stops with no engine: the status becomes the missing model, and the first engine
  // made was never called to transcribe.
  desktop.release();
  desktop.settle();
  EXPECT_EQ(desktop.lastStatus(), AppStatus::failed(FailureReason::modelMissing()));
  EXPECT_EQ(desktop.fakeEngines.engines().front()->calls(), 0);
}

}  // namespace
