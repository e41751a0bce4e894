// The end-of-utterance engine end to end over its model doubles: windows and hops, carried
// caches, partial transcripts, token times, the debounced end of utterance, finishing,
// failures and retries, loading and the fused switch.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <stdexcept>

#include "Quenvox/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"
#include "Quenvox/Shared/Download/DownloadError.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "Support/ScopedSetting.hpp"
#include "Support/Streaming/EouModelDoubles.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace eoustreamingtests {

using namespace quenvox;
using namespace std::chrono_literals;
using testsupport::audioBuffer;
using testsupport::expectError;
using testsupport::JointScript;
using testsupport::tokenPlan;
using Plan = std::map<std::int64_t, std::vector<std::int64_t>>;

// Passed to tokenPlan as the blank id, so a plan lists only the tokens a frame emits; kEou is
// planned wherever a frame should report the end of utterance.
constexpr std::int64_t kBlank = StreamingEouTable::blankId;
constexpr std::int64_t kEou = StreamingEouTable::eouId;

// Frame numbers count the decoded frames of the stream: window k of ms160 decodes frames 2k
// and 2k + 1.
struct EouBench {
  // Holds the written model set for the whole test; later tests reload from it or write debug
  // files into it.
  testsupport::TemporaryDirectory temp;
  // Shared with the encoder double, which records each encoder call (mel, its shape and length,
  // cache length), so tests can count windows and inspect their inputs.
  std::shared_ptr<testsupport::StreamingEncoderProbe> probe = std::make_shared<testsupport::StreamingEncoderProbe>();
  StreamingEouAsrManager engine;

  // Writes a model set whose encoder double matches the chunk size, then loads it, so every bench
  // starts with models in place. The default environment answers no variable, which leaves
  // switches such as TARQ_EOU_FUSED unset.
  explicit EouBench(StreamingEouConfig config, JointScript script, testsupport::EouModelSetOptions options = {},
                    platform::Environment environment = [](const char*) { return std::optional<std::string>(); })
      : engine(config, std::move(environment)) {
    // Sizes the encoder double to the same chunk size the engine cuts its windows for.
    options.encoder.size = config.chunkSize;
    options.encoder.probe = probe;
    testsupport::writeEouModelSet(temp.path(), std::move(script), options);
    engine.loadModelsFrom(temp.path());
  }
  // Shorthand for plans that map a decoded frame number to the tokens it emits; frames not listed
  // give blank.
  EouBench(StreamingEouConfig config, const Plan& plan) : EouBench(config, tokenPlan(plan, kBlank)) {}

  // Appends audio at a constant level and decodes every complete window at once, so a probe count
  // after a feed covers all windows so far.
  void feed(std::int64_t samples) {
    engine.appendAudio(audioBuffer(samples, 0.1f));
    engine.processBufferedAudio();
  }
};

// ms160 windows are 2560 samples and move by 1280, so window k needs 2560 + 1280k samples in all.
TEST(StreamingEou, WindowsAdvanceByTheirHop) {
  EouBench small({.chunkSize = StreamingChunkSize::ms160}, Plan{});
  small.feed(4000);  // windows 0-2559 and 1280-3839; 1440 samples wait
  EXPECT_EQ(small.probe->count(), 2u);
  // That makes 5119 samples in all, one short of the 5120 the third window needs.
  small.feed(1119);
  EXPECT_EQ(small.probe->count(), 2u);
  small.feed(1);
  EXPECT_EQ(small.probe->count(), 3u);

  EouBench large({.chunkSize = StreamingChunkSize::ms1280}, Plan{});
  large.feed(20480);  // one window, and the hop takes all of it
  EXPECT_EQ(large.probe->count(), 1u);
  // That makes 40959 samples in all, one short of the 40960 the second 1280 ms window needs.
  large.feed(20479);
  EXPECT_EQ(large.probe->count(), 1u);
}

