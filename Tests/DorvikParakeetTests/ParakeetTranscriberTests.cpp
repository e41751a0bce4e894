/*
 * Checks ParakeetTranscriber, which loads a Parakeet speech model from a folder on disk and
 * transcribes recordings with it. Each test writes a model set of test doubles into a temporary
 * store with install(). A joint script there decides which token the model emits on each frame,
 * and a shared probe records what the front end received on every pass. Loading leaves the model
 * hub in offline mode, on success and on an unknown id alike, so a missing or unusable model fails
 * without the network. The fixture turns offline mode off for each test and puts the previous
 * setting back afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "DorvikParakeet/ParakeetError.hpp"
#include "DorvikParakeet/ParakeetTranscriber.hpp"
#include "Platform/NeuralRuntime/ModelManifest.hpp"
#include "Quenvox/ASR/Parakeet/AsrModels.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"
#include "Quenvox/Shared/Download/DownloadError.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "Support/Parakeet/ParakeetModelDoubles.hpp"
#include "Support/ScopedSetting.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace dorvik {
namespace {

namespace fs = std::filesystem;
using quenvox::AsrModelVersion;
using quenvox::Language;
using testsupport::expectError;

// Alternates -0.1 at even indices and 0.1 at odd ones. The recording is never zero, so padding
// silence can be told apart from it sample by sample.
std::vector<float> tone(std::size_t count) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) samples[i] = i % 2 ? 0.1f : -0.1f;
  return samples;
}

class ParakeetTranscriberTest : public ::testing::Test {
 protected:
  // The model's folder in the application's store, named as the catalogue names it.
  fs::path install(AsrModelVersion version, testsupport::JointScript script = nullptr) {
    // The folder name comes from cacheFolderName, the name the loader expects for that version.
    const fs::path folder = store.path() / quenvox::cacheFolderName(version);
    // The encoder is written in int8 precision; the script and the probe are handed to the model
    // doubles, so each test can steer and observe them.
    testsupport::writeParakeetModelSet(folder, version, quenvox::ParakeetEncoderPrecision::int8, std::move(script),
                                       probe);
    return folder;
  }

  // Holds the getter, the setter and the value for the test: offline mode is false while the
  // fixture lives, and the earlier value is put back when it ends.
  testsupport::ScopedSetting<bool (*)(), void (*)(bool), bool> online{quenvox::ModelHub::offlineMode,
                                                                      quenvox::ModelHub::setOfflineMode, false};
  testsupport::TemporaryDirectory store;
  testsupport::ScopedLogCapture log;
  std::shared_ptr<testsupport::FrontEndProbe> probe = std::make_shared<testsupport::FrontEndProbe>();
};

TEST_F(ParakeetTranscriberTest, LoadsV2AndV3WithTheLanguageOnlyV3CanUse) {
  const auto v2 = install(AsrModelVersion::v2);
  const auto v3 = install(AsrModelVersion::v3);
  struct Case {
    const char* id;
    const fs::path& folder;
    std::optional<std::string> code;
    AsrModelVersion version;
    std::optional<Language> language;
  };
  // v3 turns a known code into its language and drops an unknown or absent code. v2 takes no
  // language, even for de.
  const Case cases[] = {
      {"parakeet-tdt-0.6b-v3", v3, "de", AsrModelVersion::v3, Language::german},
      {"parakeet-tdt-0.6b-v3", v3, "xx", AsrModelVersion::v3, std::nullopt},
      {"parakeet-tdt-0.6b-v3", v3, std::nullopt, AsrModelVersion::v3, std::nullopt},
      {"parakeet-tdt-0.6b-v2", v2, "de", AsrModelVersion::v2, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto engine = ParakeetTranscriber::load(c.id, c.folder, c.code);
    EXPECT_EQ(engine->version(), c.version) << c.id;
    EXPECT_EQ(engine->language(), c.language) << c.id << " " << c.code.value_or("(none)");
  }
  // Successful loads leave the hub offline as well.
  EXPECT_TRUE(quenvox::ModelHub::offlineMode());
}

TEST_F(ParakeetTranscriberTest, AnyOtherModelIsUnknownAndTheHubStaysOffline) {
  const auto folder = install(AsrModelVersion::v2);
  // Ids match exactly: the same id in upper case, an unknown version and the empty id are all
  // unknown.
  for (const std::string id : {"PARAKEET-TDT-0.6B-V2", "parakeet-tdt-0.6b-v4", ""}) {
    // Reset before each load, so the check after it shows that this failed load switched the hub
    // offline.
    quenvox::ModelHub::setOfflineMode(false);
    const auto error = expectError<ParakeetError>([&] { ParakeetTranscriber::load(id, folder, "en"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ParakeetError::Kind::unknownModel);
    EXPECT_EQ(*error, ParakeetError::unknownModel(id));
    EXPECT_TRUE(quenvox::ModelHub::offlineMode());
  }
}

TEST_F(ParakeetTranscriberTest, MissingModelFilesFailTheLoadWithoutTheNetwork) {
  const fs::path folder = store.path() / quenvox::cacheFolderName(AsrModelVersion::v3);
  // The folder exists but is empty: the load fails with modelMissing instead of downloading, and
  // the log line names the folder.
  fs::create_directories(folder);
  const auto error = expectError<quenvox::DownloadError>(
      [&] { ParakeetTranscriber::load("parakeet-tdt-0.6b-v3", folder, std::nullopt); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), quenvox::DownloadError::Kind::modelMissing);
  EXPECT_TRUE(log->logged("Offline mode: required models missing at " + folder.string()));
}

TEST_F(ParakeetTranscriberTest, BundlesNoBackendHereRunsFailTheLoadNamingTheBundleAndStayOnDisk) {
  const struct {
    const char* name;
    std::function<void(const fs::path&)> spoil;
    std::string message;
  } cases[] = {
      // As the catalogue's downloads come: bundles built for another runtime, without a manifest.
      {"no manifests",
       [](const fs::path& folder) {
         // Strips manifest.json from every bundle folder in the model set.
         for (const auto& bundle : fs::directory_iterator(folder)) {
           if (bundle.is_directory()) fs::remove(bundle.path() / "manifest.json");
         }
       },
       "No backend here runs the Parakeet bundle Decoder.mlmodelc: it was built for another neural runtime"},
      {"a backend of another build",
       [](const fs::path& folder) {
         // The first bundle keeps its manifest, but the manifest now names a backend that is not
         // in this build.
         auto manifest = platform::ModelManifest::read(folder / "Preprocessor.mlmodelc");
         manifest.backend = "graph.elsewhere";
         manifest.write(folder / "Preprocessor.mlmodelc");
       },
       "No backend here runs the Parakeet bundle Preprocessor.mlmodelc: the backend its manifest names is not part "
       "of this build"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case installs the model set afresh into the same folder, and problem() finds nothing
    // wrong before it is spoiled.
    const auto folder = install(AsrModelVersion::v3);
    EXPECT_EQ(ParakeetTranscriber::problem("parakeet-tdt-0.6b-v3", folder), std::nullopt);
    c.spoil(folder);
    // Counts every entry below the folder, recursively, so deleting any file or folder would show.
    const auto fileCount = [&] {
      return std::distance(fs::recursive_directory_iterator(folder), fs::recursive_directory_iterator());
    };
    const auto files = fileCount();
    const auto error =
        expectError<ParakeetError>([&] { ParakeetTranscriber::load("parakeet-tdt-0.6b-v3", folder, "en"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ParakeetError::Kind::unsupportedBundle);
    EXPECT_EQ(error->localizedDescription(), c.message);
    // problem() reports the same error as a load, without loading.
    EXPECT_EQ(ParakeetTranscriber::problem("parakeet-tdt-0.6b-v3", folder), error);
    EXPECT_EQ(fileCount(), files);  // nothing of the user's model is deleted
  }
}

TEST_F(ParakeetTranscriberTest, ShortRecordingsArePaddedWithSilenceAtTheEndToOneSecond) {
  const auto engine = ParakeetTranscriber::load("parakeet-tdt-0.6b-v3", install(AsrModelVersion::v3), "en");
  // Half a second, exactly one second and just over one second, in samples.
  for (const std::size_t count : {std::size_t{8000}, std::size_t{16000}, std::size_t{17000}}) {
    const auto recording = tone(count);
    engine->transcribe(recording, {});
    const auto pass = probe->last();
    // What the model hears is the recording, or one second (16000 samples) when the recording is
    // shorter.
    const std::size_t heard = std::max<std::size_t>(count, 16000);
    // The window holds the recording from its first sample, then silence.
    EXPECT_TRUE(std::equal(recording.begin(), recording.end(), pass.audio.begin())) << count;
    EXPECT_TRUE(std::all_of(pass.audio.begin() + static_cast<std::ptrdiff_t>(count), pass.audio.end(),
                            [](float sample) { return sample == 0; }))
        << count;
    // The valid length is what was heard, rounded up to whole 80 ms frames.
    EXPECT_EQ(pass.audioLength, static_cast<std::int64_t>((heard + 1279) / 1280 * 1280)) << count;
  }
  // 0.2 s on its own would be refused as too short.
  EXPECT_NO_THROW(engine->transcribe(tone(3200), {}));
}

TEST_F(ParakeetTranscriberTest, EachRecordingStartsFromAFreshDecoderStateAndIgnoresHints) {
  // The joint answers by the last token fed to the decoder: a state carried over from the
  // previous recording would change the first word.
  const auto engine =
      ParakeetTranscriber::load("parakeet-tdt-0.6b-v2",
                                install(AsrModelVersion::v2,
                                        [](std::int64_t frame, std::int64_t lastToken) {
                                          // Frame 1 emits 5 only when the last token fed is 1024,
                                          // and 6 otherwise.
                                          if (frame == 1)
                                            return testsupport::JointDecision{.token = lastToken == 1024 ? 5 : 6};
                                          // Frame 3 emits 7 once; while the last token is 7 it
                                          // falls through to 1024.
                                          if (frame == 3 && lastToken != 7)
                                            return testsupport::JointDecision{.token = 7};
                                          return testsupport::JointDecision{.token = 1024};
                                        }),
                                std::nullopt);
  const auto recording = tone(24000);
  // A fresh state gives 5 at frame 1 and 7 at frame 3.
  EXPECT_EQ(engine->transcribe(recording, {}), "t5 t7");
  // The hint words change nothing: the same audio gives the same text.
  EXPECT_EQ(engine->transcribe(recording, {"Quenvox", "Dorvik"}), "t5 t7");
}

TEST_F(ParakeetTranscriberTest, TheManagersErrorsPassThroughUnchanged) {
  const auto engine = ParakeetTranscriber::load(
      "parakeet-tdt-0.6b-v3", install(AsrModelVersion::v3, [](std::int64_t, std::int64_t) -> testsupport::JointDecision {
        // Every joint call fails, so a transcription fails at its first decoding step.
        throw quenvox::ASRError::processingFailed("the joint failed");
      }),
      "fr");
  // A recording longer than one model window goes the chunked road, with the same errors.
  for (const std::size_t samples : {24000u, 480000u}) {
    const auto error = expectError<quenvox::ASRError>([&] { engine->transcribe(tone(samples), {}); });
    ASSERT_TRUE(error) << samples;
    // The error keeps the message it was thrown with, without being wrapped in another error type.
    EXPECT_EQ(error->message(), "the joint failed") << samples;
  }
}

}  // namespace
}  // namespace dorvik
