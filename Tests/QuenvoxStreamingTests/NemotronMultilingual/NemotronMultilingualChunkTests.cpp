// The chunk pipeline: the model check, the chunk energy gate, mel with carried frames, the
// stateful and explicit-cache encoders, the speculative switch read on every chunk, the
// partial callback, the next chunk's encoder pass run while a chunk decodes, and a failed chunk
// that leaves the stream as it was, so that feeding it again neither loses nor repeats a token.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "Quenvox/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"
#include "Platform/NeuralRuntime/MLModelError.hpp"
#include "Support/ExpectError.hpp"
#include "Support/ScopedSetting.hpp"
#include "MultilingualStream.hpp"

namespace quenvox::multilingualtest {
namespace {

using testsupport::tokenPlan;
using namespace std::chrono_literals;

const std::vector<float> kLoud(kChunk, 0.1f);
const std::vector<float> kQuiet(kChunk, 0.001f);

TEST(MultilingualChunk, AManagerWithoutModelsChangesNothing) {
  Manager manager;
  const auto error = testsupport::expectError<ASRError>([&] { manager.processChunk(kLoud, std::nullopt); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), ASRError::Kind::notInitialized);
  EXPECT_EQ(manager.statistics().chunkCount, 0);
}

// Loud, quiet, quiet, quiet, loud with two quiet chunks of hangover: the first quiet chunk is
// decoded, the next two are skipped (the frame clock moving on by their 2 frames of audio
// each, not by the 3 frames a decoded chunk gives), and the loud one ends the run.
TEST(MultilingualChunk, TheEnergyGateSkipsQuietChunksAfterTheHangover) {
  // Every frame emits its own number.
  const auto everyFrame = [](std::int64_t frame, std::int64_t lastToken) {
    return testsupport::JointDecision{.token = lastToken == frame ? kBlank : frame};
  };
  MultilingualStream stream({.encoderFrames = 3, .script = everyFrame}, gatedRuntime(0.01f, 2));
  int callbacks = 0;
  stream.manager.setPartialCallback([&](const std::string&) { ++callbacks; });
  for (const auto* chunk : {&kLoud, &kQuiet, &kQuiet, &kQuiet, &kLoud}) stream.manager.processChunk(*chunk, std::nullopt);
  const auto statistics = stream.manager.statistics();
  EXPECT_EQ(statistics.chunkCount, 5);
  EXPECT_EQ(statistics.vadSkipCount, 2);
  EXPECT_EQ(stream.manager.processedChunks(), 3);
  EXPECT_EQ(stream.count("encoder"), 3u);
  EXPECT_EQ(callbacks, 3);
  EXPECT_EQ(stream.manager.absoluteFrameBase(), 3 * 3 + 2 * 2);
  // The last chunk's tokens are timed after the skipped audio: its first frame is frame 10.
  EXPECT_DOUBLE_EQ(stream.manager.getTokenTimings()[6].startTime, 10 * 0.08);

  // An empty chunk is quiet.
  stream.manager.processChunk({}, std::nullopt);
  stream.manager.processChunk({}, std::nullopt);
  EXPECT_EQ(stream.manager.statistics().vadSkipCount, 3);

  // Without a threshold every chunk is decoded.
  MultilingualStream ungated;
  for (const auto* chunk : {&kQuiet, &kQuiet, &kQuiet}) ungated.manager.processChunk(*chunk, std::nullopt);
  EXPECT_EQ(ungated.manager.processedChunks(), 3);
  EXPECT_EQ(ungated.manager.statistics().vadSkipCount, 0);
}

// Each chunk's encoder input: the last 4 mel frames of the chunk before (none before the
// first), then the chunk's own first 16, from the prefetch as from the chunk itself.
TEST(MultilingualChunk, TheEncoderSeesTheCarriedMelFramesOfThePreviousChunk) {
  std::vector<std::vector<float>> chunks(3, std::vector<float>(kChunk));
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    for (std::size_t i = 0; i < kChunk; ++i) chunks[k][i] = 0.2f * std::sin(static_cast<float>(k * kChunk + i) * 0.013f);
  }
  auto extractor = NemotronMelExtractor::standard(16);
  for (const bool prefetch : {false, true}) {
    SCOPED_TRACE(prefetch ? "prefetched" : "one at a time");
    MultilingualStream stream;
    for (std::size_t k = 0; k < chunks.size(); ++k) {
      const bool next = prefetch && k + 1 < chunks.size();
      stream.manager.processChunk(chunks[k], next ? std::optional<std::span<const float>>(chunks[k + 1]) : std::nullopt);
    }
    const auto calls = stream.calls->calls();
    const auto inputs = stream.calls->inputs();
    std::vector<std::shared_ptr<platform::MLMultiArray>> mels;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].model == "encoder") mels.push_back(inputs[i].at("mel"));
    }
    ASSERT_EQ(mels.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
      const auto own = extractor.melSpectrogram(chunks[k]);  // [1, 16, 17]
      const auto previous = k > 0 ? extractor.melSpectrogram(chunks[k - 1]) : nullptr;
      for (const std::int64_t band : {0, 9, 15}) {
        for (std::int64_t frame = 0; frame < 20; ++frame) {
          const double expected = frame < 4 ? (previous ? previous->value(band * 17 + 13 + frame) : 0.0)
                                            : own->value(band * 17 + frame - 4);
          ASSERT_EQ(mels[k]->value(band * 20 + frame), expected) << "chunk " << k << " band " << band << " frame " << frame;
        }
      }
    }
  }
}