TEST(StreamingEou, EncoderGetsEachWindowsOwnMelAndTheCarriedCaches) {
  EouBench bench({.chunkSize = StreamingChunkSize::ms160}, Plan{});
  // A sine wave, so each window's mel differs and a window cut at the wrong offset would not
  // match.
  std::vector<float> audio(5120);
  for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = 0.2f * std::sin(static_cast<float>(i) * 0.05f);
  auto buffer = audioBuffer(static_cast<std::int64_t>(audio.size()));
  buffer.setChannelFromFloat(0, audio);
  bench.engine.appendAudio(buffer);
  bench.engine.processBufferedAudio();

  const auto calls = bench.probe->calls();
  ASSERT_EQ(calls.size(), 3u);
  // The mel settings the engine's windows are checked against; 2560 samples at hop 160 give 2560 /
  // 160 + 1 = 17 frames.
  AudioMelSpectrogram reference({.sampleRate = 16000, .nMels = 128, .nFFT = 512, .hopLength = 160, .winLength = 400,
                                 .preemph = 0.97f, .padTo = 1, .logFloor = 5.9604645e-8f,
                                 .logFloorMode = AudioMelSpectrogram::LogFloorMode::additive, .windowPeriodic = false});
  for (std::size_t k = 0; k < calls.size(); ++k) {
    // Window k starts at k times the 1280-sample hop and spans 2560 samples.
    const auto expected = reference.computeFlat(std::span<const float>(audio).subspan(k * 1280, 2560), 0.0f);
    EXPECT_EQ(calls[k].melShape, (std::vector<std::int64_t>{1, 128, 17}));
    EXPECT_EQ(calls[k].melLength, 17);
    ASSERT_EQ(calls[k].mel.size(), expected.mel.size());
    // Compares every 97th value rather than all 128 × 17 of them.
    for (std::size_t i = 0; i < expected.mel.size(); i += 97) ASSERT_FLOAT_EQ(calls[k].mel[i], expected.mel[i]);
    // The double refuses caches that are not the ones it gave; their length moves on by the
    // decoded frames.
    EXPECT_EQ(calls[k].cacheLength, static_cast<std::int64_t>(2 * k));
  }
}

TEST(StreamingEou, TokensTimesPiecesAndPartialTranscripts) {
  // Frames 4 and 5 lie in window 2; 1025 shows as a raw id below.
  EouBench bench({.chunkSize = StreamingChunkSize::ms160}, Plan{{4, {7}}, {5, {8, 1025}}});
  std::vector<std::string> partials;
  // The second setter replaces this one, so "replaced" never appears.
  bench.engine.setPartialTranscriptCallback([&](const std::string&) { partials.push_back("replaced"); });
  bench.engine.setPartialTranscriptCallback([&](const std::string& text) { partials.push_back(text); });
  // 2560 + 2 × 1280 samples give exactly three windows; process() returns an empty string here
  // although tokens were decoded.
  EXPECT_EQ(bench.engine.process(audioBuffer(2560 + 2 * 1280, 0.1f)), "");  // windows 0, 1, 2
  // Window 2 (processed chunks 2) emits at its frames 0 and 1: 40 ms frames from frame 4.
  EXPECT_EQ(bench.engine.getTokenTimestampsMs(), (std::vector<std::int64_t>{160, 200, 200}));
  // Pieces keep their word marker; the id without a piece is shown as <id:1025> and left out of
  // the transcript.
  EXPECT_EQ(bench.engine.getRawTokenStrings(), (std::vector<std::string>{"\u2581w7", "\u2581w8", "<id:1025>"}));
  EXPECT_EQ(bench.engine.getPartialTranscript(), "w7 w8");
  EXPECT_EQ(partials, (std::vector<std::string>{"w7 w8"}));  // once, after the one window with tokens
}

