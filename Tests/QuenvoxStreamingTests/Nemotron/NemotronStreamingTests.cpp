// The English Nemotron engine end to end over its model doubles, in a small geometry (2560-sample
// chunks, 4 carried mel frames, 2 encoder frames per chunk): loading and the encoder probe,
// chunking, carried mel frames and caches, greedy decoding, absolute timings, finishing,
// failures and retries, reset and release.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <stdexcept>

#include "Quenvox/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"
#include "Quenvox/Shared/Download/DownloadError.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"
#include "Support/ExpectError.hpp"
#include "Support/ScopedSetting.hpp"
#include "Support/Streaming/NemotronModelDoubles.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace nemotronstreamingtests {

using namespace quenvox;
using testsupport::audioBuffer;
using testsupport::expectError;
using testsupport::JointDecision;
using testsupport::JointScript;
using testsupport::tokenPlan;
using Plan = std::map<std::int64_t, std::vector<std::int64_t>>;

// This is the token id the joint doubles treat as blank. tokenPlan answers it whenever a frame has
// nothing left to emit.
constexpr std::int64_t kBlank = 1024;
// At 160 samples per mel frame, 2560 samples give 2560 / 160 + 1 = 17 mel frames, the chunkFrames
// value used below.
constexpr std::int64_t kChunk = 2560;

// The bench writes a scripted export into its own temporary folder and loads the engine from it.
// It shares the probe with the encoder double, so the test sees every encoder call, starting with
// the load's probe call.
struct NemotronBench {
  testsupport::TemporaryDirectory temp;
  NemotronStreamingConfig geometry = testsupport::smallNemotronGeometry();
  std::shared_ptr<testsupport::StreamingEncoderProbe> probe = std::make_shared<testsupport::StreamingEncoderProbe>();
  StreamingNemotronAsrManager engine;

  explicit NemotronBench(JointScript script, testsupport::NemotronExportOptions options = {}) {
    // The probe is set in the options before the export is written, so the written encoder double
    // records into this bench's probe.
    options.probe = probe;
    testsupport::writeNemotronExport(temp.path(), geometry, std::move(script), options);
    engine.loadModelsFrom(temp.path());
  }
  explicit NemotronBench(const Plan& plan) : NemotronBench(tokenPlan(plan, kBlank)) {}

  // Appending and processing together means every complete chunk runs at once. A partial chunk
  // stays buffered until more audio arrives or finish() is called.
  void feed(std::int64_t samples, float value = 0.1f) {
    engine.appendAudio(audioBuffer(samples, value));
    engine.processBufferedAudio();
  }
  // Encoder calls of chunks (the first call is the load's probe).
  std::size_t chunks() const { return probe->count() - 1; }
};

TEST(StreamingNemotron, LoadsTheExportItsMetadataDescribes) {
  NemotronBench bench(Plan{});
  // The name comes from the geometry in the export's metadata, here the 160 ms chunks of the small
  // geometry.
  EXPECT_EQ(bench.engine.displayName(), "Nemotron 0.6B (160ms)");
  EXPECT_EQ(bench.engine.config(), bench.geometry);
  EXPECT_EQ(bench.probe->count(), 1u);  // the probe

  // Without "metadata.json" the built-in 2240 ms geometry holds, whatever size was requested.
  testsupport::TemporaryDirectory bare;
  // This writes a default-geometry export with 28 encoder output frames and no metadata file.
  testsupport::writeNemotronExport(bare.path(), NemotronStreamingConfig{}, tokenPlan({}, kBlank),
                                   {.outputFrames = 28, .writesMetadata = false});
  // The requested 560 ms size does not change the displayed name, either before or after the load.
  StreamingNemotronAsrManager engine(std::nullopt, NemotronChunkSize::ms560);
  EXPECT_EQ(engine.displayName(), "Nemotron 0.6B (2240ms)");
  engine.loadModelsFrom(bare.path());
  EXPECT_EQ(engine.config(), NemotronStreamingConfig{});
  EXPECT_EQ(engine.displayName(), "Nemotron 0.6B (2240ms)");
}

