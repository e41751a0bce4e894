// The session over model doubles placed in the default model cache (offline, so nothing is
// fetched): frame-coded Parakeet models for the streams, unified doubles for an engine.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "Platform/Concurrency/CancellationError.hpp"
#include "Quenvox/ASR/Parakeet/AsrModelsError.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/SlidingWindowAsrSession.hpp"
#include "Quenvox/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.hpp"
#include "Quenvox/ASR/Parakeet/Unified/UnifiedModels.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "Support/Parakeet/ParakeetModelDoubles.hpp"
#include "Support/Parakeet/UnifiedModelDoubles.hpp"
#include "Support/ScopedSetting.hpp"
#include "Support/Streaming/StreamingModelDoubles.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace quenvox {
namespace {

using Truth = std::vector<std::optional<std::int64_t>>;

// Fixture for the session tests. The constructor body runs after every member below is built, so
// the environment override, offline mode and log capture are already in place when the frame-coded
// v3 model set is written into the default cache.
class SlidingWindowSessionTest : public ::testing::Test {
 protected:
  SlidingWindowSessionTest() {
    testsupport::writeFrameCodedParakeetModelSet(AsrModels::defaultCacheDirectory(AsrModelVersion::v3),
                                                 AsrModelVersion::v3);
  }
  // Counts log entries whose message equals text exactly, so the tests can tell one model load
  // from two.
  std::size_t count(const std::string& text) const {
    const auto entries = log->systemLog();
    return static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(), [&](const auto& entry) {
      return entry.message == text;
    }));
  }
  // Encodes truth as frame-coded audio, feeds it as one buffer and returns the final text. Each
  // present id comes back as "t" followed by the id, and an empty entry adds nothing: {nullopt,
  // 11, 12, nullopt, 13} gives "t11 t12 t13".
  static std::string streamed(SlidingWindowAsrManager& stream, const Truth& truth) {
    stream.streamAudio(testsupport::audioBuffer(testsupport::frameCodedAudio(truth)));
    return stream.finish();
  }

  testsupport::TemporaryDirectory temp;
  // XDG_DATA_HOME points into the temporary directory for the length of each test.
  testsupport::ScopedEnvironment data{"XDG_DATA_HOME", (temp.path() / "data").string()};
  // Offline mode is set through its getter and setter for the test's lifetime, so a model that is
  // not on disk fails instead of being fetched.
  testsupport::ScopedSetting<bool (*)(), void (*)(bool), bool> offline{ModelHub::offlineMode, ModelHub::setOfflineMode,
                                                                     true};
  testsupport::ScopedLogCapture log;
};

TEST_F(SlidingWindowSessionTest, TwoSourcesShareOneModelLoadAndKeepTheirOwnTranscripts) {
  SlidingWindowAsrSession session;
  const auto microphone = session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::streaming);
  const auto system = session.createStream(AudioSource::system, SlidingWindowAsrConfig::defaultConfig);
  ASSERT_TRUE(microphone && system);
  EXPECT_NE(microphone, system);
  // Only the first createStream loads models; the second finds them loaded and logs the skip.
  EXPECT_EQ(count("Loading ASR models for session..."), 1u);
  EXPECT_EQ(count("Models already loaded, skipping initialization"), 1u);
  EXPECT_EQ(microphone->source(), AudioSource::microphone);
  EXPECT_EQ(system->source(), AudioSource::system);

  // The second request for a source gets its stream as it is, not one of the new settings.
  EXPECT_EQ(session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::custom(5, 0.5)), microphone);
  // The existing stream keeps its streaming preset; the custom(5, 0.5) request is ignored.
  EXPECT_EQ(microphone->config(), SlidingWindowAsrConfig::streaming);
  EXPECT_EQ(count("Stream already exists for source: microphone. Returning existing stream."), 1u);
  EXPECT_EQ(session.activeStreams().size(), 2u);

  const Truth spoken = {std::nullopt, 11, 12, std::nullopt, 13, std::nullopt, std::nullopt};
  const Truth played = {std::nullopt, 21, std::nullopt, 22, std::nullopt, std::nullopt};
  // Each stream decodes only the audio given to it, though both run over the one loaded model set.
  EXPECT_EQ(streamed(*microphone, spoken), "t11 t12 t13");
  EXPECT_EQ(streamed(*system, played), "t21 t22");
}