TEST(MultilingualChunk, AStatefulEncoderKeepsItsCachesInItsModelState) {
  MultilingualStream stream({.statefulEncoder = true, .script = tokenPlan({{3, {5}}}, kBlank)});
  stream.decodeChunks(3, true);  // the next chunk is offered, but a model state cannot be shared
  std::set<std::string> given;
  const auto calls = stream.calls->calls();
  const auto inputs = stream.calls->inputs();
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].model != "encoder") continue;
    for (const auto& [name, array] : inputs[i]) given.insert(name);
  }
  EXPECT_EQ(given, (std::set<std::string>{"mel", "mel_length", "cache_len", "prompt_id"}));
  EXPECT_EQ(stream.manager.accumulatedTokenIds(), (std::vector<std::int64_t>{5}));
  EXPECT_EQ(stream.manager.streamState().cacheLen->value(0), 7);  // 1 + 3 chunks of 2 frames
  EXPECT_FALSE(stream.manager.streamState().prefetchedEncoded);
}

TEST(MultilingualChunk, AnEncoderWithoutFramesFailsTheChunk) {
  struct Case {
    testsupport::MultilingualExportOptions options;
    std::string message;
  };
  const Case cases[] = {
      {{.omittedOutputs = {{"encoder", {"encoded"}}}}, "Encoder failed to produce output"},
      // Loading refuses a declared "encoded" of another rank; a flexible one is checked here.
      {{.encodedAnswerShape = std::vector<std::int64_t>{2, 8, 2}},
       "Encoder output \"encoded\" must be [1, D, T], got (2, 8, 2)"},
  };
  for (const auto& c : cases) {
    MultilingualStream stream(c.options);
    const auto error = testsupport::expectError<ASRError>([&] { stream.decodeChunks(1); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), c.message);
    EXPECT_EQ(stream.manager.processedChunks(), 0);
  }
}

TEST(MultilingualChunk, TheSpeculativeSwitchIsReadForEveryChunk) {
  MultilingualStream stream({.models = {"decoder", "joint", "joint_noencproj_batched"}});
  testsupport::ScopedEnvironment speculative("QUENVOX_ENABLE_SMART_SPECULATIVE", std::nullopt);
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, true}, {"No", false}, {"1", true}, {"FALSE", false}, {"0", false}, {"yes", true}};
  for (const auto& [value, windows] : cases) {
    speculative.set(value);
    stream.calls->clear();
    stream.decodeChunks(1);
    EXPECT_EQ(stream.count("joint_noencproj_batched") > 0, windows) << value.value_or("unset");
    EXPECT_EQ(stream.count("joint") > 0, !windows) << value.value_or("unset");
  }

  // Without "encoder_proj" neither speculative decoding nor B3+B1 can run.
  MultilingualStream unprojected(
      {.models = {"decoder", "joint", "decoder_joint_noencproj", "joint_noencproj_batched"}, .encoderProjOutput = false});
  unprojected.decodeChunks(1);
  EXPECT_EQ(unprojected.models(), (std::vector<std::string>{"decoder", "joint", "decoder", "joint"}));
}

// The callback comes once per chunk that emitted, with the whole transcript so far, and
// outside the manager's lock: it may call the manager.
TEST(MultilingualChunk, ThePartialCallbackGetsTheWholeTranscriptOncePerEmittingChunk) {
  MultilingualStream stream({.script = tokenPlan({{1, {5}}, {2, {6}}, {5, {7}}}, kBlank)});
  std::vector<std::string> partials;
  stream.manager.setPartialCallback([&](const std::string& text) {
    partials.push_back(text);
    EXPECT_EQ(stream.manager.getPartialTranscript(), text);
  });
  stream.decodeChunks(3);
  EXPECT_EQ(partials, (std::vector<std::string>{"w5 w6", "w5 w6 w7"}));
}