TEST(StreamingEou, EndOfUtteranceIsConfirmedAfterTheDebounceInProcessedAudio) {
  // Window 0 speaks, window 1 reports the end of utterance.
  EouBench bench({.chunkSize = StreamingChunkSize::ms160, .eouDebounceMs = 1280}, Plan{{0, {3}}, {2, {kEou}}});
  std::vector<std::string> ends;
  bench.engine.setEouCallback([&](const std::string& text) { ends.push_back(text); });
  bench.feed(2560 + 16 * 1280);  // up to the reporting window and 15 silent ones
  EXPECT_FALSE(bench.engine.eouDetected());
  EXPECT_TRUE(ends.empty());
  bench.feed(1280);  // the 16th silent window
  // Frame 2 lies in window 1; 16 more hops of 80 ms make up the 1280 ms debounce, which is reached
  // only at window 17.
  EXPECT_TRUE(bench.engine.eouDetected());
  EXPECT_EQ(ends, (std::vector<std::string>{"w3"}));
  // The end of the processed audio: 80 ms for each of the 18 windows.
  EXPECT_EQ(bench.engine.getEouTimestampsMs(), (std::vector<std::int64_t>{80 * 18}));

  // A second pause with a new report is not confirmed again until a reset.
  bench.feed(20 * 1280);
  // After the confirmation, more audio does not fire the callback again.
  EXPECT_EQ(ends.size(), 1u);
  // reset() clears the confirmation and the recorded end times.
  bench.engine.reset();
  EXPECT_FALSE(bench.engine.eouDetected());
  EXPECT_TRUE(bench.engine.getEouTimestampsMs().empty());
}

TEST(StreamingEou, SpeechCancelsAPendingEndOfUtterance) {
  // Frame 0 reports; window 2 emits a token and reports in the same call: no new pause starts.
  EouBench bench({.chunkSize = StreamingChunkSize::ms160, .eouDebounceMs = 1280}, Plan{{0, {kEou}}, {4, {5, kEou}}});
  // Thirty silent windows pass the debounce many times over, yet no end is confirmed.
  bench.feed(2560 + 30 * 1280);
  EXPECT_FALSE(bench.engine.eouDetected());

  // With no debounce a report is confirmed in the window that makes it; frame 16 is the first
  // frame of the second 1280 ms window.
  EouBench immediate({.chunkSize = StreamingChunkSize::ms1280, .eouDebounceMs = 0}, Plan{{16, {kEou}}});
  immediate.feed(20480);
  EXPECT_FALSE(immediate.engine.eouDetected());
  immediate.feed(20480);
  EXPECT_TRUE(immediate.engine.eouDetected());
  // The end of two windows of processed audio: 2 × 20480 samples is 2560 ms.
  EXPECT_EQ(immediate.engine.getEouTimestampsMs(), (std::vector<std::int64_t>{2560}));
}

TEST(StreamingEou, FinishPadsTheRestAndEmptiesTheLists) {
  // ms320 windows are 10080 samples with a 5120 hop and 4 frames each, so frame 4 falls in the
  // second window.
  EouBench bench({.chunkSize = StreamingChunkSize::ms320, .eouDebounceMs = 0}, Plan{{0, {9}}, {4, {kEou}}});
  bench.feed(10080);  // window 0; 4960 samples stay after its hop
  // 5960 samples now wait, fewer than a window, so only finish() decodes them.
  bench.engine.appendAudio(audioBuffer(1000, 0.1f));
  // finish() returns the whole transcript, window 0's token included.
  EXPECT_EQ(bench.engine.finish(), "w9");
  EXPECT_EQ(bench.probe->count(), 2u);
  EXPECT_EQ(bench.probe->calls()[1].melShape, (std::vector<std::int64_t>{1, 128, 64}));  // padded to 10080
  // The padded window held frame 4's report, which is confirmed at once because there is no
  // debounce.
  EXPECT_TRUE(bench.engine.eouDetected());
  // A second finish() has nothing left to decode, and the first one emptied the lists.
  EXPECT_EQ(bench.engine.finish(), "");
  EXPECT_TRUE(bench.engine.getTokenTimestampsMs().empty());
  EXPECT_TRUE(bench.engine.getEouTimestampsMs().empty());
  EXPECT_TRUE(bench.engine.eouDetected());  // the stream state stays
}

