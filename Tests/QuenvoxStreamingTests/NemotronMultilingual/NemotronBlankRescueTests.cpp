// The blank-span rescue's rules: spans of loud 1280-sample windows with their pre-roll and cap,
// the test for a transcribed span, the padding of the second pass, the joining of its tokens
// into the transcript, and the two environment switches.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronBlankRescueState.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualSwitches.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronRescuedTokens.hpp"
#include "Support/ScopedSetting.hpp"

namespace quenvox {
namespace {

// Window indices double as the frame numbers of the spans below. Each window is 1280 samples, and
// the threshold is compared with a window's level.
constexpr std::size_t kWindow = 1280;
constexpr float kThreshold = 0.0025f;

// Windows of constant samples, one letter each: 'L' loud (0.1), 'q' quiet (0.001).
std::vector<float> windows(std::string_view pattern) {
  std::vector<float> samples;
  // Constant samples make a window's level the sample itself: 0.1 is above the threshold and 0.001
  // below it.
  for (const char kind : pattern) samples.insert(samples.end(), kWindow, kind == 'L' ? 0.1f : 0.001f);
  return samples;
}

NemotronBlankSpan span(std::string_view audio, std::int64_t start, std::int64_t last, std::int64_t speech,
                       std::int64_t preRoll) {
  return {.audio = windows(audio), .startFrame = start, .lastSpeechFrame = last, .speechWindows = speech,
          .preRollFrames = preRoll};
}

TEST(BlankRescueSpansTest, LoudWindowsMakeSpansThatTwoQuietWindowsClose) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;  // fed in order, window after window
    std::vector<NemotronBlankSpan> closed;
    bool openAfter = false;
  };
  // For "qqqqqLLqq", windows 5 and 6 are loud and windows 7 and 8 close the span. The pre-roll
  // keeps quiet windows 2 to 4, so the span starts at 5 with 3 pre-roll windows and holds 7
  // windows of audio.
  const Case cases[] = {
      {"one loud window between quiet ones", {"qLqqq"}, {span("qLqq", 1, 1, 1, 1)}},
      {"the pre-roll keeps the last three quiet windows", {"qqqqqLLqq"}, {span("qqqLLqq", 5, 6, 2, 3)}},
      {"one quiet window does not close", {"LqLqq"}, {span("LqLqq", 0, 2, 2, 0)}},
      {"two spans in one chunk, the pre-roll emptied by the first",
       {"LLqqLLqqqL"},
       {span("LLqq", 0, 1, 2, 0), span("LLqq", 4, 5, 2, 0)},
       true},
      {"quiet windows after a close start a new pre-roll", {"LLqqqLqq"}, {span("LLqq", 0, 1, 2, 0), span("qLqq", 5, 5, 1, 1)}},
      {"windows count on across chunks", {"qqL", "Lq", "qq"}, {span("qqLLqq", 2, 3, 2, 2)}},
      {"a span still open", {"qLLq"}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NemotronBlankRescueState state;
    std::vector<NemotronBlankSpan> closed;
    std::int64_t frame = 0;
    for (const auto& chunk : c.chunks) {
      const auto samples = windows(chunk);
      // trackChunk returns only the spans closed within this chunk. A span still open stays in the
      // state.
      for (auto& one : state.trackChunk(samples, frame, kThreshold)) closed.push_back(std::move(one));
      // `frame` is the index of the chunk's first window, so it advances by the chunk's window
      // count.
      frame += static_cast<std::int64_t>(chunk.size());
    }
    EXPECT_EQ(closed, c.closed);
    EXPECT_EQ(state.rescueSpanOpen, c.openAfter);
    // After a close, the span audio, the speech-window count and the quiet run are all reset.
    if (!c.openAfter) {
      EXPECT_TRUE(state.rescueSpanAudio.empty());
      EXPECT_EQ(state.rescueSpanSpeechWindows, 0);
      EXPECT_EQ(state.rescueSilentWindowRun, 0);
    }
  }
}

TEST(BlankRescueSpansTest, AWindowIsQuietOnlyBelowTheThreshold) {
  const std::vector<float> window(kWindow, 0.5f);  // a level of exactly 0.5
  NemotronBlankRescueState atThreshold;
  // Equal to the threshold counts as loud, so the span opens.
  atThreshold.trackWindow(window, 0, 0.5f);
  EXPECT_TRUE(atThreshold.rescueSpanOpen);
  NemotronBlankRescueState aboveIt;
  // Just above the threshold counts as quiet, so the window goes only to the pre-roll tail.
  aboveIt.trackWindow(window, 0, std::nextafter(0.5f, 1.0f));
  EXPECT_FALSE(aboveIt.rescueSpanOpen);
  EXPECT_EQ(aboveIt.rescuePreRollTail, window);
}

TEST(BlankRescueSpansTest, OnlyWholeWindowsAreLookedAt) {
  NemotronBlankRescueState state;
  std::vector<float> partial(kWindow - 1, 0.1f);
  // A chunk shorter than a window is ignored and leaves the state exactly as default.
  EXPECT_TRUE(state.trackChunk(partial, 0, kThreshold).empty());
  EXPECT_EQ(state, NemotronBlankRescueState{});

  // 17920 samples are 14 windows; 1000 more loud samples are not a window.
  auto chunk = windows("qqLLLLLLLLLLLL");
  ASSERT_EQ(chunk.size(), 17920u);
  chunk.insert(chunk.end(), 1000, 0.1f);
  // With the first window at frame 20, the span starts at 20 + 2 = 22 and its last loud window is
  // 20 + 13 = 33. It has 12 speech windows and 2 pre-roll windows, and the 1000 extra samples are
  // not kept.
  EXPECT_TRUE(state.trackChunk(chunk, 20, kThreshold).empty());
  EXPECT_TRUE(state.rescueSpanOpen);
  EXPECT_EQ(state.rescueSpanStartFrame, 22);
  EXPECT_EQ(state.rescueSpanLastSpeechFrame, 33);
  EXPECT_EQ(state.rescueSpanSpeechWindows, 12);
  EXPECT_EQ(state.rescueSpanPreRollFrames, 2);
  EXPECT_EQ(state.rescueSpanAudio, windows("qqLLLLLLLLLLLL"));
}

TEST(BlankRescueSpansTest, ASpanPastFifteenSecondsKeepsNoAudioAndIsNotRescued) {
  // 187 windows are 239360 samples, within the cap (the closing quiet windows count too).
  const std::string within = std::string(185, 'L') + "qq";
  NemotronBlankRescueState state;
  auto closed = state.trackChunk(windows(within), 0, kThreshold);
  // The span is 185 loud windows from frame 0 to 184, with no pre-roll.
  EXPECT_EQ(closed, std::vector<NemotronBlankSpan>{span(within, 0, 184, 185, 0)});
  EXPECT_TRUE(closed[0].rescuable());

  // The 188th window passes it, pre-roll included; the windows after it are only counted.
  NemotronBlankRescueState overlong;
  // Two pre-roll windows plus 186 loud ones reach 188 windows, or 240640 samples. A single quiet
  // window does not close the span, so the next 20 loud windows are counted: 206 speech windows in
  // all, the last at frame 208.
  closed = overlong.trackChunk(windows("qq" + std::string(186, 'L') + "q" + std::string(20, 'L') + "qq"), 0, kThreshold);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_TRUE(closed[0].overflowed);
  EXPECT_TRUE(closed[0].audio.empty());
  EXPECT_EQ(closed[0].speechWindows, 206);
  EXPECT_EQ(closed[0].lastSpeechFrame, 208);
  EXPECT_FALSE(closed[0].rescuable());
  // The next span starts afresh.
  closed = overlong.trackChunk(windows("LLqq"), 211, kThreshold);
  EXPECT_EQ(closed, std::vector<NemotronBlankSpan>{span("LLqq", 211, 212, 2, 0)});
}

TEST(BlankRescueSpansTest, RescuableSpansAndTheRangeOfTheSecondPass) {
  // One speech window is not rescuable and two are. The pass starts at the start frame 5 less the
  // 3 pre-roll windows, which is 2, and ends at 7, one past the last speech frame 6.
  EXPECT_FALSE(span("qLqq", 1, 1, 1, 1).rescuable());
  const auto twoLoud = span("qqqLLqq", 5, 6, 2, 3);
  EXPECT_TRUE(twoLoud.rescuable());
  EXPECT_EQ(twoLoud.passStartFrame(), 2);
  EXPECT_EQ(twoLoud.passEndFrame(), 7);
}

TEST(BlankRescueSpansTest, TheSecondPassTakesWholeChunksAndOneMoreOfSilence) {
  // paddedAudio(4) rounds the sample count up to a multiple of 4 and then adds 4 more zeros. For
  // example, 5 samples become 8 and then 12, and 0 samples become 4.
  const std::pair<std::size_t, std::size_t> sizes[] = {{0, 4}, {1, 8}, {4, 8}, {5, 12}, {8, 12}};
  for (const auto& [samples, padded] : sizes) {
    const NemotronBlankSpan spanOf{.audio = std::vector<float>(samples, 0.5f)};
    const auto audio = spanOf.paddedAudio(4);
    ASSERT_EQ(audio.size(), padded) << samples;
    for (std::size_t i = 0; i < audio.size(); ++i) EXPECT_EQ(audio[i], i < samples ? 0.5f : 0.0f) << i;
  }
}

// This builds a timing one 0.08 s frame long that starts at `frame`.
TokenTiming timed(std::string token, std::int64_t frame) {
  return {.token = std::move(token), .tokenId = 1, .startTime = frame * 0.08, .endTime = frame * 0.08 + 0.08,
          .confidence = 1};
}

TEST(BlankRescueSpansTest, ASpanIsTranscribedByAWordTimedNearIt) {
  const auto loud = span("LLLLL", 10, 14, 5, 0);  // loud windows 10 to 14
  // For loud windows 10 to 14, a word counts only from frame 9 to 19. Punctuation, a bare
  // word-start marker, an ideographic full stop and an empty token do not count, while a digit, an
  // ideograph and a combining mark do.
  const std::pair<TokenTiming, bool> cases[] = {
      {timed("\u2581a", 9), true},    {timed("\u2581a", 8), false},   {timed("\u2581a", 19), true},
      {timed("\u2581a", 20), false},  {timed("7", 12), true},         {timed(",", 12), false},
      {timed("\u2581", 12), false},   {timed("\u3002", 12), false},   {timed("\u65E5", 12), true},
      {timed("\u093E", 12), true},    {timed("", 12), false},
  };
  for (const auto& [timing, transcribed] : cases) {
    // Each list also holds a comma inside the span, which alone never counts as transcribing it.
    EXPECT_EQ(loud.transcribed({timed(",", 11), timing}), transcribed) << timing.token << " at " << timing.startTime;
  }
  EXPECT_FALSE(loud.transcribed({}));
}

TEST(BlankRescueSpansTest, LexicalContentIsALetterAMarkOrADigitOfAnyScript) {
  // Invalid UTF-8 gives false. A digit anywhere in the text, a combining mark, or a modifier
  // letter gives true.
  const std::pair<std::string_view, bool> cases[] = {
      {"", false},       {"\u2581", false},     {"\u2581!?", false}, {"\u3002\uFF0C", false}, {"\xFF\xFE", false},
      {"\u2581a", true}, {"\u00C9", true},      {"\u0663", true},    {"\u65E5\u672C", true},  {"\u0301", true},
      {"--9", true},     {"\u02BC", true},
  };
  for (const auto& [text, lexical] : cases) EXPECT_EQ(containsLexicalContent(text), lexical) << text;
}

// --- Joining the second pass's tokens ---

struct Transcript {
  std::vector<std::int64_t> ids;
  std::vector<TokenTiming> timings;
};

TokenTiming token(std::int64_t id, std::int64_t frame) {
  return {.token = "\u2581w" + std::to_string(id), .tokenId = id, .startTime = frame * 0.08,
          .endTime = frame * 0.08 + 0.08, .confidence = 1};
}

TEST(BlankRescueTokensTest, ThePassTakesWhatItAppendedAndKeepsItWithinTheSpan) {
  // The tag 30 has no timing, so the ids and timings differ in length.
  Transcript transcript{{30, 11, 12}, {token(11, 2), token(12, 3)}};
  // What the pass appended: a tag (no timing), two words, one found in the zero padding.
  transcript.ids.insert(transcript.ids.end(), {31, 21, 22});
  transcript.timings.insert(transcript.timings.end(), {token(21, 9), token(22, 13)});

  // The arguments 3 and 2 are the sizes of ids and timings before the pass, and 11 is the span's
  // last frame. Tag ids are dropped, and token 22 at frame 13 is pulled back to frame 11.
  const auto taken = NemotronRescuedTokens::takeAppended(transcript.ids, transcript.timings, 3, 2, {30, 31}, 11);
  EXPECT_EQ(transcript.ids, (std::vector<std::int64_t>{30, 11, 12}));
  EXPECT_EQ(transcript.timings, (std::vector<TokenTiming>{token(11, 2), token(12, 3)}));
  EXPECT_EQ(taken.ids, (std::vector<std::int64_t>{21, 22}));
  // The late token moves to the span's end, one frame long; one within it stays as it was.
  EXPECT_EQ(taken.timings, (std::vector<TokenTiming>{token(21, 9), token(22, 11)}));

  // Nothing lies past the given sizes now, so the call takes nothing and changes nothing.
  const auto nothing = NemotronRescuedTokens::takeAppended(transcript.ids, transcript.timings, 3, 2, {30, 31}, 11);
  EXPECT_EQ(nothing, NemotronRescuedTokens{});
  EXPECT_EQ(transcript.ids.size(), 3u);
}

TEST(BlankRescueTokensTest, FoundWordsGoInByTime) {
  const std::set<std::int64_t> tags{30, 31};
  struct Case {
    const char* name;
    Transcript before;
    NemotronRescuedTokens found;
    std::int64_t spanStartFrame;
    std::vector<std::int64_t> ids;  // after
    std::vector<std::int64_t> timedIds;
  };
  // A found word goes after the words timed at or before its own start, and after any tags that
  // follow those words. A leading tag stays first.
  const Case cases[] = {
      {"between earlier and later words",
       {{30, 11, 12, 13}, {token(11, 2), token(12, 3), token(13, 20)}},
       {{21, 22}, {token(21, 10), token(22, 12)}},
       8,
       {30, 11, 12, 21, 22, 13},
       {11, 12, 21, 22, 13}},
      {"before every word, after a leading tag",
       {{30, 11, 12}, {token(11, 20), token(12, 21)}},
       {{21}, {token(21, 5)}},
       4,
       {30, 21, 11, 12},
       {21, 11, 12}},
      {"after a word at the same time",
       {{11, 12}, {token(11, 10), token(12, 30)}},
       {{21}, {token(21, 10)}},
       9,
       {11, 21, 12},
       {11, 21, 12}},
      {"after every word and a trailing tag",
       {{11, 31}, {token(11, 1)}},
       {{21}, {token(21, 10)}},
       9,
       {11, 31, 21},
       {11, 21}},
      {"tags between words are stepped over",
       {{11, 31, 30, 12}, {token(11, 1), token(12, 30)}},
       {{21}, {token(21, 10)}},
       9,
       {11, 31, 30, 21, 12},
       {11, 21, 12}},
      {"into an empty transcript", {}, {{21, 22}, {token(21, 3), token(22, 4)}}, 0, {21, 22}, {21, 22}},
      {"without timings the span's start is the anchor",
       {{11, 12}, {token(11, 0), token(12, 30)}},
       {{21}, {}},
       -3,
       {11, 21, 12},
       {11, 12}},
  };
  // Tags have no timings, so the full id order and the order of timed ids are checked separately.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto transcript = c.before;
    c.found.insertInto(transcript.ids, transcript.timings, c.spanStartFrame, tags);
    EXPECT_EQ(transcript.ids, c.ids);
    std::vector<std::int64_t> timedIds;
    for (const auto& timing : transcript.timings) timedIds.push_back(timing.tokenId);
    EXPECT_EQ(timedIds, c.timedIds);
  }
}