// --- The next chunk's encoder pass ---

// Encoder calls made off the thread that feeds the chunks: the prefetches.
struct ThreadWatch {
  std::thread::id feeder = std::this_thread::get_id();
  std::atomic<int> offThread{0};

  std::function<void(const std::string&)> hook() {
    return [this](const std::string& model) {
      if (model == "encoder" && std::this_thread::get_id() != feeder) ++offThread;
    };
  }
};

TEST(MultilingualChunk, TheNextChunkIsEncodedAheadWithTheSameResult) {
  const Plan plan{{2, {5, 6}}, {3, {7}}, {6, {8}}, {8, {9}}};
  testsupport::ScopedEnvironment tripleStage("QUENVOX_DISABLE_TRIPLE_STAGE", std::nullopt);
  const std::pair<std::optional<std::string>, int> cases[] = {{std::nullopt, 3}, {"", 0}, {"0", 0}};
  for (const auto& [value, prefetches] : cases) {
    SCOPED_TRACE(value.value_or("unset"));
    tripleStage.set(value);
    for (const auto& route : everyRoute()) {
      SCOPED_TRACE(route.name);
      ThreadWatch watch;
      MultilingualStream stream({.models = route.models, .script = tokenPlan(plan, kBlank), .beforePrediction = watch.hook()});
      stream.decodeChunks(4, true);
      EXPECT_EQ(watch.offThread, prefetches);
      EXPECT_EQ(stream.count("encoder"), 4u);
      EXPECT_EQ(stream.manager.getPartialTranscript(), "w5 w6 w7 w8 w9");
      EXPECT_DOUBLE_EQ(stream.manager.getTokenTimings().back().startTime, 7 * 0.08);
      EXPECT_EQ(stream.manager.streamState().cacheLen->value(0), 9);
    }
  }
}

// The prefetch waits for a decode step of the chunk that started it: decoding goes on while
// the next chunk is encoded.
TEST(MultilingualChunk, ThePrefetchRunsWhileTheChunkDecodes) {
  std::mutex lock;
  std::condition_variable stepped;
  int steps = 0;
  std::atomic<bool> overlapped{false};
  const auto feeder = std::this_thread::get_id();
  MultilingualStream stream({.models = {"decoder_joint"}, .beforePrediction = [&](const std::string& model) {
                               std::unique_lock guard(lock);
                               if (model == "decoder_joint") {
                                 ++steps;
                                 stepped.notify_all();
                               } else if (std::this_thread::get_id() != feeder) {
                                 overlapped = stepped.wait_for(guard, 5s, [&] { return steps > 0; });
                               }
                             }});
  steps = 0;  // the warm-up's
  stream.decodeChunks(2, true);
  EXPECT_TRUE(overlapped);
}

TEST(MultilingualChunk, NoChunkIsEncodedAheadThatTheGateWouldSkip) {
  ThreadWatch watch;
  MultilingualStream stream({.beforePrediction = watch.hook()}, gatedRuntime(0.01f));
  stream.manager.processChunk(kLoud, kQuiet);
  stream.manager.processChunk(kQuiet, kLoud);  // decoded (the first quiet one)
  EXPECT_EQ(watch.offThread, 1);
  EXPECT_EQ(stream.count("encoder"), 3u);
}

