/*
 * Tests three pieces of live dictation state. LiveTranscript splits rolling decoder hypotheses
 * into committed and tentative words. LiveSchedule decides when the next decode may start.
 * TranscriptHistory keeps recent results and shortens them into menu titles.
 */
#include "DorvikCore/LiveSchedule.hpp"
#include "DorvikCore/LiveTranscript.hpp"
#include "DorvikCore/TranscriptHistory.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace dorvik;

namespace {

using Words = std::vector<std::string>;

TEST(LiveTranscript, CommitsWordsTwoHypothesesAgreeOn) {
  LiveTranscript live;
  live.update("hello");
  EXPECT_EQ(live.committed, Words{});
  EXPECT_EQ(live.tentative, Words{"hello"});
  live.update("hello world");
  EXPECT_EQ(live.committed, Words{"hello"});
  EXPECT_EQ(live.tentative, Words{"world"});
  // Position by position, a word commits when this hypothesis and the previous one agree on it,
  // ignoring case and edge punctuation. The committed copy keeps the earlier hypothesis's
  // spelling, so "hello" stays lowercase.
  live.update("Hello, world how");
  EXPECT_EQ(live.committed, (Words{"hello", "world"}));  // the earlier forms
  EXPECT_EQ(live.tentativeText(), "how");
  EXPECT_EQ(live.display(), "hello world how");

  live.update("hallo world how are");  // a changed committed word stays committed
  EXPECT_EQ(live.committedText(), "hello world how");
  EXPECT_EQ(live.tentative, (Words{"are"}));
  live.update("hello");  // shorter than the committed words
  EXPECT_EQ(live.committed.size(), 3u);
  EXPECT_EQ(live.tentative, Words{});
  // Nothing is compared past the end of the previous hypothesis "hello", so both new words stay
  // tentative.
  live.update("hello world how are you");  // the previous hypothesis was shorter
  EXPECT_EQ(live.committedText(), "hello world how");
  EXPECT_EQ(live.tentativeText(), "are you");

  const LiveTranscript before = live;
  live.update(" \n\t");
  EXPECT_EQ(live, before);  // not even the previous words change
}

TEST(LiveTranscript, AgreementIgnoresCaseAndEdgePunctuation) {
  LiveTranscript live;
  // The second hypothesis writes the first three words in different letter case and adds "!". All
  // three commit in their first form, trailing period included.
  live.update("World. \xF0\x9F\x98\x80 e\xCC\x81t\xC3\xA9");
  live.update("world \xF0\x9F\x98\x80 E\xCC\x81T\xC3\x89! word");
  EXPECT_EQ(live.committedText(), "World. \xF0\x9F\x98\x80 e\xCC\x81t\xC3\xA9");
  live.update("world \xF0\x9F\x98\x80 e\xCC\x81t\xC3\xA9 world");  // "word" and "world" differ
  EXPECT_EQ(live.tentativeText(), "world");
}

TEST(LiveTranscript, FinalTranscriptReplacesTheLiveWords) {
  LiveTranscript live;
  live.update("hello wor");
  live.finish("Hello world.");
  EXPECT_EQ(live.display(), "Hello world.");
  EXPECT_TRUE(live.isFinal);
  live.update("something else");
  EXPECT_EQ(live.display(), "Hello world.");
  live.reset();
  EXPECT_EQ(live, LiveTranscript());
}

// The cases show the pacing, not a formula. With no decode yet, the second argument must reach
// 0.5, and NaN never passes. After a decode from 10.0 to 10.2 the next may start at 10.5; after
// one from 10.0 to 11.0, at 11.5. Nothing starts while a decode is in flight or after end().
TEST(LiveSchedule, PacesDecodesByTheLastDuration) {
  LiveSchedule schedule;
  EXPECT_FALSE(schedule.shouldDecode(1.0, 0.4));
  EXPECT_TRUE(schedule.shouldDecode(1.0, 0.5));
  EXPECT_FALSE(schedule.shouldDecode(1.0, std::nan("")));

  schedule.started(10.0);
  EXPECT_FALSE(schedule.shouldDecode(20.0, 5.0));  // in flight
  schedule.finished(10.2);
  EXPECT_FALSE(schedule.shouldDecode(10.4, 5.0));
  EXPECT_TRUE(schedule.shouldDecode(10.5, 5.0));  // exactly half a second passes

  schedule.started(10.0);
  schedule.finished(11.0);
  EXPECT_FALSE(schedule.shouldDecode(11.4, 5.0));
  EXPECT_TRUE(schedule.shouldDecode(11.5, 5.0));

  schedule.end();
  EXPECT_FALSE(schedule.shouldDecode(100.0, 5.0));

  LiveSchedule unstarted;
  // finished() without a matching started() leaves the duration and in-flight flag untouched.
  unstarted.finished(3.0);
  EXPECT_EQ(unstarted.lastDuration, 0.0);
  EXPECT_FALSE(unstarted.inFlight);
}

TEST(TranscriptHistory, KeepsTheTenNewestDistinctFromTheLast) {
  TranscriptHistory history;
  history.add("  hello \n");
  history.add("hello");
  history.add(" \t\n");
  EXPECT_EQ(history.items(), Words{"hello"});
  history.add("world");
  history.add("hello");
  EXPECT_EQ(history.items(), (Words{"hello", "world", "hello"}));
  // Eleven more entries push past capacity. Only the newest survive, newest first: "t10" leads,
  // "t1" ends the list, and "t0" and everything older are gone.
  for (int i = 0; i < 11; ++i) history.add(std::string("t").append(std::to_string(i)));
  EXPECT_EQ(history.items().size(), TranscriptHistory::capacity);
  EXPECT_EQ(history.items().front(), "t10");
  EXPECT_EQ(history.items().back(), "t1");
  history.clear();
  EXPECT_TRUE(history.items().empty());
}

TEST(TranscriptHistory, MenuTitlesAreOneShortLine) {
  EXPECT_EQ(TranscriptHistory::menuTitle("line one\n\nline two", 40), "line one line two");
  // A run of line breaks becomes one space, so "\r\n" turns into a single space beside the space
  // already there.
  EXPECT_EQ(TranscriptHistory::menuTitle("a\r\n b", 40), "a  b");
  const std::string fifty(50, 'x');
  EXPECT_EQ(TranscriptHistory::menuTitle(fifty, 40), std::string(39, 'x') + "\u2026");
  EXPECT_EQ(TranscriptHistory::menuTitle(std::string(40, 'y'), 40), std::string(40, 'y'));
  std::string emoji;
  for (int i = 0; i < 5; ++i) emoji += "\xF0\x9F\x91\x8B\xF0\x9F\x8F\xBD";  // one character each
  // Text over the limit keeps limit minus one characters plus an ellipsis. Each 8-byte group
  // counts as one character, so a limit of 3 keeps two groups, 16 bytes.
  EXPECT_EQ(TranscriptHistory::menuTitle(emoji, 3), emoji.substr(0, 16) + "\u2026");
  EXPECT_EQ(TranscriptHistory::menuTitle("abc", 0), "\u2026");
}

TEST(TranscriptHistory, PasswordDictationIsNotRecorded) {
  const Utterance dictation = Utterance::dictation("secret");
  EXPECT_FALSE(TranscriptHistory::shouldRecord(dictation, InsertionDecision::refuse(RefusalReason::secureField)));
  EXPECT_TRUE(TranscriptHistory::shouldRecord(dictation, InsertionDecision::refuse(RefusalReason::notEditable)));
  EXPECT_TRUE(TranscriptHistory::shouldRecord(dictation, std::nullopt));
  EXPECT_TRUE(TranscriptHistory::shouldRecord(dictation, InsertionDecision::paste()));
  EXPECT_TRUE(TranscriptHistory::shouldRecord(Utterance::command(EditCommand::undo()),
                                              InsertionDecision::refuse(RefusalReason::secureField)));
}

}  // namespace