// Audio appended without processing is decoded whole by finish(): every complete window, then
// the padded rest.
TEST(StreamingEou, FinishDecodesEveryPendingWindow) {
  // Frames 0, 16 and 32 are the first frames of windows 0, 1 and 2 at 16 frames each; the third
  // window is the 100-sample rest, padded.
  EouBench bench({.chunkSize = StreamingChunkSize::ms1280}, Plan{{0, {1}}, {16, {2}}, {32, {3}}});
  bench.engine.appendAudio(audioBuffer(2 * 20480 + 100, 0.1f));
  EXPECT_EQ(bench.engine.finish(), "w1 w2 w3");
  EXPECT_EQ(bench.probe->count(), 3u);
}

// A window that fails part way (after the encoder ran and a token was decoded) leaves caches,
// decoder state, lists and counters as they were; the retry gives every token once.
TEST(StreamingEou, AFailedWindowIsRetriedWithoutLosingOrRepeatingTokens) {
  // Counts down so that the joint throws on its first visit to frame 3 only.
  std::atomic<int> failures{1};
  // Window 0 holds frames 0 and 1, window 1 holds frames 2 and 3.
  const auto plan = tokenPlan({{0, {5}}, {2, {6, 7}}, {3, {8}}}, kBlank);
  EouBench bench({.chunkSize = StreamingChunkSize::ms160}, [&](std::int64_t frame, std::int64_t lastToken) {
    if (frame == 3 && failures-- > 0) throw std::runtime_error("joint failed");
    return plan(frame, lastToken);
  });
  bench.engine.appendAudio(audioBuffer(2560 + 1280, 0.1f));
  // Window 1 decoded 6 and 7 at frame 2, then failed at frame 3.
  EXPECT_ANY_THROW(bench.engine.processBufferedAudio());
  // The failed window's tokens are gone; only window 0's token stays.
  EXPECT_EQ(bench.engine.getPartialTranscript(), "w5");
  EXPECT_EQ(bench.engine.getTokenTimestampsMs(), (std::vector<std::int64_t>{0}));
  bench.engine.processBufferedAudio();
  EXPECT_EQ(bench.engine.getPartialTranscript(), "w5 w6 w7 w8");
  // At 40 ms a frame, frame 2 is at 80 ms and frame 3 at 120 ms.
  EXPECT_EQ(bench.engine.getTokenTimestampsMs(), (std::vector<std::int64_t>{0, 80, 80, 120}));
  const auto calls = bench.probe->calls();
  // The encoder ran for window 0, for the failed window and for its retry.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].cacheLength, 2);
  EXPECT_EQ(calls[2].cacheLength, 2);  // the retry starts from the caches before the window
}

TEST(StreamingEou, MissingEncoderOutputFailsTheWindow) {
  testsupport::EouModelSetOptions options;
  // The encoder double leaves out its encoded_output feature.
  options.encoder.omittedOutputs = {"encoded_output"};
  EouBench bench({.chunkSize = StreamingChunkSize::ms160}, tokenPlan({}, kBlank), options);
  bench.engine.appendAudio(audioBuffer(2560));
  const auto error = expectError<ASRError>([&] { bench.engine.processBufferedAudio(); });
  ASSERT_TRUE(error);
  // The failure surfaces as an ASRError processing failure that names the encoder output.
  EXPECT_EQ(error->localizedDescription(), "ASR processing failed: Missing encoder output");
}

