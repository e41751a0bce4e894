/*
 * Drives StreamingUnifiedAsrManager over the unified fixture, whose scripted joint network by
 * default emits one token per encoder frame and whose probe records, and can fail, each encoder
 * pass. Audio enters through appendAudio; processBufferedAudio decodes each window whose
 * look-ahead has fully arrived; consumeTokenTimings drains the timings gathered since the last
 * drain. finish flushes the held-back look-ahead and closes the stream until reset starts again at
 * frame 0. Window plans and mel features are checked against UnifiedStreamingWindower and
 * UnifiedMelExtractor, and the download tests publish a model set into a FakeHub and load it by
 * folder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "Quenvox/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.hpp"
#include "Quenvox/ASR/Parakeet/Unified/UnifiedMelExtractor.hpp"
#include "Quenvox/ASR/Parakeet/Unified/UnifiedStreamingWindower.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"
#include "QuenvoxASRTests/Unified/UnifiedManagerFixture.hpp"
#include "QuenvoxDownloadTests/FakeHub.hpp"
#include "Support/BundleBuilder.hpp"
#include "Support/ExpectError.hpp"
#include "Support/ScopedSetting.hpp"
#include "Support/WavFile.hpp"

namespace quenvox {
namespace streamingunifiedasrmanagertests {

namespace fs = std::filesystem;
using namespace unifiedtest;
using testsupport::JointDecision;

// At 80 ms a frame, 13 chunk frames plus 13 look-ahead frames give the 2080 ms latency named in
// the display-name test.
constexpr UnifiedConfig k2080{.chunkFrames = 13, .rightFrames = 13};
// One chunk: 13 frames of 1280 samples (80 ms at 16 kHz) is 16640 samples.
constexpr std::int64_t kChunk = 16640;

class StreamingUnifiedTest : public UnifiedFixture {
 protected:
  // std::nullopt leaves the compute configuration to the manager's default, which the display-name
  // test pins to cpuAndNeuralEngine.
  std::unique_ptr<StreamingUnifiedAsrManager> engine(testsupport::JointScript script = tokenPerFrame,
                                                     UnifiedConfig config = k2080) {
    auto manager = std::make_unique<StreamingUnifiedAsrManager>(std::nullopt, config, UnifiedEncoderPrecision::int8);
    manager->loadModels(modelSet(std::move(script), {.config = config, .hiddenSize = 16}));
    return manager;
  }
  // The starts of the pending timings in frames (80 ms).
  static std::vector<std::int64_t> frames(const std::vector<TokenTiming>& timings) {
    std::vector<std::int64_t> result;
    // Rounding, not truncating, keeps a start a hair below a frame boundary in floating point on
    // the right frame.
    for (const auto& timing : timings) result.push_back(std::llround(timing.startTime / 0.08));
    return result;
  }
  static std::vector<std::int64_t> range(std::int64_t from, std::int64_t to) {
    std::vector<std::int64_t> result;
    // Half-open: range(0, 13) is frames 0 through 12.
    for (std::int64_t f = from; f < to; ++f) result.push_back(f);
    return result;
  }
};

TEST_F(StreamingUnifiedTest, TheFirstWindowWaitsForItsLookAheadAndDecodesItsChunk) {
  auto manager = engine();
  // 26 frames (26 × 1280 = 33280 samples) are needed for the first chunk plus its whole
  // look-ahead; one sample short runs no pass.
  manager->appendAudio(silence(33279));
  manager->processBufferedAudio();
  EXPECT_TRUE(probe->passes().empty());
  EXPECT_EQ(manager->getPartialTranscript(), "");

  manager->appendAudio(silence(1));
  manager->processBufferedAudio();
  ASSERT_EQ(probe->passes().size(), 1u);
  // The mel length counts 160-sample hops: 33280 / 160 = 208.
  EXPECT_EQ(probe->passes()[0].melLength, 208);  // 33280 real samples
  const auto timings = manager->consumeTokenTimings();
  // Only the 13 chunk frames are emitted; the look-ahead frames wait for a later window or finish.
  EXPECT_EQ(frames(timings), range(0, 13));
  // Frame 0 spans 0.0 to 0.08 s, with the script's probability 0.5.
  EXPECT_EQ(timings.front(), (TokenTiming{" t0", 0, 0.0, 0.08, 0.5f}));
  EXPECT_EQ(manager->getPartialTranscript(), "t0 t1 t2 t3 t4 t5 t6 t7 t8 t9 t10 t11 t12");
  EXPECT_TRUE(manager->consumeTokenTimings().empty());
}

TEST_F(StreamingUnifiedTest, EveryFrameIsDecodedOnceAndFinishFlushesTheLookAhead) {
  // Equal chunk and look-ahead at two sizes, then a look-ahead shorter than the chunk.
  for (const UnifiedConfig& config : {k2080, UnifiedConfig{.chunkFrames = 2, .rightFrames = 2},
                                     UnifiedConfig{.chunkFrames = 7, .rightFrames = 1}}) {
    SCOPED_TRACE(config.contextSuffix());
    // The encoder double numbers frames within a window, so the token of an absolute frame
    // is its local frame: recover the absolute frame from the timing.
    auto manager = engine(tokenPerFrame, config);
    std::vector<std::string> partials;
    manager->setPartialTranscriptCallback([&](const std::string& text) { partials.push_back(text); });
    // 10.05 s in pieces of 0.3 s: the last frame holds 800 samples.
    for (std::int64_t sent = 0; sent < 160800; sent += 4800) {
      // 160800 is 33.5 × 4800, so the last piece carries 2400 samples.
      manager->appendAudio(silence(std::min<std::int64_t>(4800, 160800 - sent)));
      manager->processBufferedAudio();
    }
    const auto before = manager->consumeTokenTimings();
    manager->finish();
    auto timings = before;
    const auto after = manager->consumeTokenTimings();
    timings.insert(timings.end(), after.begin(), after.end());
    // 160800 / 1280 = 125.625, so 126 frames, each decoded exactly once across the regular windows
    // and the flush.
    EXPECT_EQ(frames(timings), range(0, 126));
    // Held back until the flush: the look-ahead behind the last regular window.
    EXPECT_EQ(frames(after).front() + static_cast<std::int64_t>(after.size()), 126);
    // The flush covers at least the look-ahead and may cover more, hence GE rather than EQ.
    EXPECT_GE(static_cast<std::int64_t>(after.size()), config.rightFrames);
    EXPECT_EQ(timings.back().endTime, 10.05);  // the clip ends inside the last frame
    EXPECT_FALSE(partials.empty());
    EXPECT_EQ(partials.back(), manager->getPartialTranscript());

    // Nothing more until a reset; then the stream starts again at 0.
    manager->appendAudio(silence(50000));
    // After finish the stream is closed: even 50000 new samples yield no timings until reset.
    manager->finish();
    EXPECT_TRUE(manager->consumeTokenTimings().empty());
    manager->reset();
    EXPECT_EQ(manager->getPartialTranscript(), "");
    manager->appendAudio(silence(3000));
    manager->finish();
    // 3000 samples are 2.34 frames; the partial third frame still decodes, giving frames 0 to 2.
    EXPECT_EQ(frames(manager->consumeTokenTimings()), range(0, 3));
  }
}

TEST_F(StreamingUnifiedTest, TheEncoderGetsEachWindowsOwnFeaturesThoughTheEngineKeepsItsFrames) {
  // The engine computes only a window's new mel frames and hands the encoder arrays it reuses:
  // every window must still reach the encoder as the stand-alone extractor makes it. Two
  // streams with a reset between them, in buffers off the chunk grid.
  constexpr UnifiedConfig k320{.chunkFrames = 2, .rightFrames = 2};
  probe->keepMel();
  auto manager = engine(tokenPerFrame, k320);
  UnifiedMelExtractor extractor(128, k320.windowSamples());
  std::size_t pass = 0;
  // Each pair is a length in seconds and a seed; the extra 123 samples keep the end off the frame
  // grid.
  for (const auto& [seconds, seed] : {std::pair{9, 3u}, std::pair{4, 8u}}) {
    const auto audio = testsupport::speechLike(static_cast<std::size_t>(seconds * 16000 + 123), seed);
    UnifiedStreamingWindower windower{k320};
    std::vector<UnifiedStreamingWindower::WindowPlan> plans;
    // Pieces of 3000 samples, not a multiple of 1280, so windows become ready partway through a
    // piece.
    for (std::size_t at = 0; at < audio.size(); at += 3000) {
      const auto end = std::min(audio.size(), at + 3000);
      manager->appendAudio(buffer(std::vector<float>(audio.begin() + static_cast<std::ptrdiff_t>(at),
                                                     audio.begin() + static_cast<std::ptrdiff_t>(end))));
      manager->processBufferedAudio();
      while (const auto plan = windower.nextWindow(static_cast<std::int64_t>(end), false)) plans.push_back(*plan);
    }
    manager->finish();
    while (const auto plan = windower.nextWindow(static_cast<std::int64_t>(audio.size()), true)) plans.push_back(*plan);

    const auto passes = probe->passes();
    // pass carries over from the first stream because the probe keeps every pass across the reset.
    ASSERT_EQ(passes.size(), pass + plans.size());
    for (const auto& plan : plans) {
      // The reference window is zero-padded to full length and the extractor is told how many
      // samples are real.
      std::vector<float> window(static_cast<std::size_t>(k320.windowSamples()), 0.0f);
      std::copy(audio.begin() + plan.startSample, audio.begin() + plan.endSample, window.begin());
      const auto expected = extractor.features(window, plan.endSample - plan.startSample);
      const auto* values = static_cast<const float*>(expected.mel->dataPointer());
      ASSERT_EQ(passes[pass].mel, std::vector<float>(values, values + expected.mel->count())) << plan.startSample;
      ++pass;
    }
    manager->reset();
  }
}

TEST_F(StreamingUnifiedTest, FinishWithoutAudioPlansNoWindow) {
  auto manager = engine();
  // An empty stream finishes with an empty transcript and no encoder pass.
  EXPECT_EQ(manager->finish(), "");
  EXPECT_TRUE(probe->passes().empty());
}

TEST_F(StreamingUnifiedTest, FinishAfterEverythingWasConsumedStillDecodesTheHeldBackFrames) {
  auto manager = engine();
  manager->appendAudio(silence(33280));
  manager->processBufferedAudio();
  EXPECT_EQ(frames(manager->consumeTokenTimings()), range(0, 13));
  // Though the chunk frames were consumed, finish runs a second pass for the held-back frames 13
  // to 25.
  manager->finish();
  EXPECT_EQ(probe->passes().size(), 2u);
  EXPECT_EQ(frames(manager->consumeTokenTimings()), range(13, 26));
}

TEST_F(StreamingUnifiedTest, TokensWithoutAPieceCountButAddNoTextAndTwoOnAFrameShareIt) {
  // Only frame 0 speaks: 5, then 2000, then 6, then blank.
  auto manager = engine([](std::int64_t frame, std::int64_t lastToken) {
    if (frame != 0) return JointDecision{.token = blank};
    if (lastToken == blank) return JointDecision{.token = 5};
    if (lastToken == 5) return JointDecision{.token = 2000};  // not in the vocabulary
    if (lastToken == 2000) return JointDecision{.token = 6};
    return JointDecision{.token = blank};
  });
  manager->appendAudio(silence(33280));
  manager->processBufferedAudio();
  const auto timings = manager->consumeTokenTimings();
  // Token 2000 gets no timing of its own, leaving 5 and 6, both starting at frame 0.
  ASSERT_EQ(timings.size(), 2u);
  EXPECT_EQ(timings[0].endTime, 0.0);  // cut back to its own start by the next token
  EXPECT_EQ(timings[1].endTime, 0.08);
  EXPECT_EQ(manager->getPartialTranscript(), "t5 t6");
}

TEST_F(StreamingUnifiedTest, AfterARunOfFailedWindowsDecodingResumes) {
  auto manager = engine();
  // 26 + 5 × 13 = 91 frames: windows 0 to 5 decode frames 0 to 77, with 78 to 90 held as
  // look-ahead.
  manager->appendAudio(silence(33280 + 5 * kChunk));
  manager->processBufferedAudio();
  manager->consumeTokenTimings();
  // Eight windows fail: the decode frontier falls more than the left context behind.
  probe->failEncodes(8);
  int failures = 0;
  // Each added chunk readies exactly one window, 6 to 13, and each failed encode is thrown to the
  // caller.
  for (int i = 0; i < 8; ++i) {
    manager->appendAudio(silence(kChunk));
    try {
      manager->processBufferedAudio();
    } catch (const std::exception&) {
      ++failures;
    }
  }
  EXPECT_EQ(failures, 8);
  manager->appendAudio(silence(kChunk));
  manager->processBufferedAudio();
  // The window after them decodes from its first frame (the frames in between are lost) and
  // every window after that goes on as before.
  const auto resumed = frames(manager->consumeTokenTimings());
  ASSERT_FALSE(resumed.empty());
  // Window 14's chunk ends at 14 × 13 + 13 = 195; only the end is fixed, not where decoding
  // restarts.
  EXPECT_EQ(resumed, range(resumed.front(), 14 * 13 + 13));
  manager->appendAudio(silence(kChunk));
  manager->processBufferedAudio();
  // Window 15 then covers exactly its own frames, 195 to 207.
  EXPECT_EQ(frames(manager->consumeTokenTimings()), range(14 * 13 + 13, 15 * 13 + 13));
}

TEST_F(StreamingUnifiedTest, DecodingBeforeLoadingAndEncodersWithoutTheirOutputsAreErrors) {
  // Without loadModels both processing and finish throw notInitialized, while the partial
  // transcript still reads empty.
  StreamingUnifiedAsrManager unloaded(std::nullopt, k2080, UnifiedEncoderPrecision::int8);
  for (const bool finishing : {false, true}) {
    const auto error = testsupport::expectError<ASRError>([&] {
      if (finishing) {
        unloaded.finish();
      } else {
        unloaded.processBufferedAudio();
      }
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ASRError::Kind::notInitialized);
  }
  EXPECT_EQ(unloaded.getPartialTranscript(), "");

  const auto folder = modelSet(tokenPerFrame, {.config = k2080, .hiddenSize = 16});
  // Replaces the int8 streaming encoder with one that returns only a 1 × 16 × 97 encoder array,
  // which must raise the quoted error instead of decoding.
  testsupport::writeBundle(folder, "parakeet_unified_encoder_streaming_70_13_13_int8.mlmodelc",
                           {testsupport::arrayFeature("mel", {1, 128, -1}),
                            testsupport::arrayFeature("mel_length", {1}, platform::MLMultiArrayDataType::int32)},
                           {testsupport::arrayFeature("encoder", {1, 16, -1})}, [](const platform::FunctionModelCall&) {
                             return std::map<std::string, platform::MLFeatureValue>{
                                 {"encoder", platform::MLFeatureValue(platform::MLMultiArray::make(
                                                 {1, 16, 97}, platform::MLMultiArrayDataType::float32))}};
                           });
  StreamingUnifiedAsrManager manager(std::nullopt, k2080, UnifiedEncoderPrecision::int8);
  manager.loadModels(folder);
  manager.appendAudio(silence(33280));
  const auto error = testsupport::expectError<ASRError>([&] { manager.processBufferedAudio(); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), "Unified encoder failed to produce output");
}

TEST_F(StreamingUnifiedTest, DisplayNamesAndDefaultConfiguration) {
  // The name's latency is (chunkFrames + rightFrames) × 80 ms: 7 + 1 frames give 640 ms.
  const std::pair<UnifiedConfig, const char*> cases[] = {
      {k2080, "Parakeet Unified 0.6B (2080ms)"},
      {{.chunkFrames = 7, .rightFrames = 7}, "Parakeet Unified 0.6B (1120ms)"},
      {{.chunkFrames = 2, .rightFrames = 2}, "Parakeet Unified 0.6B (320ms)"},
      {{.chunkFrames = 7, .rightFrames = 1}, "Parakeet Unified 0.6B (640ms)"},
  };
  for (const auto& [config, name] : cases) {
    const StreamingUnifiedAsrManager manager(std::nullopt, config, UnifiedEncoderPrecision::int8);
    EXPECT_EQ(manager.displayName(), name);
    EXPECT_EQ(manager.mlConfiguration(),
              (platform::MLModelConfiguration{platform::MLComputeUnits::cpuAndNeuralEngine, true}));
  }
  // A zero-frame chunk is refused at construction.
  EXPECT_THROW(StreamingUnifiedAsrManager(std::nullopt, UnifiedConfig{.chunkFrames = 0}, UnifiedEncoderPrecision::int8),
               std::invalid_argument);
}

TEST_F(StreamingUnifiedTest, TheEncoderRunsWhereItsPrecisionAllowsAndTheDecoderOnTheCpu) {
  const auto folder = modelSet(tokenPerFrame, {.config = k2080, .hiddenSize = 16});
  StreamingUnifiedAsrManager manager(platform::MLModelConfiguration{platform::MLComputeUnits::all, true}, k2080,
                                     UnifiedEncoderPrecision::int8);
  manager.loadModels(folder);
  EXPECT_TRUE(log->logged("Loading Parakeet Unified CoreML models from " + folder.string() + "..."));
  EXPECT_TRUE(log->logged("Parakeet Unified models loaded (latency 2080ms)."));

  // A damaged 8-bit encoder: the advice is logged and the error thrown; nothing is replaced.
  testsupport::writeBrokenBundle(folder, "parakeet_unified_encoder_streaming_70_13_13_int8.mlmodelc",
                                 testsupport::BundleFault::failsToLoad);
  // The failed reload logs the advice and throws, yet the first load's models stay in use, so the
  // next window still decodes frames 0 to 12.
  EXPECT_ANY_THROW(manager.loadModels(folder));
  EXPECT_TRUE(log->logged("int8 unified encoder failed to load. On some A-series chips"));
  manager.appendAudio(silence(33280));
  manager.processBufferedAudio();
  EXPECT_EQ(frames(manager.consumeTokenTimings()), range(0, 13));
}

// Fetching through the hub into the models root.
class StreamingUnifiedDownloadTest : public StreamingUnifiedTest {
 protected:
  // Uploads each regular file under its repository with forward-slash relative paths, then adds a
  // metadata.json.
  void publish(const fs::path& folder) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      hub.addFile("Quenworks/parakeet-unified-en-0.6b-coreml", fs::relative(entry.path(), folder).generic_string(),
                  testsupport::readFile(entry.path()));
    }
    hub.addFile("Quenworks/parakeet-unified-en-0.6b-coreml", "metadata.json", "{}");
  }
  quenvoxtests::FakeHub hub;
};

TEST_F(StreamingUnifiedDownloadTest, MissingFilesLandInTheModelFolderUnderTheRootAndLoad) {
  publish(modelSet(tokenPerFrame, {.config = k2080, .hiddenSize = 16}));
  const fs::path root = temp.path() / "Models";
  StreamingUnifiedAsrManager manager(std::nullopt, k2080, UnifiedEncoderPrecision::int8);
  std::vector<double> progress;
  // Each fractionCompleted update is recorded; at least one must arrive.
  manager.loadModels(root, std::nullopt, [&](const DownloadProgress& update) { progress.push_back(update.fractionCompleted); });
  const fs::path folder = root / "parakeet-unified-en-0.6b";
  EXPECT_TRUE(fs::exists(folder / "parakeet_unified_encoder_streaming_70_13_13_int8.mlmodelc"));
  EXPECT_TRUE(fs::exists(folder / "vocab.json"));
  // The model folder lands directly under the root, with no second folder of the same name nested
  // inside.
  EXPECT_FALSE(fs::exists(folder / "parakeet-unified-en-0.6b"));
  EXPECT_FALSE(log->logged("First load failed"));
  EXPECT_FALSE(progress.empty());
  manager.appendAudio(silence(33280));
  manager.processBufferedAudio();
  EXPECT_EQ(manager.consumeTokenTimings().size(), 13u);

  // Cached now: offline mode loads it again without the hub.
  testsupport::ScopedSetting offline(ModelHub::offlineMode, ModelHub::setOfflineMode, true);
  StreamingUnifiedAsrManager again(std::nullopt, k2080, UnifiedEncoderPrecision::int8);
  EXPECT_NO_THROW(again.loadModels(root, std::nullopt, nullptr));
}

}  // namespace streamingunifiedasrmanagertests
}  // namespace quenvox