TEST_F(SlidingWindowSessionTest, AStreamThatCannotStartIsNotKeptAndTheModelsStay) {
  SlidingWindowAsrSession session;
  // 2 + 12 + 2 = 16 s, or 256000 samples, which is over the 240000-sample (15 s) limit, so
  // validation refuses the stream.
  const SlidingWindowAsrConfig tooLong{.chunkSeconds = 12, .leftContextSeconds = 2, .rightContextSeconds = 2};
  const auto error = testsupport::expectError<SlidingWindowAsrError>(
      [&] { session.createStream(AudioSource::microphone, tooLong); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), SlidingWindowAsrError::Kind::invalidConfiguration);
  // The rejected stream is not registered under its source.
  EXPECT_FALSE(session.getStream(AudioSource::microphone));
  EXPECT_TRUE(session.activeStreams().empty());
  // The models loaded before validation failed are still in place: this stream starts without a
  // second load.
  EXPECT_TRUE(session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::streaming));
  EXPECT_EQ(count("Loading ASR models for session..."), 1u);

  // Without the model files (and offline) the load fails and nothing is kept.
  std::filesystem::remove_all(AsrModels::defaultCacheDirectory(AsrModelVersion::v3));
  SlidingWindowAsrSession empty;
  // A fresh session has no models yet, and the load throws because the cache was just removed and
  // offline mode is on.
  EXPECT_ANY_THROW(empty.createStream(AudioSource::system, SlidingWindowAsrConfig::streaming));
  EXPECT_FALSE(empty.getStream(AudioSource::system));
  // Only the first session's load may have logged success.
  EXPECT_FALSE(count("ASR models loaded successfully") > 1);
}

TEST_F(SlidingWindowSessionTest, AModelLoadThatFailsIsThrownAsItIsKeepsNothingAndIsTriedAgain) {
  int loads = 0;
  bool failing = true;
  // This loader counts its calls and throws downloadFailed while failing is set. Otherwise it
  // loads the local v3 set from the fixture.
  SlidingWindowAsrSession session([&](const platform::CancellationToken&) {
    ++loads;
    if (failing) throw AsrModelsError::downloadFailed("the hub is down");
    return AsrModels::loadLocal(AsrModels::defaultCacheDirectory(AsrModelVersion::v3), AsrModelVersion::v3);
  });
  // Both entry points pass on the loader's own AsrModelsError with its kind intact, not a wrapped
  // error.
  for (const auto& attempt : std::vector<std::function<void()>>{
           [&] { session.loadModels(); },
           [&] { session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::streaming); }}) {
    const auto error = testsupport::expectError<AsrModelsError>(attempt);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), AsrModelsError::Kind::downloadFailed);
  }
  // Each attempt called the loader once, so a failed load is not remembered; the next call tries
  // again.
  EXPECT_EQ(loads, 2);
  EXPECT_FALSE(session.getStream(AudioSource::microphone));
  EXPECT_TRUE(session.activeStreams().empty());
  EXPECT_FALSE(log->logged("ASR models loaded successfully"));

  // A cancelled caller gets no load at all.
  platform::CancellationSource cancelled;
  cancelled.cancel();
  // The token is already cancelled, so createStream throws CancellationError before the loader
  // runs, and loads stays at 2.
  EXPECT_THROW(session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::streaming, cancelled.token()),
               platform::CancellationError);
  EXPECT_EQ(loads, 2);

  // The next attempt loads again, and the streams share what it loaded.
  failing = false;
  const auto stream = session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::streaming);
  ASSERT_TRUE(stream);
  session.createStream(AudioSource::system, SlidingWindowAsrConfig::streaming);
  // The system stream reuses the models loaded for the microphone stream, so this third call is
  // the only new load.
  EXPECT_EQ(loads, 3);
  EXPECT_EQ(streamed(*stream, {std::nullopt, 5, std::nullopt, std::nullopt}), "t5");
}

TEST_F(SlidingWindowSessionTest, ARemovedStreamGoesOnUntilCancelled) {
  SlidingWindowAsrSession session;
  // Removing a source that has no stream logs nothing.
  session.removeStream(AudioSource::system);
  EXPECT_FALSE(log->logged("Removed stream for source"));
  const auto stream = session.createStream(AudioSource::system, SlidingWindowAsrConfig::streaming);
  session.removeStream(AudioSource::system);
  EXPECT_TRUE(log->logged("Removed stream for source: system"));
  EXPECT_FALSE(session.getStream(AudioSource::system));
  // The session only drops its reference. The caller's stream still decodes and finishes as usual.
  EXPECT_EQ(streamed(*stream, {std::nullopt, 5, std::nullopt, std::nullopt}), "t5");
  // The source is free for a new stream over the same models.
  EXPECT_NE(session.createStream(AudioSource::system, SlidingWindowAsrConfig::streaming), stream);
  EXPECT_EQ(count("Loading ASR models for session..."), 1u);
}