// A chunk that fails (while decoding, in a speculative window, or in the next chunk's encoder
// pass) leaves the stream as it was: tokens, timings, caches, carried mel frames, decoder
// state, frame clock and chunk count; nothing prefetched. Fed again, it gives what a stream
// without the failure gives.
TEST(MultilingualChunk, AFailedChunkLeavesTheStreamAsItWas) {
  const Plan plan{{2, {5}}, {3, {6, 7}}, {4, {8}}, {5, {9}}, {7, {10}}};
  struct Case {
    const char* what;
    std::set<std::string> models;
    bool stateful;
    const char* failing;  // the model whose call fails
    int call;             // which of its calls in the second chunk
    bool offThread;       // the failing call is the next chunk's encoder pass
  };
  // The second chunk: frame 2 emits 6 and 7, frame 3 emits 8.
  const Case cases[] = {
      {"a decode step", {"decoder_joint"}, false, "decoder_joint", 5, false},
      {"a decode step, stateful encoder", {"decoder_joint"}, true, "decoder_joint", 5, false},
      {"a speculative window", {"decoder", "joint", "joint_noencproj_batched"}, false, "joint_noencproj_batched", 2, false},
      {"a drained frame", {"decoder", "joint", "joint_noencproj_batched"}, false, "joint", 2, false},
      {"the next chunk's encoder pass", {"decoder_joint"}, false, "encoder", 1, true},
  };
  const auto feed = [](MultilingualStream& stream, std::int64_t k) {
    stream.manager.processChunk(kLoud, k < 3 ? std::optional<std::span<const float>>(kLoud) : std::nullopt);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MultilingualStream reference({.models = c.models, .statefulEncoder = c.stateful, .script = tokenPlan(plan, kBlank)});
    for (std::int64_t k = 0; k < 4; ++k) feed(reference, k);

    // The second chunk fails once, after frame 2 emitted.
    std::atomic<int> armed{0};
    const auto feeder = std::this_thread::get_id();
    MultilingualStream stream({.models = c.models,
                               .statefulEncoder = c.stateful,
                               .script = tokenPlan(plan, kBlank),
                               .beforePrediction = [&](const std::string& model) {
                                 const bool offThread = std::this_thread::get_id() != feeder;
                                 if (model == c.failing && offThread == c.offThread && armed > 0 && --armed == 0) {
                                   throw platform::MLModelError(platform::MLModelError::Code::predictionFailed, "injected");
                                 }
                               }});
    feed(stream, 0);
    const auto before = stream.manager.streamState();
    const auto ids = stream.manager.accumulatedTokenIds();
    const auto timings = stream.manager.getTokenTimings();
    const auto frameBase = stream.manager.absoluteFrameBase();
    armed = c.call;
    EXPECT_TRUE(testsupport::expectError<platform::MLModelError>([&] { feed(stream, 1); }));
    EXPECT_EQ(armed, 0);
    const auto after = stream.manager.streamState();
    EXPECT_EQ(stream.manager.accumulatedTokenIds(), ids);
    EXPECT_EQ(stream.manager.getTokenTimings(), timings);
    EXPECT_EQ(stream.manager.absoluteFrameBase(), frameBase);
    EXPECT_EQ(stream.manager.processedChunks(), 1);
    EXPECT_EQ(after.hState, before.hState);
    EXPECT_EQ(after.cState, before.cState);
    EXPECT_EQ(after.lastToken, before.lastToken);
    EXPECT_FALSE(after.prefetchedEncoded);
    // The caches of a chunk whose encoder output came prefetched are those it was encoded from.
    const auto& cachesBefore = before.prefetchedEncoded ? before.prefetchedFrom : Manager::EncoderCaches{
        before.cacheChannel, before.cacheTime, before.cacheLen, before.melCache};
    EXPECT_EQ(after.cacheChannel, cachesBefore.cacheChannel);
    EXPECT_EQ(after.cacheLen, cachesBefore.cacheLen);
    EXPECT_EQ(after.melCache, cachesBefore.melCache);

    for (std::int64_t k = 1; k < 4; ++k) feed(stream, k);
    EXPECT_EQ(stream.manager.accumulatedTokenIds(), reference.manager.accumulatedTokenIds());
    EXPECT_EQ(stream.manager.getTokenTimings(), reference.manager.getTokenTimings());
    EXPECT_EQ(stream.manager.streamState().lastToken, reference.manager.streamState().lastToken);
    EXPECT_EQ(firstValue(stream.manager.streamState().hState), firstValue(reference.manager.streamState().hState));
    EXPECT_EQ(stream.manager.absoluteFrameBase(), 8);
  }
}

// The prefetch is waited for on every way out of the chunk: when a chunk fails while the next
// chunk's encoder pass runs, that pass is over by the time the failure reaches the caller.
TEST(MultilingualChunk, AFailedChunkWaitsForTheNextChunksEncoderPass) {
  std::mutex lock;
  std::condition_variable started;
  bool prefetchStarted = false, armed = false;
  std::atomic<bool> prefetchDone{false};
  const auto feeder = std::this_thread::get_id();
  MultilingualStream stream({.models = {"decoder_joint"}, .beforePrediction = [&](const std::string& model) {
                               std::unique_lock guard(lock);
                               if (model == "encoder" && std::this_thread::get_id() != feeder) {
                                 prefetchStarted = true;
                                 started.notify_all();
                                 guard.unlock();
                                 std::this_thread::sleep_for(50ms);
                                 prefetchDone = true;
                               } else if (model == "decoder_joint" && armed) {
                                 started.wait_for(guard, 5s, [&] { return prefetchStarted; });
                                 throw platform::MLModelError(platform::MLModelError::Code::predictionFailed, "injected");
                               }
                             }});
  armed = true;  // after the warm-up
  EXPECT_TRUE(testsupport::expectError<platform::MLModelError>([&] { stream.decodeChunks(2, true); }));
  EXPECT_TRUE(prefetchStarted);
  EXPECT_TRUE(prefetchDone);
}

}  // namespace
}  // namespace quenvox::multilingualtest