TEST(StreamingEou, ResetKeepsTheModelsAndCleanupReleasesThem) {
  EouBench bench({.chunkSize = StreamingChunkSize::ms160}, Plan{{0, {4}}});
  bench.feed(2560);
  EXPECT_EQ(bench.engine.getPartialTranscript(), "w4");
  // reset() clears the transcript but keeps the models loaded.
  bench.engine.reset();
  EXPECT_EQ(bench.engine.getPartialTranscript(), "");
  bench.feed(2560);  // the caches and the frame count start again
  EXPECT_EQ(bench.engine.getPartialTranscript(), "w4");
  EXPECT_EQ(bench.probe->calls().back().cacheLength, 0);

  // cleanup() drops the models; decoding then fails with ASRError until the models are loaded
  // again.
  bench.engine.cleanup();
  EXPECT_EQ(bench.engine.getPartialTranscript(), "");
  bench.engine.appendAudio(audioBuffer(2560));
  EXPECT_TRUE(expectError<ASRError>([&] { bench.engine.processBufferedAudio(); }));
  // Reloading from the same folder restores decoding.
  bench.engine.loadModelsFrom(bench.temp.path());
  bench.feed(2560);
  EXPECT_EQ(bench.engine.getPartialTranscript(), "w4");

  // An engine with no models still answers the transcript query and finish() with empty strings.
  StreamingEouAsrManager fresh;
  EXPECT_EQ(fresh.getPartialTranscript(), "");
  EXPECT_EQ(fresh.finish(), "");
}

TEST(StreamingEou, SilenceIsAppendedUndecodedAndDurationsAreChecked) {
  EouBench bench({.chunkSize = StreamingChunkSize::ms160}, Plan{});
  bench.engine.injectSilence(0.5);  // 8000 zeros
  EXPECT_EQ(bench.probe->count(), 0u);
  bench.engine.processBufferedAudio();
  EXPECT_EQ(bench.probe->count(), 5u);  // (8000 - 2560) / 1280 + 1
  // Negative, NaN, infinite and very large durations are refused with invalid_argument.
  for (const double seconds : {-1.0, std::nan(""), std::numeric_limits<double>::infinity(), 1e12}) {
    EXPECT_THROW(bench.engine.injectSilence(seconds), std::invalid_argument) << seconds;
  }
}

TEST(StreamingEou, FusedSwitchTakesOnlyTheExactValueOne) {
  const auto joint = tokenPlan({{0, {1}}}, kBlank);
  const auto fused = tokenPlan({{0, {2}}}, kBlank);
  // Each case gives the switch value, whether the fused model is in the set, the expected
  // transcript and whether a warning is logged.
  const struct {
    std::optional<std::string> value;
    bool bundle;
    std::string text;
    bool warns;
  } cases[] = {
      {"1", true, "w2", false}, {"true", true, "w1", false}, {"01", true, "w1", false},
      {std::nullopt, true, "w1", false}, {"1", false, "w1", true},
  };
  // Only the exact string "1" with the fused model present picks the fused plan (w2). "true", "01"
  // and unset keep the joint (w1), and "1" without the fused model keeps the joint but logs a
  // warning.
  for (const auto& c : cases) {
    // Captures the log for each case, so a warning cannot carry over into the next case.
    testsupport::ScopedLogCapture log;
    testsupport::EouModelSetOptions options;
    if (c.bundle) options.fusedScript = fused;
    // The environment answers only TARQ_EOU_FUSED, with the case's value.
    EouBench bench({.chunkSize = StreamingChunkSize::ms160}, joint, options,
                   [&](const char* name) { return std::string(name) == "TARQ_EOU_FUSED" ? c.value : std::nullopt; });
    bench.feed(2560);
    EXPECT_EQ(bench.engine.getPartialTranscript(), c.text) << c.value.value_or("unset");
    EXPECT_EQ(log->logged("TARQ_EOU_FUSED=1 set but decoder_joint_decision_fused.mlmodelc not found in"), c.warns);
  }
}

