// The blank-span rescue in the session: a loud span the stream decoded as blanks is decoded a
// second time and its words go into the transcript at their place, with one partial callback;
// a second pass without words, or one that fails, leaves the stream exactly as it was; while a
// pass runs, other calls wait for the stream to come back.
//
// The streams here are chunks of 14 windows (17920 samples) fed one window at a time, so every
// chunk is decoded on its own and the encoder's passes come in order: the script knows the
// second pass by the encoder passes it follows. The encoder numbers frames by the cache length
// it is handed, so a second pass from fresh state numbers its frames from 1 again.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "Platform/NeuralRuntime/MLModelError.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyTerm.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "MultilingualStream.hpp"

namespace quenvox::multilingualtest {
namespace nemotronmultilingualrescuetests {

using namespace std::chrono_literals;
using testsupport::tokenPlan;

constexpr std::int64_t kWindow = 1280;
constexpr std::string_view kCategory = "NemotronMultilingualStreaming";

// The stream of these tests, one letter a window ('L' loud, 'q' quiet): a first span whose
// words the stream decodes, a blank span at windows 30 to 35 (closing at window 37, with the
// pre-roll of windows 27 to 29), and a last span with a word.
const std::vector<std::string> kChunks{"LLLLLLqqqqqqqq", "qqqqqqqqqqqqqq", "qqLLLLLLqqqqqq", "qqLLLqqqqqqqqq"};
// The stream's script (frame f is f + 1): "w5 w6" at frames 1 and 2, "w9" at frame 45.
const Plan kStreamPlan{{2, {5}}, {3, {6}}, {46, {9}}};
// The second pass starts at window 27: its frame f is the stream's 27 + f - 1.
constexpr std::int64_t kPassStart = 27;
std::vector<float> windows(std::string_view pattern) {
  std::vector<float> samples;
  for (const char kind : pattern) samples.insert(samples.end(), kWindow, kind == 'L' ? 0.1f : 0.001f);
  return samples;
}

Manager::Runtime rescueRuntime(bool enabled = true, float threshold = 0.0025f) {
  auto runtime = Manager::Runtime::standard();
  runtime.blankRescueEnabled = enabled;
  runtime.rescueRmsThreshold = threshold;
  runtime.vadRmsThreshold = 0;
  return runtime;
}

TokenTiming timed(std::int64_t token, std::int64_t frame, std::string piece = "") {
  if (piece.empty()) piece = "\u2581w" + std::to_string(token);
  return {std::move(piece), token, frame * 0.08, frame * 0.08 + 0.08, 1.0f};
}

// What a stream of these tests runs: the stream's script, the second pass's script and the
// encoder passes of the second pass (counted from the first chunk on), and what each
// prediction does first, with the model's name and the encoder passes so far.
struct RescueScript {
  Plan stream = kStreamPlan;
  Plan pass{};
  std::set<int> passEncoderCalls{4, 5};  // after the three chunks: the span and a chunk of silence
  std::function<void(const std::string& model, int encoderPasses)> before{};
};

// The encoder's calls from the first chunk on; a base, so that it exists before the stream.
struct EncoderPassCount {
  std::shared_ptr<std::atomic<int>> encoderPasses = std::make_shared<std::atomic<int>>(0);
};

// A stream of the session geometry run by a RescueScript.
struct RescueStream : EncoderPassCount, MultilingualStream {
  RescueStream(testsupport::MultilingualExportOptions options, RescueScript script,
               Manager::Runtime runtime = rescueRuntime())
      : MultilingualStream(scripted(std::move(options), std::move(script)), std::move(runtime), Session::geometry()) {
    *encoderPasses = 0;  // the warm-up's passes are not counted
  }