// --- Switches ---

TEST(BlankRescueSwitchesTest, TheThresholdAndTheDisableSwitch) {
  namespace switches = NemotronMultilingualSwitches;
  constexpr float infinity = std::numeric_limits<float>::infinity();
  // Only a string that parses whole as a number is used. Empty, non-numeric or space-padded values
  // fall back to 0.0025, while 0, negative values and inf are taken as given.
  const std::pair<std::optional<std::string_view>, float> thresholds[] = {
      {std::nullopt, 0.0025f}, {"", 0.0025f}, {"loud", 0.0025f}, {" 0.1", 0.0025f}, {"0.1 ", 0.0025f},
      {"0.01", 0.01f},         {"1e-4", 1e-4f}, {"0", 0},         {"-1", -1},        {"3", 3},
      {"inf", infinity}};
  for (const auto& [value, expected] : thresholds) {
    EXPECT_EQ(switches::rescueRmsThreshold(value), expected) << value.value_or("(unset)");
  }
  // "nan" parses to a NaN threshold, which equality cannot check, so isnan is used.
  EXPECT_TRUE(std::isnan(switches::rescueRmsThreshold("nan")));

  const std::pair<std::optional<std::string_view>, bool> enabled[] = {
      {std::nullopt, true}, {"0", true},   {"false", true}, {"FALSE", true}, {"no", true},  {"No", true},
      {"1", false},         {"", false},   {"yes", false},  {"off", false},  {" no", false}, {"00", false}};
  for (const auto& [value, expected] : enabled) {
    EXPECT_EQ(switches::blankRescueEnabled(value), expected) << value.value_or("(unset)");
  }
}