TEST_F(SlidingWindowSessionTest, OneEngineASourceMadeByTheRegistryAndLoaded) {
  // The 320 ms unified engine's files where its default load looks for them.
  const UnifiedConfig config = *unifiedConfig(StreamingModelVariant::parakeetUnified320ms);
  // Writes unified doubles with hidden size 16 into the folder returned by modelFolder(nullopt).
  testsupport::writeUnifiedModelSet(UnifiedModels::modelFolder(std::nullopt), nullptr,
                                    {.config = config, .hiddenSize = 16});
  SlidingWindowAsrSession session;
  const auto engine = session.createEngine(StreamingModelVariant::parakeetUnified320ms, AudioSource::system);
  ASSERT_TRUE(engine);
  EXPECT_TRUE(log->logged("Creating Parakeet Unified 0.6B (320ms) engine for source: system"));
  // The registry picks the concrete engine type from the variant; the cast confirms it is the
  // unified manager with the variant's config.
  const auto* unified = dynamic_cast<const StreamingUnifiedAsrManager*>(engine.get());
  ASSERT_TRUE(unified);
  EXPECT_EQ(unified->config(), config);
  // 16000 samples, one second at the 16 kHz rate used by these configs.
  engine->appendAudio(testsupport::audioBuffer(16000));
  EXPECT_EQ(engine->finish(), "");  // loaded: the doubles say nothing

  // Whatever variant is asked for next, the source keeps its engine.
  EXPECT_EQ(session.createEngine(StreamingModelVariant::nemotron560ms, AudioSource::system), engine);
  EXPECT_TRUE(log->logged("Engine already exists for source: system. Returning existing engine."));
  // An engine whose models are not there (offline) is not kept.
  EXPECT_ANY_THROW(session.createEngine(StreamingModelVariant::parakeetEou160ms, AudioSource::microphone));
  EXPECT_FALSE(session.getEngine(AudioSource::microphone));
  EXPECT_EQ(session.getEngine(AudioSource::system), engine);

  session.removeEngine(AudioSource::system);
  EXPECT_TRUE(log->logged("Removed engine for source: system"));
  EXPECT_FALSE(session.getEngine(AudioSource::system));
}

TEST_F(SlidingWindowSessionTest, CleanupCancelsStreamsResetsEnginesAndForgetsTheModels) {
  testsupport::writeUnifiedModelSet(UnifiedModels::modelFolder(std::nullopt), nullptr,
                                    {.config = *unifiedConfig(StreamingModelVariant::parakeetUnified2080ms),
                                     .hiddenSize = 16});
  SlidingWindowAsrSession session;
  const auto stream = session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::streaming);
  // The update sequence is taken before cleanup so the test can see that cleanup ends it.
  auto updates = stream->transcriptionUpdates();
  const auto engine = session.createEngine(StreamingModelVariant::parakeetUnified2080ms, AudioSource::system);
  // 40000 samples are appended and processed so the engine has state for cleanup to reset.
  engine->appendAudio(testsupport::audioBuffer(40000));
  engine->processBufferedAudio();

  session.cleanup();
  EXPECT_TRUE(session.activeStreams().empty());
  EXPECT_FALSE(session.getEngine(AudioSource::system));
  EXPECT_FALSE(session.getEngine(AudioSource::microphone));
  EXPECT_TRUE(log->logged("Cancelled stream for source: microphone"));
  EXPECT_TRUE(log->logged("Reset engine for source: system"));
  EXPECT_TRUE(log->logged("SlidingWindowAsrSession cleanup complete"));
  // The stream was cancelled: its updates end. The engine was reset, not released.
  while (updates.next()) {
  }
  // After the reset the engine still takes audio and finishes without throwing, so cleanup did not
  // release it.
  engine->appendAudio(testsupport::audioBuffer(3000));
  EXPECT_NO_THROW(engine->finish());

  // As new: the next stream loads the models again.
  session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::streaming);
  // A count of 2 shows that cleanup dropped the loaded models and the next stream had to load them
  // again.
  EXPECT_EQ(count("Loading ASR models for session..."), 2u);
}

}  // namespace
}  // namespace quenvox