  testsupport::MultilingualExportOptions scripted(testsupport::MultilingualExportOptions options, RescueScript script) {
    options.encoderFrames = 14;
    options.beforePrediction = [passes = encoderPasses, before = std::move(script.before)](const std::string& model) {
      if (model == "encoder") ++*passes;
      if (before) before(model, *passes);
    };
    options.script = [passes = encoderPasses, calls = std::move(script.passEncoderCalls),
                      stream = tokenPlan(std::move(script.stream), kBlank),
                      pass = tokenPlan(std::move(script.pass), kBlank)](std::int64_t frame, std::int64_t lastToken) {
      return calls.contains(*passes) ? pass(frame, lastToken) : stream(frame, lastToken);
    };
    return options;
  }

  // Feeds the chunks from `first` to `end`, one window per call.
  void feed(std::size_t first = 0, std::size_t end = kChunks.size()) {
    for (std::size_t k = first; k < end; ++k) {
      const auto samples = windows(kChunks[k]);
      for (std::size_t at = 0; at < samples.size(); at += kWindow) {
        manager.process(std::span<const float>(samples).subspan(at, kWindow));
      }
    }
  }
};

// Words at the second pass's frames 5 and 6: the stream's frames 31 and 32.
const Plan kRescuedWords{{5, {7}}, {6, {8}}};

TEST(MultilingualRescue, ABlankSpanIsRescuedIntoItsPlace) {
  const std::vector<TokenTiming> timings{timed(5, 1), timed(6, 2), timed(7, 31), timed(8, 32), timed(9, 45)};
  struct Case {
    std::string name;
    std::set<std::string> models;
    bool stateful = false;
  };
  std::vector<Case> cases;
  for (const auto& route : everyRoute()) cases.push_back({route.name, route.models});
  cases.push_back({"B1, stateful encoder", {"decoder_joint"}, true});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ScopedLogCapture log;
    RescueStream stream({.models = c.models, .statefulEncoder = c.stateful, .batchedProjShape = {1, 8, 640}},
                        {.pass = kRescuedWords});
    std::vector<std::string> partials;
    stream.manager.setPartialCallback([&](const std::string& partial) { partials.push_back(partial); });
    stream.feed();
    EXPECT_EQ(*stream.encoderPasses, 6);
    // One callback for the rescue, with the merged text; none from the pass itself.
    EXPECT_EQ(partials, (std::vector<std::string>{"w5 w6", "w5 w6 w7 w8", "w5 w6 w7 w8 w9"}));
    EXPECT_EQ(stream.manager.statistics().detectedBlankSpanCount, 1);
    EXPECT_EQ(stream.manager.statistics().blankRescueCount, 1);
    EXPECT_EQ(stream.manager.absoluteFrameBase(), 56);
    EXPECT_EQ(stream.manager.processedChunks(), 4);
    EXPECT_TRUE(log->logged("Blank-span rescue recovered 2 token(s) from a 0.88s span at frame 27"));

    const auto finished = stream.manager.finishWithTokenTimings();
    EXPECT_EQ(finished.text, "w5 w6 w7 w8 w9");
    EXPECT_EQ(finished.timings, timings);
  }
}

TEST(MultilingualRescue, ASpanStillOpenAtTheEndIsRescuedByFinish) {
  // Three chunks, the last ending loud: finish() has no rest to pad and closes the span.
  RescueStream stream({.models = {"decoder_joint"}}, {.pass = kRescuedWords});
  stream.feed(0, 2);
  const auto last = windows("qqqqqqqqqqLLLL");  // windows 38 to 41
  stream.manager.process(last);
  EXPECT_EQ(stream.manager.statistics().detectedBlankSpanCount, 0);
  // The span holds windows 35 to 41 (three of pre-roll): its frames 5 and 6 are 39 and 40.
  const auto finished = stream.manager.finishWithTokenTimings();
  EXPECT_EQ(finished.text, "w5 w6 w7 w8");
  EXPECT_EQ(finished.timings, (std::vector<TokenTiming>{timed(5, 1), timed(6, 2), timed(7, 39), timed(8, 40)}));
  EXPECT_EQ(stream.manager.statistics().blankRescueCount, 1);
}

TEST(MultilingualRescue, NoSpanIsFollowedWhenTheRescueIsOff) {
  const std::pair<const char*, Manager::Runtime> cases[] = {
      {"switched off", rescueRuntime(false)},
      {"threshold 0", rescueRuntime(true, 0)},
      {"negative threshold", rescueRuntime(true, -1)},
  };
  for (const auto& [name, runtime] : cases) {
    SCOPED_TRACE(name);
    RescueStream stream({.models = {"decoder_joint"}}, {.passEncoderCalls = {}}, runtime);
    stream.feed();
    EXPECT_EQ(*stream.encoderPasses, 4);
    EXPECT_EQ(stream.manager.statistics().detectedBlankSpanCount, 0);
    EXPECT_EQ(stream.manager.finish(), "w5 w6 w9");
  }
}

// The stream's fields that a second pass sets aside, as values.
struct StreamFields {
  std::vector<std::int64_t> ids;
  std::vector<TokenTiming> timings;
  std::int64_t frameBase = 0, processedChunks = 0, chunkCount = 0, vadSkipCount = 0;
  std::optional<std::string> language;
  double cacheLen = 0, cacheChannel = 0, hidden = 0, cell = 0, melCache = 0;
  std::int32_t lastToken = 0;
  bool prefetched = false;
  bool operator==(const StreamFields&) const = default;
};

StreamFields fieldsOf(const Manager& manager) {
  const auto state = manager.streamState();
  const auto statistics = manager.statistics();
  return {.ids = manager.accumulatedTokenIds(),
          .timings = manager.getTokenTimings(),
          .frameBase = manager.absoluteFrameBase(),
          .processedChunks = manager.processedChunks(),
          .chunkCount = statistics.chunkCount,
          .vadSkipCount = statistics.vadSkipCount,
          .language = manager.detectedLanguage(),
          .cacheLen = firstValue(state.cacheLen),
          .cacheChannel = firstValue(state.cacheChannel),
          .hidden = firstValue(state.hState),
          .cell = firstValue(state.cState),
          .melCache = firstValue(state.melCache),
          .lastToken = state.lastToken,
          .prefetched = state.prefetchedEncoded != nullptr};
}

// A stream with the custom vocabulary term "qzz" ("▁q" is id 9 and "zz" id 10), its energy
// gate skipping every quiet chunk (the second: the encoder then numbers chunk 3's frames 15 to
// 28 and chunk 4's 29 to 42). Chunk 3 ends with ids 11 to 19 and 9 at its last frame, ten tokens, the most a frame
// gives: the bias proposes "zz" at the next step, the first of chunk 4.
struct BiasedGatedStream : RescueStream {
  BiasedGatedStream(bool rescue, RescueScript script)
      : RescueStream({.models = {"decoder_joint"}, .pieces = {{9, "\u2581q"}, {10, "zz"}, {20, ","}}},
                     withQ(std::move(script)), runtime(rescue)) {
    manager.setCustomVocabulary({CustomVocabularyTerm({.text = "qzz", .weight = 2.0f})});
  }
  static RescueScript withQ(RescueScript script) {
    script.stream.emplace(28, std::vector<std::int64_t>{11, 12, 13, 14, 15, 16, 17, 18, 19, 9});
    script.stream.emplace(32, std::vector<std::int64_t>{21});  // the last span's word, at frame 45
    if (!script.passEncoderCalls.empty()) script.passEncoderCalls = {3};  // the pass's silence is skipped too
    return script;
  }
  static Manager::Runtime runtime(bool rescue) {
    auto runtime = rescueRuntime(rescue);
    runtime.vadRmsThreshold = 0.01f;
    runtime.vadHangoverChunks = 1;
    return runtime;
  }
};

TEST(MultilingualRescue, ASecondPassWithoutWordsLeavesTheStreamAsItWas) {
  // The pass finds a language tag and a comma: no word. Had it left its mark on the language,
  // the gate's count, the chunk count or the bias's match (which would then not propose "zz"),
  // the streams would differ.
  testsupport::ScopedLogCapture log;
  const RescueScript script{.pass = {{5, {kFrTag, 20}}}};
  BiasedGatedStream reference(false, {.passEncoderCalls = {}}), rescued(true, script);
  ASSERT_TRUE(rescued.manager.vocabularyBiasActive());
  reference.feed(0, 3);
  rescued.feed(0, 3);
  EXPECT_EQ(*rescued.encoderPasses, 3);
  EXPECT_EQ(rescued.manager.statistics().detectedBlankSpanCount, 1);
  EXPECT_EQ(rescued.manager.statistics().blankRescueCount, 0);
  EXPECT_TRUE(log->logged("Blank-span rescue found no lexical content in a 0.88s span at frame 27"));
  EXPECT_EQ(rescued.manager.statistics().vadSkipCount, 1);
  EXPECT_EQ(fieldsOf(rescued.manager), fieldsOf(reference.manager));

  reference.feed(3);
  rescued.feed(3);
  const auto expected = reference.manager.finishWithTokenTimings();
  const auto finished = rescued.manager.finishWithTokenTimings();
  EXPECT_EQ(finished.text, "w5 w6 w11 w12 w13 w14 w15 w16 w17 w18 w19 qzz w21");
  EXPECT_EQ(finished.text, expected.text);
  EXPECT_EQ(finished.timings, expected.timings);
}

TEST(MultilingualRescue, AFailedSecondPassTakesNothingAndGivesTheStreamBack) {
  // The pass's span chunk finds "w7 w8", then its chunk of silence fails.
  const auto failing = [](const std::string& model, int passes) {
    if (model == "encoder" && passes == 5) {
      throw platform::MLModelError(platform::MLModelError::Code::predictionFailed, "injected");
    }
  };
  RescueStream reference({.models = {"decoder_joint"}}, {.passEncoderCalls = {}}, rescueRuntime(false));
  RescueStream stream({.models = {"decoder_joint"}}, {.pass = kRescuedWords, .before = failing});
  std::vector<std::string> partials;
  stream.manager.setPartialCallback([&](const std::string& partial) { partials.push_back(partial); });
  reference.feed(0, 3);
  stream.feed(0, 2);
  const auto last = windows(kChunks[2]);
  for (std::size_t at = 0; at + kWindow < last.size(); at += kWindow) {
    stream.manager.process(std::span<const float>(last).subspan(at, kWindow));
  }
  EXPECT_TRUE(testsupport::expectError<platform::MLModelError>(
      [&] { stream.manager.process(std::span<const float>(last).subspan(last.size() - kWindow)); }));
  EXPECT_EQ(fieldsOf(stream.manager), fieldsOf(reference.manager));
  EXPECT_EQ(stream.manager.statistics().blankRescueCount, 0);

  // The chunk is decoded and the callback back: the stream goes on.
  reference.feed(3);
  stream.feed(3);
  EXPECT_EQ(partials, (std::vector<std::string>{"w5 w6", "w5 w6 w9"}));
  EXPECT_EQ(stream.manager.finishWithTokenTimings().timings, reference.manager.finishWithTokenTimings().timings);
}

TEST(MultilingualRescue, AFailedSecondPassOverlappedByALoadTakesNothing) {
  // While the pass runs, a load on another thread replaces the stream (keeping the
  // transcript); then the pass fails. The words the pass had found must go all the same.
  // The load replaces the export at once, then waits for the stream to come back.
  std::function<void()> midPass;
  std::future<void> load;
  const auto failing = [&](const std::string& model, int passes) {
    if (model != "encoder" || passes != 5 || !midPass) return;
    midPass();
    midPass = nullptr;
    throw platform::MLModelError(platform::MLModelError::Code::predictionFailed, "injected");
  };
  RescueStream stream({.models = {"decoder_joint"}}, {.pass = kRescuedWords, .before = failing});
  midPass = [&] {
    load = std::async(std::launch::async, [&] { stream.manager.loadModels(stream.folder.path()); });
    // Time for it to replace the export; should it be late, the pass fails all the same.
    std::this_thread::sleep_for(200ms);
  };
  stream.feed(0, 2);
  const auto before = stream.manager.accumulatedTokenIds();
  ASSERT_FALSE(before.empty());
  const auto last = windows(kChunks[2]);
  for (std::size_t at = 0; at + kWindow < last.size(); at += kWindow) {
    stream.manager.process(std::span<const float>(last).subspan(at, kWindow));
  }
  EXPECT_TRUE(testsupport::expectError<platform::MLModelError>(
      [&] { stream.manager.process(std::span<const float>(last).subspan(last.size() - kWindow)); }));
  ASSERT_TRUE(load.valid());  // the load did begin during the pass
  load.get();
  EXPECT_EQ(stream.manager.accumulatedTokenIds(), before);
  EXPECT_EQ(stream.manager.getTokenTimings().size(), before.size());
}

TEST(MultilingualRescue, AFailedSecondPassInFinishKeepsNoOutputEncodedAhead) {
  // finish() decodes the span's chunk while it encodes the rest padded with zeros ahead (pass
  // 4); the second pass fails at its first encoder pass. Audio appended after the failure
  // replaces the padding, so the output made ahead must go: the next chunk encodes itself.
  const auto failing = [](const std::string& model, int passes) {
    if (model == "encoder" && passes == 5) {
      throw platform::MLModelError(platform::MLModelError::Code::predictionFailed, "injected");
    }
  };
  RescueStream stream({.models = {"decoder_joint"}}, {.pass = kRescuedWords, .passEncoderCalls = {5}, .before = failing});
  stream.feed(0, 2);
  const auto span = windows(kChunks[2]);
  const auto head = windows("LLL");
  stream.manager.appendAudio(testsupport::audioBuffer(span));
  stream.manager.appendAudio(testsupport::audioBuffer(head));
  EXPECT_TRUE(testsupport::expectError<platform::MLModelError>([&] { stream.manager.finish(); }));
  EXPECT_EQ(*stream.encoderPasses, 5);
  const auto after = stream.manager.streamState();
  EXPECT_FALSE(after.prefetchedEncoded);
  EXPECT_FALSE(after.prefetchedEncoderProj);

  // The rest and what follows it make the next chunk, encoded from its own audio.
  const auto tail = windows("qqqqqqqqqqq");
  stream.manager.process(tail);
  EXPECT_EQ(*stream.encoderPasses, 6);
  EXPECT_EQ(stream.manager.processedChunks(), 4);
}

TEST(MultilingualRescue, OtherCallsWaitForTheStreamToComeBack) {
  // At the second pass's first encoder pass another thread reads the timings and sets a new
  // callback: it sees the stream after the pass, and its callback is not undone.
  std::mutex lock;
  std::condition_variable calling;
  bool otherCalls = false;
  std::thread other;
  Manager* manager = nullptr;
  std::vector<TokenTiming> seen;
  std::vector<std::string> first, second;
  const auto during = [&](const std::string& model, int passes) {
    if (model != "encoder" || passes != 4) return;
    other = std::thread([&] {
      {
        std::lock_guard guard(lock);
        otherCalls = true;
      }
      calling.notify_all();
      manager->setPartialCallback([&](const std::string& partial) { second.push_back(partial); });
      seen = manager->getTokenTimings();
    });
    std::unique_lock guard(lock);
    calling.wait(guard, [&] { return otherCalls; });
    guard.unlock();
    std::this_thread::sleep_for(100ms);  // the other thread is in its call by now
  };
  RescueStream stream({.models = {"decoder_joint"}}, {.pass = kRescuedWords, .before = during});
  manager = &stream.manager;
  stream.manager.setPartialCallback([&](const std::string& partial) { first.push_back(partial); });
  stream.feed(0, 3);
  ASSERT_TRUE(other.joinable());
  other.join();
  EXPECT_EQ(seen, (std::vector<TokenTiming>{timed(5, 1), timed(6, 2), timed(7, 31), timed(8, 32)}));
  stream.feed(3);
  EXPECT_EQ(first, (std::vector<std::string>{"w5 w6", "w5 w6 w7 w8"}));
  EXPECT_EQ(second, (std::vector<std::string>{"w5 w6 w7 w8 w9"}));
}

}  // namespace nemotronmultilingualrescuetests
}  // namespace quenvox::multilingualtest
