#include <gtest/gtest.h>

#include <functional>

#include "Quenvox/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"
#include "Quenvox/Shared/ArrayAudioSampleSource.hpp"
#include "QuenvoxASRTests/LongAudio/LongAudioFixture.hpp"
#include "Support/CapturingLogSink.hpp"

namespace quenvox {
namespace dualdecodearbitrationtests {

using longaudiotest::Truth;
using V = AsrModelVersion;

constexpr std::int64_t frame = 1280;
constexpr std::int64_t period = 162;  // frames between nominal chunk starts
constexpr std::int64_t breath = testsupport::breathCode;

// Ground truth of `frames` frames from what each frame holds given its frame number.
Truth truthOf(std::int64_t frames, const std::function<std::optional<std::int64_t>(std::int64_t)>& at) {
  Truth truth(static_cast<std::size_t>(frames));
  for (std::int64_t f = 0; f < frames; ++f) truth[static_cast<std::size_t>(f)] = at(f);
  return truth;
}

// Tokens of ids 5000 and up are decoded with low confidence.
testsupport::JointScript confidenceById(std::int64_t blank) {
  return [blank](std::int64_t code, std::int64_t lastToken) {
    if (code <= breath || code == lastToken) return testsupport::JointDecision{.token = blank};
    return testsupport::JointDecision{.token = code, .probability = code >= 5000 ? 0.5f : 0.9f};
  };
}

class DualDecodeArbitrationTest : public longaudiotest::LongAudioTest {
 protected:
  std::unique_ptr<AsrManager> dualManager() {
    return manager(V::v3, {.dualDecodeArbitration = true}, {.script = confidenceById(blankId(V::v3))});
  }
  // The letter the probe chose, from the log line.
  std::string chosen() const {
    for (const auto& entry : log->systemLog()) {
      if (entry.message.starts_with("[dual-decode probe]")) return entry.message.substr(entry.message.size() - 1);
    }
    return "none";
  }

  testsupport::ScopedLogCapture log;
};

TEST_F(DualDecodeArbitrationTest, TheProbePicksTheLayoutThatServesTheAudioBest) {
  struct Case {
    const char* name;
    Truth truth;
    std::string letter;
  };
  // 60 s: seven chunks, three of them probed.
  const std::int64_t frames = 750;
  const Case cases[] = {
      // Loud throughout at one level: every layout starts where the regular one does.
      {"nothing to gain: A", truthOf(frames, [&](std::int64_t f) -> std::optional<std::int64_t> {
         if (f >= frames - 20) return std::nullopt;
         return f % 2 ? breath : 1 + f % 50;
       }),
       "A"},
      // Pauses just before every nominal start pull the silence-aligned starts 50 frames early,
      // while words crowd the start of each period: the regular chunks hold many more of
      // the same tokens.
      {"regular chunks hold more: C", truthOf(frames, [&](std::int64_t f) -> std::optional<std::int64_t> {
         const std::int64_t m = f % period;
         if (f >= frames - 20 || m >= 105) return std::nullopt;
         if (m < 25) return 1 + f % 3000;
         return m % 2 ? std::optional<std::int64_t>(breath) : 1 + f % 3000;
       }),
       "C"},
      // A one-frame pause at every nominal start, speech right after it: layout B decodes
      // with a warm-up prefix and so ends 7 frames earlier, leaving out unsure tokens there.
      {"warm-up chunks drop unsure tokens: B", truthOf(frames, [&](std::int64_t f) -> std::optional<std::int64_t> {
         const std::int64_t m = f % period;
         if (f >= frames - 20 || (f >= period - 1 && (m == 0 || m == period - 1))) return std::nullopt;
         if (m >= 18 && m < 24) return 5000 + f;
         if (m >= 25 && m < 100 && m % 2 == 0) return 1 + f;
         return breath;
       }),
       "B"},
  };
  for (const auto& c : cases) {
    auto manager = dualManager();
    TdtDecoderState state(2);
    const auto result = manager->transcribe(testsupport::frameCodedAudio(c.truth), state);
    EXPECT_EQ(chosen(), c.letter) << c.name;
    EXPECT_EQ(ids(result), testsupport::codedTokens(c.truth)) << c.name;
    log->clear();
  }
}

TEST_F(DualDecodeArbitrationTest, OneOrTwoChunks) {
  auto manager = dualManager();
  std::vector<double> progress;
  const auto run = [&](const Truth& truth) {
    progress.clear();
    const auto audio = testsupport::frameCodedAudio(truth);
    const ChunkProcessor chunker{.sampleSource = std::make_shared<const ArrayAudioSampleSource>(audio),
                                 .totalSamples = static_cast<std::int64_t>(audio.size())};
    AsrManager* const workers[] = {manager.get()};
    return ids(chunker.processWithDualDecodeArbitration(*manager, workers, 2, 240000, manager->clock().now(),
                                                        [&](double value) { progress.push_back(value); },
                                                        std::nullopt));
  };
  // One chunk: one report of 1.0 and a probe of nothing, which keeps A.
  const auto shortTruth = truthOf(100, [](std::int64_t f) -> std::optional<std::int64_t> {
    if (f < 10 || f >= 80) return std::nullopt;
    return f == 79 ? breath : f;
  });
  EXPECT_EQ(run(shortTruth), testsupport::codedTokens(shortTruth));
  EXPECT_EQ(progress, (std::vector<double>{1.0}));
  EXPECT_TRUE(log->logged(
      "[dual-decode probe] A=(n=0, conf=-inf) B=(n=0, conf=-inf) C=(n=0, conf=-inf) B/A=1.0 C/A=1.0 C-agree=1.0 -> A"));

  // Two chunks: one probe chunk; half after chunk 0, all after the probe.
  const auto twoChunks = speech(300, V::v3, 5);
  EXPECT_EQ(run(twoChunks), testsupport::codedTokens(twoChunks));
  EXPECT_EQ(progress, (std::vector<double>{0.5, 1.0}));
}

}  // namespace dualdecodearbitrationtests
}  // namespace quenvox