TEST(StreamingNemotron, AnEncoderThatAnswersOnlyZerosFailsTheLoad) {
  testsupport::TemporaryDirectory folder;
  // With zeroOutput the encoder answers only zeros, which the load-time probe turns into
  // encoderInstantiationFailed.
  testsupport::writeNemotronExport(folder.path(), testsupport::smallNemotronGeometry(), tokenPlan({}, kBlank),
                                   {.zeroOutput = true});
  StreamingNemotronAsrManager engine;
  const auto error = expectError<ASRError>([&] { engine.loadModelsFrom(folder.path()); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), ASRError::Kind::encoderInstantiationFailed);
  EXPECT_EQ(error->localizedDescription(),
            "Encoder ANE program failed to instantiate: Nemotron int8 encoder returned all-zero output on a load-time "
            "probe \u2014 the ANE program did not instantiate (see CoreML ANEProgramProcessRequestDirect status=0x12). "
            "This is the iPadOS cold-start failure in issue #739; re-download or update the encoder model.");
  // After the failed load, decoding still throws, because no models were installed.
  EXPECT_TRUE(expectError<ASRError>([&] { engine.processBufferedAudio(); }));  // nothing was installed

  // The same folder is rewritten so that the encoder lacks its `encoded` output. A second load
  // then fails with a different message.
  testsupport::writeNemotronExport(folder.path(), testsupport::smallNemotronGeometry(), tokenPlan({}, kBlank),
                                   {.omittedEncoderOutputs = {"encoded"}});
  const auto missing = expectError<ASRError>([&] { engine.loadModelsFrom(folder.path()); });
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->message(), "Encoder probe produced no `encoded` output");
}

TEST(StreamingNemotron, RunsCompleteChunksOnly) {
  NemotronBench bench(Plan{});
  // One sample short of a chunk runs nothing, and a single further sample completes the first
  // chunk.
  bench.feed(kChunk - 1);
  EXPECT_EQ(bench.chunks(), 0u);
  bench.feed(1);
  EXPECT_EQ(bench.chunks(), 1u);
  // Two more chunks' worth of audio runs exactly two more chunks, for three in total.
  bench.feed(2 * kChunk);
  EXPECT_EQ(bench.chunks(), 3u);
  // Processing again with an empty buffer runs no chunk.
  bench.engine.processBufferedAudio();
  EXPECT_EQ(bench.chunks(), 3u);  // the buffer was emptied
}

TEST(StreamingNemotron, EncoderInputCarriesTheLastMelFramesOfThePreviousChunk) {
  NemotronBench bench(Plan{});
  std::vector<float> audio(2 * kChunk);
  // A sine wave makes mel frames differ from chunk to chunk and from position to position, so a
  // misplaced or missing frame changes the comparison.
  for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = 0.3f * std::sin(static_cast<float>(i) * 0.01f);
  auto buffer = audioBuffer(static_cast<std::int64_t>(audio.size()));
  buffer.setChannelFromFloat(0, audio);
  bench.engine.appendAudio(buffer);
  bench.engine.processBufferedAudio();

  // A separate 16-band extractor recomputes what the engine should have produced for each chunk on
  // its own.
  auto extractor = NemotronMelExtractor::standard(16);
  const auto calls = bench.probe->calls();
  // The three calls are the load's probe and then the two chunks.
  ASSERT_EQ(calls.size(), 3u);
  // The encoder input holds 20 frames: 4 carried from the previous chunk followed by the first 16
  // of this chunk's 17 frames.
  const std::int64_t bands = 16, total = 20, carried = 4, chunkFrames = 17;
  for (std::size_t k = 0; k < 2; ++k) {
    const auto& call = calls[k + 1];
    EXPECT_EQ(call.melShape, (std::vector<std::int64_t>{1, bands, total}));
    EXPECT_EQ(call.melLength, total);
    std::vector<float> previous;
    if (k == 1) {
      const auto mel = extractor.melSpectrogram(std::span<const float>(audio).first(kChunk));
      previous.assign(static_cast<const float*>(mel->dataPointer()),
                      static_cast<const float*>(mel->dataPointer()) + mel->count());
    }
    const auto ownMel = extractor.melSpectrogram(std::span<const float>(audio).subspan(k * kChunk, kChunk));
    for (std::int64_t band = 0; band < bands; ++band) {
      for (std::int64_t frame = 0; frame < total; ++frame) {
        const float seen = call.mel[static_cast<std::size_t>(band * total + frame)];
        float expected = 0.0f;  // nothing is carried into the first chunk
        if (frame < carried) {
          // The carried frames are the previous chunk's last four, indices 13 to 16 of its 17
          // frames. For frame 0 of band b that is b * 17 + 13.
          if (k == 1) expected = previous[static_cast<std::size_t>(band * chunkFrames + chunkFrames - carried + frame)];
        } else {
          // Frame 4 of the encoder input is frame 0 of this chunk's own mel.
          expected = static_cast<float>(ownMel->value(band * chunkFrames + frame - carried));
        }
        ASSERT_EQ(seen, expected) << "chunk " << k << ", band " << band << ", frame " << frame;
      }
    }
    // The cache length each call returns is fed into the next call. It starts at 1 and grows by
    // the chunk's 2 encoder frames, giving 1 and then 3.
    EXPECT_EQ(call.cacheLength, static_cast<std::int64_t>(1 + 2 * k));  // caches loop back
  }
}