// The switches are read once per process, so these checks run in a fresh copy of the test
// program (a death test's child process).
TEST(BlankRescueSwitchesDeathTest, TheSwitchesAreReadOncePerProcess) {
  // The threadsafe style runs the test program afresh for the child, so the child reads the
  // switches for the first time.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto readOnce = [] {
    namespace switches = NemotronMultilingualSwitches;
    const testsupport::ScopedEnvironment threshold("QUENVOX_RESCUE_RMS_THRESHOLD", "0.01");
    const testsupport::ScopedEnvironment disable("QUENVOX_DISABLE_BLANK_RESCUE", "1");
    // The no-argument forms read the environment variables set just above.
    const bool first = switches::rescueRmsThreshold() == 0.01f && !switches::blankRescueEnabled();
    // The variables change after the first read, so the values must stay as first read.
    threshold.set(std::nullopt);
    disable.set("no");
    const bool kept = switches::rescueRmsThreshold() == 0.01f && !switches::blankRescueEnabled();
    // The child's stderr shows which of the two checks failed.
    if (!first || !kept) std::fprintf(stderr, "first read %d, kept %d\n", first, kept);
    return first && kept;
  };
  // The child exits with 0 only when both the first read and the kept values matched.
  EXPECT_EXIT(std::exit(readOnce() ? 0 : 1), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quenvox
