// Streaming speech events: tables of scripted windows and the events they give, through the
// manager and the model double.

#include <gtest/gtest.h>

#include <optional>

#include "Quenvox/VAD/VadError.hpp"
#include "Quenvox/VAD/VadManager.hpp"
#include "Quenvox/VAD/VadStreamTracker.hpp"
#include "Support/BundleBuilder.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "VadModelDoubles.hpp"

namespace quenvox {
namespace {

using Kind = VadStreamEvent::Kind;

// One streaming call. Every sample holds the probability the double answers, and samples sets the
// call's length.
struct Window {
  float probability;
  std::int64_t samples = 4096;
};

struct ExpectedEvent {
  // The index of the call whose result carried the event.
  std::size_t window;  // the call that emits it
  Kind kind;
  std::int64_t sampleIndex;
  bool operator==(const ExpectedEvent&) const = default;
};

// Prints rows readably when an EXPECT_EQ on event lists fails.
std::ostream& operator<<(std::ostream& out, const ExpectedEvent& e) {
  return out << "{window " << e.window << (e.kind == Kind::speechStart ? ", start at " : ", end at ") << e.sampleIndex
             << "}";
}

struct StreamCase {
  const char* name;
  VadSegmentationConfig config;
  std::vector<Window> windows;
  std::vector<ExpectedEvent> expected;
};

// Defaults: start 0.85, end 0.7, padding 1600, minimum silence 12000.
const StreamCase streamCases[] = {
    {"speech between silences",
     {},
     {{0.1f}, {0.9f}, {0.1f}, {0.1f}, {0.1f}, {0.1f}},
     {{1, Kind::speechStart, 2496}, {5, Kind::speechEnd, 9792}}},
    {"speech from the first window starts at 0, never before", {}, {{0.9f}, {0.9f}}, {{0, Kind::speechStart, 0}}},
    {"a probability between the thresholds keeps the pending silence",
     {},
     {{0.9f}, {0.1f}, {0.8f}, {0.1f}, {0.1f}},
     {{0, Kind::speechStart, 0}, {4, Kind::speechEnd, 5696}}},
    {"speech resuming before the minimum silence cancels the end",
     {},
     {{0.9f}, {0.1f}, {0.9f}, {0.1f}, {0.1f}, {0.1f}, {0.1f}},
     {{0, Kind::speechStart, 0}, {6, Kind::speechEnd, 13888}}},
    {"with no minimum silence the first silent window ends speech",
     {.minSilenceDuration = 0, .speechPadding = 0},
     {{0.1f}, {0.9f}, {0.1f}, {0.9f}},
     {{1, Kind::speechStart, 4096}, {2, Kind::speechEnd, 8192}, {3, Kind::speechStart, 12288}}},
    {"a negative threshold sets both thresholds",
     {.minSilenceDuration = 0, .negativeThreshold = 0.5f},
     {{0.66f}, {0.55f}, {0.49f}},
     {{0, Kind::speechStart, 0}, {2, Kind::speechEnd, 12288 + 1600 - 4096}}},
    {"positions advance by each window's own length",
     {.minSilenceDuration = 0, .speechPadding = 0},
     {{0.1f, 1000}, {0.9f, 100}, {0.9f, 5000}, {0.1f, 10}},
     {{1, Kind::speechStart, 1000}, {3, Kind::speechEnd, 6100}}},
};

class VadStreamTest : public ::testing::Test {
 protected:
  // Feeds the windows in order, handing each call the state the previous call returned.
  std::vector<ExpectedEvent> run(const StreamCase& c) {
    auto state = VadManager::makeStreamState();
    std::vector<ExpectedEvent> events;
    for (std::size_t i = 0; i < c.windows.size(); ++i) {
      const auto& window = c.windows[i];
      const auto result =
          vad.processStreamingChunk(std::vector<float>(static_cast<std::size_t>(window.samples), window.probability), state,
                                    c.config);
      // The double echoes each window's first sample, so the reported probability must be the
      // scripted one.
      EXPECT_FLOAT_EQ(result.probability, window.probability);
      if (result.event) {
        EXPECT_FALSE(result.event->time) << "no seconds were asked for";
        events.push_back({i, result.event->kind, result.event->sampleIndex});
      }
      state = result.state;
    }
    return events;
  }