TEST(StreamingNemotron, DecodesGreedilyWithAbsoluteTimings) {
  // Frame 1 emits two tokens; frame 2 (the second chunk's frame 0) one.
  NemotronBench bench(Plan{{1, {5, 6}}, {2, {7}}});
  std::vector<std::string> partials;
  bench.engine.setPartialTranscriptCallback([&](const std::string& text) { partials.push_back(text); });
  // process() returns an empty string here. The text arrives through the partial callback instead.
  EXPECT_EQ(bench.engine.process(audioBuffer(3 * kChunk, 0.1f)), "");
  // The callback fires only when a chunk adds tokens, so the third chunk, which adds none, adds no
  // partial.
  EXPECT_EQ(partials, (std::vector<std::string>{"w5 w6", "w5 w6 w7"}));  // not after the silent third chunk
  const auto timings = bench.engine.getTokenTimings();
  ASSERT_EQ(timings.size(), 3u);
  // With 2 encoder frames per 2560-sample chunk, each frame spans 0.08 s. Frame 1 therefore runs
  // from 0.08 to 0.16 s, with confidence 1.
  EXPECT_EQ(timings[0], (TokenTiming{"\u2581w5", 5, 0.08, 0.16, 1.0f}));
  EXPECT_EQ(timings[1].tokenId, 6);
  // The absolute frame is 2, so the token runs from 2 * 0.08 = 0.16 s to 0.24 s.
  EXPECT_DOUBLE_EQ(timings[2].startTime, 0.16);  // frame 0 of the second chunk: after its 2 frames
  EXPECT_DOUBLE_EQ(timings[2].endTime, 0.24);
}

TEST(StreamingNemotron, AFrameEmitsAtMostTenTokens) {
  // Every step answers a token other than the last one fed, forever.
  NemotronBench bench([](std::int64_t frame, std::int64_t lastToken) {
    // On frame 0 the script never answers blank. It alternates between tokens 1 and 2, so only the
    // engine's per-frame limit ends that frame's loop.
    return JointDecision{.token = frame == 0 ? (lastToken == 1 ? 2 : 1) : kBlank};
  });
  bench.feed(kChunk);
  EXPECT_EQ(bench.engine.getTokenTimings().size(), 10u);
}

TEST(StreamingNemotron, FinishPadsTheRestAndHandsOverTheTimings) {
  NemotronBench bench(Plan{{0, {3}}});
  // 1000 samples are less than one chunk, so only finish can decode them, by padding them to a
  // full chunk.
  bench.engine.appendAudio(audioBuffer(1000, 0.1f));
  // The timings returned are kept as the last finish's timings, and the running timings are
  // cleared.
  const auto [text, timings] = bench.engine.finishWithTokenTimings();
  EXPECT_EQ(text, "w3");
  EXPECT_EQ(timings.size(), 1u);
  EXPECT_EQ(bench.chunks(), 1u);
  EXPECT_EQ(bench.engine.getLastFinishTokenTimings(), timings);
  EXPECT_TRUE(bench.engine.getTokenTimings().empty());
  // A second finish with nothing buffered returns nothing and clears the last finish's timings.
  EXPECT_EQ(bench.engine.finish(), "");
  EXPECT_TRUE(bench.engine.getLastFinishTokenTimings().empty());

  // The stream goes on: the padded chunk moved the frame clock by its frames.
  bench.feed(kChunk);
  // The padded chunk advanced the cache length from 1 to 3, so the next chunk sees 3.
  EXPECT_EQ(bench.probe->calls().back().cacheLength, 3);

  StreamingNemotronAsrManager unloaded;
  // Finishing without loaded models throws, even though nothing is buffered.
  EXPECT_TRUE(expectError<ASRError>([&] { unloaded.finish(); }));
}