TEST(StreamingEou, DebugFeaturesAreWrittenAsJson) {
  // The file is written both with and without debugFeatures; only the count differs.
  for (const bool debug : {false, true}) {
    EouBench bench({.chunkSize = StreamingChunkSize::ms160, .debugFeatures = debug}, Plan{});
    bench.feed(2560);
    const auto file = bench.temp.path() / "features.json";
    bench.engine.saveDebugFeatures(file);
    const auto json = nlohmann::json::parse(testsupport::readFile(file));
    // One ms160 window: 128 mel bins × 17 frames.
    const std::size_t expected = debug ? 128 * 17 : 0;
    EXPECT_EQ(json["count"], expected);
    EXPECT_EQ(json["mel_features"].size(), expected);
  }
}

TEST(StreamingEou, AFailedLoadKeepsTheModelsThatServe) {
  EouBench bench({.chunkSize = StreamingChunkSize::ms160}, Plan{{0, {4}}});
  // A load from a folder that does not exist throws, yet the models loaded earlier go on decoding.
  EXPECT_ANY_THROW(bench.engine.loadModelsFrom(bench.temp.path() / "missing"));
  bench.feed(2560);
  EXPECT_EQ(bench.engine.getPartialTranscript(), "w4");
}

TEST(StreamingEou, LoadsThroughTheModelCacheInOfflineMode) {
  testsupport::TemporaryDirectory base;
  // Offline mode is restored when the setting goes out of scope.
  const testsupport::ScopedSetting offline(ModelHub::offlineMode, ModelHub::setOfflineMode, true);
  StreamingEouAsrManager engine({.chunkSize = StreamingChunkSize::ms320});
  // With nothing cached and offline mode on, loading fails with DownloadError.
  EXPECT_TRUE(expectError<DownloadError>([&] { engine.loadModels(base.path(), std::nullopt, nullptr); }));

  testsupport::EouModelSetOptions options;
  options.encoder.size = StreamingChunkSize::ms320;
  // Writes the set where modelDirectory says the engine looks for the 320 ms size.
  testsupport::writeEouModelSet(StreamingEouAsrManager::modelDirectory(base.path(), StreamingChunkSize::ms320),
                                tokenPlan({{0, {6}}}, kBlank), options);
  const platform::MLModelConfiguration cpu{platform::MLComputeUnits::cpuOnly, false};
  engine.loadModels(base.path(), cpu, nullptr);
  // The engine reports the configuration it was loaded with.
  EXPECT_EQ(engine.configuration(), cpu);
  // Exactly one 320 ms window, decoded by finish().
  engine.appendAudio(audioBuffer(10080, 0.1f));
  EXPECT_EQ(engine.finish(), "w6");
}

// appendAudio() never waits for a window being decoded.
TEST(StreamingEou, AppendingAudioDoesNotWaitForDecoding) {
  // decoding is set once the joint starts; release lets the joint return.
  std::promise<void> decoding;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> signalled{false};
  EouBench bench({.chunkSize = StreamingChunkSize::ms160}, [&](std::int64_t, std::int64_t) {
    // Only the first joint call blocks; later calls return blank at once.
    if (!signalled.exchange(true)) {
      decoding.set_value();
      released.wait();
    }
    return testsupport::JointDecision{.token = kBlank};
  });
  bench.engine.appendAudio(audioBuffer(2560));
  // Decodes window 0 on another thread, which stalls inside the joint.
  auto worker = std::async(std::launch::async, [&] { bench.engine.processBufferedAudio(); });
  decoding.get_future().wait();
  const auto start = std::chrono::steady_clock::now();
  // Ten appends while the window is still being decoded; together they must take less than a
  // second while the decode is held.
  for (int i = 0; i < 10; ++i) bench.engine.appendAudio(audioBuffer(1280));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(bench.engine.getPartialTranscript(), "");
  release.set_value();
  worker.get();
  // The buffer now holds 2560 + 10 × 1280 = 15360 samples, so (15360 − 2560) / 1280 + 1 = 11
  // windows in all.
  bench.engine.processBufferedAudio();
  EXPECT_EQ(bench.probe->count(), 11u);
}

}  // namespace eoustreamingtests