  testsupport::TemporaryDirectory temp;
  VadManager vad{VadConfig{}, vadtest::loadVadDouble(temp.path())};
};

TEST_F(VadStreamTest, EventsOfScriptedWindows) {
  // Worked row with defaults: speech in window 1 starts at 4096 - 1600 = 2496. The first silent
  // window, window 2, sets the pending end to its own end, 12288. The end fires at window 5, where
  // 24576 - 12288 = 12288 samples have passed (window 4 gives only 8192), and reports 12288 + 1600
  // - 4096 = 9792. In the last row the 10-sample silent window ends at 6110, so the end is 6110 -
  // 10 = 6100.
  for (const auto& c : streamCases) EXPECT_EQ(run(c), c.expected) << c.name;
}

TEST_F(VadStreamTest, StateMovesThroughTheHysteresis) {
  auto state = VadManager::makeStreamState();
  const auto step = [&](float p) {
    auto result = vad.processStreamingChunk(std::vector<float>(4096, p), state);
    state = result.state;
    return result;
  };
  step(0.9f);
  EXPECT_TRUE(state.triggered);
  step(0.1f);
  // The first silent window sets the pending end to the processed count after it, 2 × 4096.
  EXPECT_EQ(state.tempEndSample, 8192);
  step(0.8f);  // between the thresholds: the silence stays pending
  EXPECT_EQ(state.tempEndSample, 8192);
  step(0.9f);
  // A probability above the start threshold clears the pending end.
  EXPECT_FALSE(state.tempEndSample);
  EXPECT_EQ(state.processedSamples, 4 * 4096);
  // The double adds 1 to the hidden state on every call, so 4 shows that all four calls passed the
  // state on.
  EXPECT_EQ(state.modelState.hiddenState[0], 4.0f);  // the model state went through every window
}

TEST_F(VadStreamTest, ManyCallsOfOneSample) {
  // 10000 one-sample calls: silence, speech from sample 3000, silence again from 6000.
  const VadSegmentationConfig config{.minSilenceDuration = 0.05, .speechPadding = 0.01};  // 800 and 160 samples
  auto state = VadManager::makeStreamState();
  std::vector<VadStreamEvent> events;
  for (int sample = 0; sample < 10000; ++sample) {
    const float value = sample >= 3000 && sample < 6000 ? 0.9f : 0.1f;
    // true asks for event times, rounded here to 3 decimals.
    const auto result = vad.processStreamingChunk(std::vector<float>{value}, state, config, true, 3);
    if (result.event) events.push_back(*result.event);
    state = result.state;
  }
  // The start is the sample itself moved back by the padding; the end is where the silence
  // began (the end of its first call) plus the padding, less that call's length.
  EXPECT_EQ(events, (std::vector<VadStreamEvent>{{Kind::speechStart, 3000 - 160, 0.178},
                                                 {Kind::speechEnd, 6001 + 160 - 1, 0.385}}));
  EXPECT_EQ(state.processedSamples, 10000);
  EXPECT_EQ(state.modelState.hiddenState[0], 10000.0f);
  EXPECT_FALSE(state.triggered);
}

TEST_F(VadStreamTest, EventTimesAreRoundedHalfAwayFromZero) {
  auto state = VadManager::makeStreamState();
  std::optional<VadStreamEvent> start;
  for (float p : {0.1f, 0.9f}) {
    // Times are rounded to 1 decimal, so 2496 / 16000 = 0.156 gives 0.2.
    const auto result = vad.processStreamingChunk(std::vector<float>(4096, p), state, {}, true, 1);
    if (result.event) start = result.event;
    state = result.state;
  }
  ASSERT_TRUE(start);
  EXPECT_EQ(start->sampleIndex, 2496);
  EXPECT_EQ(start->time, 0.2);
  EXPECT_TRUE(start->isStart());

  // The second argument is the number of decimal places. 8000 samples are 0.5 s, which rounds to 1
  // at 0 places.
  EXPECT_EQ(VadStreamTracker::roundedSeconds(8000, 0), 1.0);   // 0.5 s: away from zero
  EXPECT_EQ(VadStreamTracker::roundedSeconds(24000, 0), 2.0);  // 1.5 s
  // A negative place count rounds to tens, so 240000 samples (15 s) become 20.
  EXPECT_DOUBLE_EQ(VadStreamTracker::roundedSeconds(240000, -1), 20.0);
  // 9792 samples are 0.612 s, which is 0.6 at one place.
  EXPECT_EQ(VadStreamTracker::roundedSeconds(9792, 1), 0.6);
  // Absurd resolutions give finite times, not infinities or not-a-number.
  EXPECT_DOUBLE_EQ(VadStreamTracker::roundedSeconds(0, 400), 0.0);
  EXPECT_DOUBLE_EQ(VadStreamTracker::roundedSeconds(16000, 400), 1.0);
  EXPECT_DOUBLE_EQ(VadStreamTracker::roundedSeconds(16000, -400), 0.0);
}

TEST_F(VadStreamTest, FailuresLeaveTheCallersStateUsable) {
  // The state is const, so every call below starts from the same initial state.
  const auto state = VadManager::makeStreamState();
  EXPECT_THROW(vad.processStreamingChunk(std::vector<float>(4096, 0.9f), state, {.maxSpeechDuration = -1}),
               std::invalid_argument);
  const auto broken =
      testsupport::writeBrokenBundle(temp.path(), "broken.mlmodelc", testsupport::BundleFault::failsToPredict);
  VadManager failing(VadConfig{}, platform::MLModel::load(broken));
  // A failing model surfaces as VadError rather than as an argument error.
  EXPECT_THROW(failing.processStreamingChunk(std::vector<float>(4096, 0.9f), state), VadError);
  // The same state goes on with a working manager.
  EXPECT_TRUE(vad.processStreamingChunk(std::vector<float>(4096, 0.9f), state).event);
}

}  // namespace
}  // namespace quenvox