// Audio appended without processing is decoded whole by finish(): every complete chunk, then
// the padded rest.
TEST(StreamingNemotron, FinishDecodesEveryPendingChunk) {
  // Frames 0, 2 and 4 are the first frames of chunks one, two and three. The third chunk is the
  // 100 leftover samples, padded by finish.
  NemotronBench bench(Plan{{0, {1}}, {2, {2}}, {4, {3}}});
  bench.engine.appendAudio(audioBuffer(2 * kChunk + 100, 0.1f));
  EXPECT_EQ(bench.engine.finish(), "w1 w2 w3");
  EXPECT_EQ(bench.chunks(), 3u);
}

// A chunk that fails part way (after its encoder call and a decoded token) leaves caches,
// carried mel frames, decoder state, tokens, timings and counters as they were; the retry
// gives every token once.
TEST(StreamingNemotron, AFailedChunkIsRetriedWithoutLosingOrRepeatingTokens) {
  // The atomic counter makes the joint throw on frame 3 once and succeed on every later attempt.
  std::atomic<int> failures{1};
  const auto plan = tokenPlan({{0, {5}}, {2, {6}}, {3, {7}}}, kBlank);
  NemotronBench bench([&](std::int64_t frame, std::int64_t lastToken) {
    if (frame == 3 && failures-- > 0) throw std::runtime_error("joint failed");
    return plan(frame, lastToken);
  });
  // The first chunk succeeds and emits w5.
  bench.feed(kChunk);
  bench.engine.appendAudio(audioBuffer(kChunk, 0.2f));
  // The second chunk emits w6 on frame 2 and then throws on frame 3. That partial progress must be
  // undone.
  EXPECT_ANY_THROW(bench.engine.processBufferedAudio());
  // Only w5 is kept, because w6 from the failed attempt was dropped along with its timing.
  EXPECT_EQ(bench.engine.getPartialTranscript(), "w5");
  EXPECT_EQ(bench.engine.getTokenTimings().size(), 1u);
  // The retry reuses the audio that stayed buffered after the failure.
  bench.engine.processBufferedAudio();
  EXPECT_EQ(bench.engine.getPartialTranscript(), "w5 w6 w7");
  const auto calls = bench.probe->calls();
  ASSERT_EQ(calls.size(), 4u);
  // The calls are the probe, chunk one, the failed chunk two and its retry. The last two received
  // identical caches and mel input.
  EXPECT_EQ(calls[3].cacheLength, calls[2].cacheLength);
  EXPECT_EQ(calls[3].mel, calls[2].mel);  // the same carried frames
  // Token w7 comes from frame 3, which starts at 3 * 0.08 = 0.24 s.
  EXPECT_DOUBLE_EQ(bench.engine.getTokenTimings().back().startTime, 0.24);
}

TEST(StreamingNemotron, CachesAnEncoderDoesNotReturnStayAsTheyWere) {
  NemotronBench bench(tokenPlan({}, kBlank),
                      {.omittedEncoderOutputs = {"cache_channel_out", "cache_time_out", "cache_len_out"}});
  bench.feed(2 * kChunk);
  for (const auto& call : bench.probe->calls()) EXPECT_EQ(call.cacheLength, 1);
}

TEST(StreamingNemotron, FusedNetworkServesWhenTheExportHasIt) {
  testsupport::TemporaryDirectory other;
  // The fused network's script emits a different token, so the output shows which network decoded.
  NemotronBench bench(tokenPlan({{0, {1}}}, kBlank), {.fusedScript = tokenPlan({{0, {2}}}, kBlank)});
  bench.feed(kChunk);
  EXPECT_EQ(bench.engine.finish(), "w2");

  // A reload from an export without the fused network drops the previous one: two exports are
  // never mixed.
  testsupport::writeNemotronExport(other.path(), bench.geometry, tokenPlan({{0, {1}}}, kBlank));
  // Loading an export without a fused network must drop the previous one, and w1 shows the
  // separate networks now decode.
  bench.engine.loadModelsFrom(other.path());
  bench.feed(kChunk);
  EXPECT_EQ(bench.engine.finish(), "w1");
}

