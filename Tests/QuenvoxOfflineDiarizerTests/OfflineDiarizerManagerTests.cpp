/*
 * Runs the offline diarizer manager end to end against model doubles written into a temporary
 * folder, and checks the speakers found, progress reports, timings, embedding export, error kinds
 * and model preparation. The fixture writes the doubles, builds a manager from a config and
 * initializes it with those models before each use. Scripted voice audio goes in, and reference
 * segments built from the same script let DiarizationDER score the output. Several tests split the
 * run into prepare, which yields timed embeddings, and cluster, so the embeddings can be edited in
 * between. Others pass a loader lambda to drive prepareModels through prewarm failures, a cache
 * purge and a retry.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "OfflineModelDoubles.hpp"
#include "Quenvox/Diarizer/DiarizationDER.hpp"
#include "Quenvox/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "Quenvox/Diarizer/Offline/Core/OfflineDiarizerManager.hpp"
#include "Quenvox/Shared/ArrayAudioSampleSource.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "Support/ScopedSetting.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/WavFile.hpp"

namespace quenvox {
namespace {

using offlinetest::scriptedVoices;
using testsupport::expectError;

// Loads the doubles of a folder as the offline model set.
OfflineDiarizerModels managerTestModels(const std::filesystem::path& folder) {
  // Each model is loaded from its compiled double by name; psi is 128 ones, and the compile time
  // of 0.5 s reappears as modelCompilationSeconds and in the "0.50s" log line.
  const auto load = [&](const char* name) { return platform::MLModel::load(folder / name); };
  return {.segmentationModel = load("Segmentation.mlmodelc"),
          .fbankModel = load("FBank.mlmodelc"),
          .embeddingModel = load("Embedding.mlmodelc"),
          .pldaRhoModel = load("PldaRho.mlmodelc"),
          .pldaPsi = std::vector<double>(128, 1.0),
          .compilationDuration = 0.5};
}

class OfflineDiarizerManagerTest : public ::testing::Test {
 protected:
  // Writes the doubles before initializing so the models exist to load; options select failing
  // doubles, and counters_ is handed to each set of doubles written.
  OfflineDiarizerManager manager(OfflineDiarizerConfig config = OfflineDiarizerConfig::defaultConfig(),
                                 const offlinetest::DoubleOptions& options = {}) {
    offlinetest::writeOfflineDoubles(folder_.path(), counters_, options);
    OfflineDiarizerManager result(std::move(config));
    result.initialize(managerTestModels(folder_.path()));
    return result;
  }
  // Voice 1, 2, 3 for 12 s each, then voice 1 again for 10 s.
  static std::vector<std::pair<int, double>> threeVoices() { return {{1, 12}, {2, 12}, {3, 12}, {1, 10}}; }
  // Lays the script's turns end to end as reference segments, naming voice k "voicek" and leaving
  // a gap for any voice of 0 or less.
  static std::vector<DERSpeakerSegment> referenceOf(const std::vector<std::pair<int, double>>& script) {
    std::vector<DERSpeakerSegment> reference;
    double time = 0;
    for (const auto& [voice, seconds] : script) {
      if (voice > 0) reference.push_back({"voice" + std::to_string(voice), time, time + seconds});
      time += seconds;
    }
    return reference;
  }
  // Copies the diarized segments into the same shape so DER can compare them with the reference.
  static std::vector<DERSpeakerSegment> hypothesisOf(const DiarizationResult& result) {
    std::vector<DERSpeakerSegment> hypothesis;
    for (const auto& s : result.segments) hypothesis.push_back({s.speakerId(), s.startTimeSeconds(), s.endTimeSeconds()});
    return hypothesis;
  }
  testsupport::TemporaryDirectory folder_;
  std::shared_ptr<offlinetest::DoubleCounters> counters_ = std::make_shared<offlinetest::DoubleCounters>();
};

TEST_F(OfflineDiarizerManagerTest, ThreeVoicesBecomeThreeSpeakersWithoutError) {
  auto diarizer = manager();
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  const auto result = diarizer.process(scriptedVoices(threeVoices()), [&](std::int64_t done, std::int64_t expected) {
    progress.emplace_back(done, expected);
  });
  std::set<std::string> speakers;
  for (const auto& segment : result.segments) speakers.insert(segment.speakerId());
  // Three voices must give exactly S1 to S3, with S1 on the first segment and the DER mapping
  // sending S2 to voice2.
  EXPECT_EQ(speakers, (std::set<std::string>{"S1", "S2", "S3"}));
  EXPECT_EQ(result.segments.front().speakerId(), "S1");
  const auto der = DiarizationDER::compute(referenceOf(threeVoices()), hypothesisOf(result), 0.01, 0.0);
  // A near-zero DER means every second went to the right voice, including voice 1's return in the
  // last 10 s, which keeps its first speaker.
  EXPECT_LT(der.der, 1e-9);
  EXPECT_EQ(der.mapping.at("S2"), "voice2");
  ASSERT_TRUE(result.speakerDatabase);
  EXPECT_EQ(result.speakerDatabase->size(), 3u);
  // chunkEmbeddings stays empty unless exposeChunkEmbeddings is set.
  EXPECT_FALSE(result.chunkEmbeddings);
  // 46 s of audio with the 2 s step gives 23 windows, and progress is reported once per window as
  // (done, total).
  ASSERT_EQ(progress.size(), 23u);
  EXPECT_EQ(progress.front(), (std::pair<std::int64_t, std::int64_t>{1, 23}));
  EXPECT_EQ(progress.back(), (std::pair<std::int64_t, std::int64_t>{23, 23}));
  ASSERT_TRUE(result.timings);
  const auto& t = *result.timings;
  EXPECT_EQ(t.modelCompilationSeconds(), 0.5);
  EXPECT_GE(t.postProcessingSeconds(), 0);
  // Total time must equal the sum of the six phases, so any phase that is timed has to be counted
  // in the total as well.
  EXPECT_DOUBLE_EQ(t.totalProcessingSeconds(), t.audioLoadingSeconds() + t.modelCompilationSeconds() +
                                                   t.segmentationSeconds() + t.embeddingExtractionSeconds() +
                                                   t.speakerClusteringSeconds() + t.postProcessingSeconds());
}

TEST_F(OfflineDiarizerManagerTest, AnExactSpeakerCountTakesTheKMeansPath) {
  testsupport::ScopedLogCapture log;
  // An exact count sets both bounds to 2, so the three clusters found fall outside them; the log
  // records this before re-clustering to two speakers.
  auto diarizer = manager(OfflineDiarizerConfig::defaultConfig().withSpeakersExactly(2));
  const auto result = diarizer.process(scriptedVoices(threeVoices()));
  std::set<std::string> speakers;
  for (const auto& segment : result.segments) speakers.insert(segment.speakerId());
  EXPECT_EQ(speakers.size(), 2u);
  EXPECT_TRUE(log->logged("Speaker count 3 outside bounds [2, 2]; re-clustering to 2"));
}

TEST_F(OfflineDiarizerManagerTest, ExportAndChunkEmbeddingsFollowTheAssignments) {
  auto config = OfflineDiarizerConfig::defaultConfig();
  config.exposeChunkEmbeddings = true;
  config.export_.embeddingsPath = (folder_.path() / "export.json").string();
  auto diarizer = manager(config);
  // prepare and cluster run separately so the timed embeddings can be matched against both the
  // export and the chunk embeddings.
  const auto prepared = diarizer.prepare(scriptedVoices(threeVoices()));
  const auto result = diarizer.cluster(prepared);
  ASSERT_TRUE(result.chunkEmbeddings);
  ASSERT_EQ(result.chunkEmbeddings->size(), prepared.timedEmbeddings.size());
  std::ifstream file(folder_.path() / "export.json");
  std::stringstream text;
  text << file.rdbuf();
  const auto exported = nlohmann::json::parse(text.str());
  ASSERT_EQ(exported.size(), prepared.timedEmbeddings.size());
  for (std::size_t i = 0; i < exported.size(); ++i) {
    const auto& chunk = (*result.chunkEmbeddings)[i];
    // Exported clusters count from 0 while speaker ids count from 1, so cluster 0 is S1.
    EXPECT_EQ(chunk.speakerId, "S" + std::to_string(exported[i]["cluster"].get<int>() + 1)) << i;
    EXPECT_EQ(exported[i]["chunkIndex"], prepared.timedEmbeddings[i].chunkIndex);
    EXPECT_EQ(exported[i]["rho128"].size(), 128u);
    // Voice k sits in values 8k..8k+7: each voice keeps one speaker.
    const int voice = prepared.timedEmbeddings[i].embedding256[8] > 0 ? 1 : prepared.timedEmbeddings[i].embedding256[16] > 0 ? 2 : 3;
    EXPECT_EQ(chunk.speakerId, "S" + std::to_string(voice)) << i;
  }
  // nlohmann::json's default object keeps keys sorted, so the first key is the smallest name,
  // which must be chunkIndex.
  EXPECT_EQ(exported[0].begin().key(), "chunkIndex");

  // A path inside a folder that does not exist makes cluster fail with exportFailed on the same
  // prepared input that clustered above.
  config.export_.embeddingsPath = (folder_.path() / "missing" / "export.json").string();
  auto failing = manager(config);
  const auto error = expectError<OfflineDiarizationError>([&] { failing.cluster(prepared); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), OfflineDiarizationError::Kind::exportFailed);
}

TEST_F(OfflineDiarizerManagerTest, EmptyRecordsAndNonFiniteEmbeddingsFindNoSpeech) {
  auto diarizer = manager();
  int calls = 0;
  // Empty audio fails at once as noSpeechDetected, before any progress is reported.
  const auto empty = expectError<OfflineDiarizationError>(
      [&] { diarizer.prepare(std::vector<float>{}, [&](std::int64_t, std::int64_t) { ++calls; }); });
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->kind(), OfflineDiarizationError::Kind::noSpeechDetected);
  EXPECT_EQ(calls, 0);

  PreparedDiarization prepared = diarizer.prepare(scriptedVoices({{1, 12}}));
  ASSERT_FALSE(prepared.timedEmbeddings.empty());
  // A NaN in every embedding leaves none usable, which cluster reports as no speech rather than as
  // a processing failure.
  for (auto& embedding : prepared.timedEmbeddings) embedding.embedding256[0] = std::numeric_limits<float>::quiet_NaN();
  const auto nan = expectError<OfflineDiarizationError>([&] { diarizer.cluster(prepared); });
  ASSERT_TRUE(nan);
  EXPECT_EQ(nan->kind(), OfflineDiarizationError::Kind::noSpeechDetected);
  // With no embeddings at all cluster still throws; the kind is not checked here.
  prepared.timedEmbeddings.clear();
  EXPECT_TRUE(expectError<OfflineDiarizationError>([&] { diarizer.cluster(prepared); }));
}

TEST_F(OfflineDiarizerManagerTest, AnEmbeddingLeftWithoutAClusterGetsNoSpeakerId) {
  auto config = OfflineDiarizerConfig::defaultConfig();
  config.exposeChunkEmbeddings = true;
  config.export_.embeddingsPath = (folder_.path() / "export.json").string();
  auto diarizer = manager(config);
  PreparedDiarization prepared = diarizer.prepare(scriptedVoices({{1, 6}, {2, 6}}));
  // A third local speaker of window 0 with voice 1's embedding: two clusters, three speakers.
  auto extra = prepared.timedEmbeddings.front();
  ASSERT_EQ(extra.chunkIndex, 0);
  // Window 0 has no local speaker 2 of its own, so this copy is left with no cluster when
  // clustering ends.
  extra.speakerIndex = 2;
  prepared.timedEmbeddings.push_back(extra);
  const auto result = diarizer.cluster(prepared);
  ASSERT_TRUE(result.chunkEmbeddings);
  std::size_t unnamed = 0;
  for (const auto& chunk : *result.chunkEmbeddings) {
    // An unassigned embedding gets an empty id, not a name built from the -1 cluster index.
    EXPECT_NE(chunk.speakerId, "S-1");
    unnamed += chunk.speakerId.empty() ? 1 : 0;
  }
  EXPECT_EQ(unnamed, 1u);
  std::ifstream file(folder_.path() / "export.json");
  std::stringstream text;
  text << file.rdbuf();
  std::size_t minusOne = 0;
  // The export keeps -1 as the cluster of that one unassigned embedding.
  for (const auto& entry : nlohmann::json::parse(text.str())) minusOne += entry["cluster"] == -1 ? 1 : 0;
  EXPECT_EQ(minusOne, 1u);
}

TEST_F(OfflineDiarizerManagerTest, AFailingWorkerEndsThePreparationWithItsError) {
  // The embedding double throws with this text, and prepare must end by throwing an error whose
  // message carries it.
  auto diarizer = manager(OfflineDiarizerConfig::defaultConfig(), {.embeddingFailure = "embedding refused"});
  EXPECT_THROW(diarizer.prepare(scriptedVoices(threeVoices())), std::exception);
  try {
    diarizer.prepare(scriptedVoices(threeVoices()));
  } catch (const std::exception& error) {
    EXPECT_NE(std::string(error.what()).find("embedding refused"), std::string::npos) << error.what();
  }
  // A token cancelled before prepare starts makes it throw platform::Error.
  platform::CancellationSource source;
  source.cancel();
  auto healthy = manager();
  EXPECT_THROW(healthy.prepare(scriptedVoices(threeVoices()), {}, source.token()), platform::Error);
}

TEST_F(OfflineDiarizerManagerTest, FileInputRemovesItsTemporaryAudioAlsoOnFailure) {
  const testsupport::TemporaryDirectory temporary;
  // TMPDIR points at an empty folder, so any temporary audio written for the file input lands
  // there and its removal can be checked.
  const testsupport::ScopedEnvironment temporaryFolder("TMPDIR", temporary.path().string());
  const auto wav = folder_.path() / "voices.wav";
  // A mono 16000 Hz WAV of two 6 s voices.
  std::ofstream(wav, std::ios::binary) << testsupport::wavFile(scriptedVoices({{1, 6}, {2, 6}}), 1, 16000);
  auto config = OfflineDiarizerConfig::defaultConfig();
  auto diarizer = manager(config);
  const auto result = diarizer.process(wav);
  EXPECT_FALSE(result.segments.empty());
  EXPECT_TRUE(std::filesystem::is_empty(temporary.path()));
  config.export_.embeddingsPath = (folder_.path() / "missing" / "x.json").string();
  auto failing = manager(config);
  // Clustering fails on the missing export folder after the file was read, and the temporary
  // folder must still end up empty.
  EXPECT_THROW(failing.process(wav), OfflineDiarizationError);
  EXPECT_TRUE(std::filesystem::is_empty(temporary.path()));
}

TEST_F(OfflineDiarizerManagerTest, ProgressCountsWindowsAndPrewarmFailuresOnlyLog) {
  // The segmentation double fails its warm-up, but prepareModels must still succeed, log the skip
  // and prewarm the embedding stack.
  offlinetest::writeOfflineDoubles(folder_.path(), counters_, {.segmentationWarmupFails = true});
  OfflineDiarizerManager diarizer(OfflineDiarizerConfig::defaultConfig(),
                                  [&](const std::filesystem::path&, const std::optional<platform::MLModelConfiguration>&) {
                                    return managerTestModels(folder_.path());
                                  });
  testsupport::ScopedLogCapture log;
  const testsupport::TemporaryDirectory root;
  diarizer.prepareModels(root.path());
  EXPECT_TRUE(diarizer.models());
  EXPECT_TRUE(log->logged("Segmentation prewarm skipped: "));
  EXPECT_TRUE(log->logged("Embedding stack prewarmed in "));
  struct Case {
    double seconds;
    std::int64_t expected;
  };
  // Expected counts are the duration over the 2 s step, rounded up: 25 s gives 13, and 1.5 s,
  // shorter than one window, still gives 1.
  for (const auto& row : std::vector<Case>{{25, 13}, {1.5, 1}}) {
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    diarizer.prepare(scriptedVoices({{1, row.seconds}}), [&](std::int64_t done, std::int64_t expected) {
      progress.emplace_back(done, expected);
    });
    ASSERT_EQ(progress.size(), static_cast<std::size_t>(row.expected)) << row.seconds;
    for (std::size_t i = 0; i < progress.size(); ++i) {
      EXPECT_EQ(progress[i], (std::pair<std::int64_t, std::int64_t>{static_cast<std::int64_t>(i) + 1, row.expected}));
    }
  }
}

TEST_F(OfflineDiarizerManagerTest, ModelPreparationRetriesOnceAfterPurgingTheCache) {
  offlinetest::writeOfflineDoubles(folder_.path(), counters_);
  const testsupport::TemporaryDirectory root;
  // A stale file shows the purge: after the first load fails, the whole speaker-diarization folder
  // must be gone.
  root.write("speaker-diarization/stale.txt", "x");
  int loads = 0;
  int failuresLeft = 1;
  OfflineDiarizerManager diarizer(OfflineDiarizerConfig::defaultConfig(),
                                  [&](const std::filesystem::path&, const std::optional<platform::MLModelConfiguration>&) {
                                    ++loads;
                                    // The first load throws and the retry succeeds, so loads ends
                                    // at 2.
                                    if (failuresLeft-- > 0) throw std::runtime_error("load " + std::to_string(loads) + " failed");
                                    return managerTestModels(folder_.path());
                                  });
  testsupport::ScopedLogCapture log;
  diarizer.prepareModels(root.path());
  EXPECT_EQ(loads, 2);
  EXPECT_TRUE(diarizer.models());
  EXPECT_FALSE(std::filesystem::exists(root.path() / "speaker-diarization"));
  EXPECT_TRUE(log->logged("Attempting fallback download and compilation"));
  EXPECT_TRUE(log->logged("Fallback download + compile completed in 0.50s at " + root.path().string()));
  // With models already loaded, a second call loads nothing and logs the skip.
  diarizer.prepareModels(root.path());
  EXPECT_EQ(loads, 2);
  EXPECT_TRUE(log->logged("Offline diarizer models already prepared; skipping load"));

  failuresLeft = 2;
  try {
    // With the third argument true it loads again despite the existing models; loads 3 and 4 both
    // throw, and the second attempt's error comes out unchanged.
    diarizer.prepareModels(root.path(), std::nullopt, true);
    ADD_FAILURE() << "both loads failed";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "load 4 failed");
  }
  EXPECT_TRUE(diarizer.models());  // the earlier models stay
}

}  // namespace
}  // namespace quenvox
