/*
 * Tests how the Parakeet manager decodes overlapping audio windows with transcribeChunk and drops
 * repeated tokens with removeDuplicateTokenSequence. Each test builds a manager from the
 * ParakeetManagerTest fixture with a scripted joint: tokensAt emits the given token at each listed
 * window frame and the blank id elsewhere. The probe records what the model was fed. A
 * TdtDecoderState carries the last token from one transcribeChunk call to the next, so the order
 * of calls on one state matters. After the state come the previous window's tokens and their
 * frames, the window's start frame and a flag.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "QuenvoxASRTests/Parakeet/ManagerFixture.hpp"
#include "Support/CapturingLogSink.hpp"

namespace quenvox {
namespace windowdecodingtests {

using parakeettest::audible;
using parakeettest::tokensAt;
using Ids = std::vector<std::int64_t>;
using V = AsrModelVersion;

// Blank ids the scripted joints return when no token is due, one per model version.
constexpr std::int64_t v2Blank = 1024;
constexpr std::int64_t v3Blank = 8192;

class WindowDecodingTest : public parakeettest::ParakeetManagerTest {
 protected:
  // The joint answers `script`, and remembers the last token fed before its first step.
  testsupport::JointScript remembering(testsupport::JointScript script) {
    // Wraps a script so that the lastToken seen at the first step is kept, while later steps find
    // firstFed already set and leave it.
    return [this, script = std::move(script)](std::int64_t frame, std::int64_t lastToken) {
      std::int64_t none = -1;
      // compare_exchange_strong stores only while firstFed still holds -1. On failure it writes
      // the current value into none, which is why none is a fresh local on each step.
      firstFed.compare_exchange_strong(none, lastToken);
      return script(frame, lastToken);
    };
  }

  // Stays -1 until the first joint step stores the token it was fed.
  std::atomic<std::int64_t> firstFed{-1};
  testsupport::ScopedLogCapture log;
};

TEST_F(WindowDecodingTest, AFirstWindowContinuesTheCallersStateInWindowFrames) {
  auto manager = this->manager(V::v2, tokensAt({{3, 5}, {7, 6}, {9, 7}}, v2Blank));
  TdtDecoderState state(2);
  const auto first = manager->transcribeChunk(audible(48000), state, {}, std::nullopt, 500, true);
  // With no previous tokens nothing is deduplicated, so all three scripted tokens come back at
  // their own window frames.
  EXPECT_EQ(first.tokens, (Ids{5, 6, 7}));
  EXPECT_EQ(first.timestamps, (Ids{3, 7, 9}));  // no offset: window frames
  EXPECT_EQ(first.confidences.size(), 3u);
  EXPECT_EQ(first.droppedPreviousTokens, 0);
  EXPECT_GT(first.encoderSequenceLength, 0);
  EXPECT_EQ(probe->last().audio.size(), 240000u);
  EXPECT_EQ(probe->last().audioLength, 48640);  // whole frames, for a first window only
  // The state now holds the last emitted token, 7, and the next call continues from it.
  EXPECT_EQ(state.lastToken, 7);

  // Previous tokens without frames: the state goes on, and ids alone find the repeat.
  const auto next = manager->transcribeChunk(audible(48000), state, {9, 5, 6}, std::nullopt, 500, true);
  // Unlike the first call, the fed length here is the audio length itself.
  EXPECT_EQ(probe->last().audioLength, 48000);
  EXPECT_EQ(next.tokens, (Ids{7}));
  EXPECT_EQ(next.timestamps, (Ids{9}));
  EXPECT_EQ(next.confidences.size(), 1u);
}

TEST_F(WindowDecodingTest, AWordSeamRestartsFreshJustBeforeThePreviousTrailingWord) {
  // Previous ▁t1 ▁t2 ▁t3 at 100, 110, 120 and a window at frame 100: the decoder restarts
  // from a fresh state and emits from window frame 120 - 100 - 5 = 15 on.
  auto manager = this->manager(V::v2, remembering(tokensAt({{4, 30}, {20, 31}}, v2Blank)));
  TdtDecoderState state(2);
  // A stale last token, set so the test can show the decoder does not continue from it.
  state.lastToken = 77;
  const auto result = manager->transcribeChunk(audible(48000), state, {1, 2, 3}, Ids{100, 110, 120}, 100, false);
  EXPECT_EQ(firstFed.load(), v2Blank);  // a fresh state is primed with the blank
  EXPECT_EQ(result.tokens, (Ids{31}));
  EXPECT_EQ(result.timestamps, (Ids{20}));
  // No previous tokens are reported as dropped.
  EXPECT_EQ(result.droppedPreviousTokens, 0);
  EXPECT_EQ(state.lastToken, 31);
}

TEST_F(WindowDecodingTest, TheSeamWordIsReconciledBetweenTheWindows) {
  struct Case {
    const char* name;
    std::map<std::int64_t, std::int64_t> decoded;  // window frame -> token
    Ids tokens;
    std::int64_t droppedPrevious;
    std::string logged;
  };
  // Previous ▁t1 ▁t2 at frames 100 and 110; the window starts at frame 100.
  const Case cases[] = {
      {"the current copy of ▁t2 goes", {{11, 2}, {20, 7}}, {7}, 0, "dropped 0 trailing previous token(s), 1 leading"},
      {"the longer ▁t21 replaces the previous ▁t2", {{11, 21}, {30, 7}}, {21, 7}, 1,
       "dropped 1 trailing previous token(s), 0 leading"},
  };
  for (const auto& c : cases) {
    // Each case gets a new manager with its own script and a new state.
    auto manager = this->manager(V::v2, tokensAt(c.decoded, v2Blank));
    TdtDecoderState state(2);
    const auto result = manager->transcribeChunk(audible(48000), state, {1, 2}, Ids{100, 110}, 100, false);
    EXPECT_EQ(result.tokens, c.tokens) << c.name;
    EXPECT_EQ(result.timestamps.size(), c.tokens.size()) << c.name;
    EXPECT_EQ(result.confidences.size(), c.tokens.size()) << c.name;
    EXPECT_EQ(result.droppedPreviousTokens, c.droppedPrevious) << c.name;
    EXPECT_TRUE(log->logged("Window seam: " + c.logged)) << c.name;
  }
}

TEST_F(WindowDecodingTest, RepeatedTokensAreRemovedFromTheWindowStart) {
  struct Case {
    const char* name;
    Ids previous, current;
    std::optional<Ids> previousFrames, currentFrames;
    std::int64_t tolerance;
    AsrManager::DeduplicatedTokens expected;
  };
  // Each expectation is the kept current tokens with the count removed. The exact overlap 7, 8
  // matches at frames 3 and 4, while frames 30 and 31 fall outside the tolerance of 10. In the run
  // case, 7, 8 at current index 2 is removed along with the 1, 2 before it, which makes 4 removed.
  const Case cases[] = {
      {"a repeated sentence mark", {5, 9}, {9, 6}, std::nullopt, std::nullopt, 25, {{6}, 1}},
      {"an exact overlap at matching frames", {5, 6, 7, 8}, {7, 8, 9}, Ids{1, 2, 3, 4}, Ids{3, 4, 5}, 10, {{9}, 2}},
      {"the same ids too far apart", {5, 6, 7, 8}, {7, 8, 9}, Ids{1, 2, 3, 4}, Ids{30, 31, 32}, 10, {{7, 8, 9}, 0}},
      {"a run near the start, with what precedes it", {4, 7, 8, 3}, {1, 2, 7, 8, 9}, std::nullopt, std::nullopt, 25,
       {{9}, 4}},
      {"a single repeated word stays", {3, 8}, {8, 9}, std::nullopt, std::nullopt, 25, {{8, 9}, 0}},
      {"nothing before", {}, {8, 9}, std::nullopt, std::nullopt, 25, {{8, 9}, 0}},
      {"the mark, then a run", {6, 7, 9}, {9, 6, 7, 2}, std::nullopt, std::nullopt, 25, {{2}, 3}},
  };
  auto manager = this->manager(V::v2);
  // Ids treated as sentence marks: a lone repeat of a mark at the window start is removed, but a
  // lone repeat of any other id, such as 8, is kept.
  const std::set<int> marks{9};
  for (const auto& c : cases) {
    EXPECT_EQ(manager->removeDuplicateTokenSequence(c.previous, c.current, 12, c.previousFrames, c.currentFrames,
                                                    c.tolerance, &marks),
              c.expected)
        << c.name;
  }
  // The exact-overlap case and the run-near-start case each leave their own log line.
  EXPECT_TRUE(log->logged("Found exact suffix-prefix overlap of length 2"));
  EXPECT_TRUE(log->logged("Found duplicate sequence length=2 at currStart=2 (boundarySearch=20)"));
}

TEST_F(WindowDecodingTest, AnEmptyV3WindowIsRecoveredLikeAnyPass) {
  // The script emits tokens only when the fed length is 76800, so a result with tokens shows that
  // the empty first decode was retried with that shorter length.
  auto manager = this->manager(V::v3, [this](std::int64_t frame, std::int64_t last) {
    const bool trimmed = probe->last().audioLength == 76800;
    return tokensAt(trimmed ? std::map<std::int64_t, std::int64_t>{{2, 300}, {4, 301}}
                            : std::map<std::int64_t, std::int64_t>{},
                    v3Blank)(frame, last);
  });
  TdtDecoderState state(2);
  const auto result = manager->transcribeChunk(audible(80000), state, {}, std::nullopt, 0, true);
  EXPECT_EQ(result.tokens, (Ids{300, 301}));
  // The state follows the recovered decode, not the empty one.
  EXPECT_EQ(state.lastToken, 301);
  EXPECT_TRUE(log->logged(
      "Empty decode of 5.0 s of speech recovered with the trimmedTail length policy (#909): 2 tokens"));
}

}  // namespace windowdecodingtests
}  // namespace quenvox