TEST(StreamingNemotron, NeedsTheModelsToDecodeButNotToAppend) {
  StreamingNemotronAsrManager engine;
  EXPECT_EQ(engine.getPartialTranscript(), "");
  // Appending only buffers audio, so it works before any load.
  EXPECT_NO_THROW(engine.appendAudio(audioBuffer(kChunk)));
  EXPECT_TRUE(expectError<ASRError>([&] { engine.processBufferedAudio(); }));
  EXPECT_TRUE(expectError<ASRError>([&] { engine.process(audioBuffer(kChunk)); }));
}

TEST(StreamingNemotron, ResetStartsAFreshStreamAndCleanupReleasesTheModels) {
  std::vector<std::int64_t> firstFed;
  const auto plan = tokenPlan({{0, {4}}}, kBlank);
  NemotronBench bench([&](std::int64_t frame, std::int64_t lastToken) {
    // This records the token the decoder was last fed whenever the joint sees frame 0.
    if (frame == 0) firstFed.push_back(lastToken);
    return plan(frame, lastToken);
  });
  bench.feed(2 * kChunk);
  // Reset follows two chunks, so the frame clock, caches, carried frames and decoder state had all
  // moved.
  bench.engine.reset();
  EXPECT_EQ(bench.engine.getPartialTranscript(), "");
  firstFed.clear();
  bench.feed(kChunk);
  EXPECT_EQ(bench.engine.getPartialTranscript(), "w4");
  // The first token fed after the reset is the blank, so decoding restarted from a fresh decoder
  // state.
  EXPECT_EQ(firstFed.front(), kBlank);
  const auto last = bench.probe->calls().back();
  EXPECT_EQ(last.cacheLength, 1);
  // band * 20 is the first encoder-input frame of each band. Zeros there mean no mel frames were
  // carried over from before the reset.
  for (std::int64_t band = 0; band < 16; ++band) EXPECT_EQ(last.mel[static_cast<std::size_t>(band * 20)], 0.0f);
  // A start time of 0.0 shows the absolute frame clock was reset to zero.
  EXPECT_DOUBLE_EQ(bench.engine.getTokenTimings().front().startTime, 0.0);

  // Cleanup releases the models but keeps the geometry, and a later reload from the same folder
  // decodes again.
  bench.engine.cleanup();
  EXPECT_EQ(bench.engine.getPartialTranscript(), "");
  EXPECT_TRUE(expectError<ASRError>([&] { bench.engine.processBufferedAudio(); }));
  EXPECT_EQ(bench.engine.config(), bench.geometry);  // the geometry stays
  bench.engine.loadModelsFrom(bench.temp.path());
  bench.feed(kChunk);
  EXPECT_EQ(bench.engine.getPartialTranscript(), "w4");
}

TEST(StreamingNemotron, LoadsThroughTheModelCacheInOfflineMode) {
  testsupport::TemporaryDirectory root;
  // Offline mode holds only while the scoped setting lives, and is restored afterwards.
  const testsupport::ScopedSetting offline(ModelHub::offlineMode, ModelHub::setOfflineMode, true);
  StreamingNemotronAsrManager engine(std::nullopt, NemotronChunkSize::ms560);
  // In offline mode, a cache with no export gives a DownloadError instead of a download.
  EXPECT_TRUE(expectError<DownloadError>([&] { engine.loadModels(root.path(), std::nullopt, nullptr); }));
  // The 560 ms request is looked up under nemotron-streaming/560ms below the given root.
  testsupport::writeNemotronExport(root.path() / "nemotron-streaming/560ms", testsupport::smallNemotronGeometry(),
                                   tokenPlan({{0, {8}}}, kBlank));
  // The engine stores the configuration passed to loadModels, which mlConfiguration() then
  // reports.
  const platform::MLModelConfiguration cpu{platform::MLComputeUnits::cpuOnly, false};
  engine.loadModels(root.path(), cpu, nullptr);
  EXPECT_EQ(engine.mlConfiguration(), cpu);
  engine.appendAudio(audioBuffer(kChunk, 0.1f));
  EXPECT_EQ(engine.finish(), "w8");

  // With no requested size, loadModels looks under nemotron-streaming/2240ms.
  StreamingNemotronAsrManager unsized;  // no requested size: the 2240 ms repository
  testsupport::writeNemotronExport(root.path() / "nemotron-streaming/2240ms", testsupport::smallNemotronGeometry(),
                                   tokenPlan({}, kBlank));
  EXPECT_NO_THROW(unsized.loadModels(root.path(), std::nullopt, nullptr));
}

}  // namespace nemotronstreamingtests
