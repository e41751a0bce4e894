// The rules of the two-part sliding-window transcript: confirmation, removal of re-decoded
// text, and the last word as written after vocabulary boosting.

#include <gtest/gtest.h>

#include "Quenvox/ASR/Parakeet/SlidingWindow/SlidingWindowTranscript.hpp"

namespace {

using quenvox::SlidingWindowTranscript;
using Replacement = quenvox::VocabularyRescorer::RescoringResult;

// An unconfirmed apply adds text to the volatile part, joined by a space. A confirmed apply first
// moves the current volatile text into the confirmed part, then makes its own text the volatile
// part. Trace: "a" and "b" give {"", "a b"}; confirmed "c" gives {"a b", "c"}. Empty text changes
// nothing.
TEST(SlidingWindowTranscript, ConfirmedWindowsPromoteTheVolatileText) {
  SlidingWindowTranscript transcript;
  transcript.apply("a", false);
  transcript.apply("b", false);
  EXPECT_EQ(transcript, (SlidingWindowTranscript{"", "a b"}));
  transcript.apply("c", true);
  EXPECT_EQ(transcript, (SlidingWindowTranscript{"a b", "c"}));
  transcript.apply("", false);
  EXPECT_EQ(transcript.joined(), "a b c");
  transcript.apply("d", true);
  EXPECT_EQ(transcript, (SlidingWindowTranscript{"a b c", "d"}));
  SlidingWindowTranscript empty;
  empty.apply("x", true);  // nothing volatile to promote
  EXPECT_EQ(empty, (SlidingWindowTranscript{"", "x"}));
}

// Candidates are tried in order. The first one that ends the volatile text as whole words is
// removed; when the volatile part is empty, the end of the confirmed part is checked instead.
// Matching is case-sensitive, and the return value says whether anything was removed.
TEST(SlidingWindowTranscript, RemovesTheFirstCandidateThatEndsAPart) {
  const struct {
    SlidingWindowTranscript before;
    std::vector<std::string> candidates;
    SlidingWindowTranscript after;
    bool removed;
  } cases[] = {
      {{"one two", "three four"}, {"four"}, {"one two", "three"}, true},
      {{"one two", "four"}, {"four"}, {"one two", ""}, true},
      {{"one two", ""}, {"two"}, {"one", ""}, true},
      {{"one two", ""}, {"one two"}, {"", ""}, true},
      {{"one two", "three"}, {"hree", "three"}, {"one two", ""}, true},  // no partial words
      {{"one two", "three"}, {"Three"}, {"one two", "three"}, false},
      {{"one", "two"}, {"two", "one"}, {"one", ""}, true},  // the first that matches, only
  };
  for (const auto& c : cases) {
    auto transcript = c.before;
    EXPECT_EQ(transcript.removeTrailing(c.candidates), c.removed);
    EXPECT_EQ(transcript, c.after) << c.before.confirmed << " | " << c.before.volatileText;
  }
}

TEST(SlidingWindowTranscript, LastRenderedWordFollowsAnAppliedReplacement) {
  const Replacement applied{"okonqo,", 0.1f, "Okonkwo", 0.9f, true, "boosted"};
  const Replacement rejected{"okonqo", 0.1f, "Okonkwo", 0.2f, false, "kept"};
  const Replacement empty{"okonqo", 0.1f, "", 0.9f, true, "boosted"};
  // An applied replacement that has a word overrides the rendered text's last word, even when the
  // raw text has double spaces.
  EXPECT_EQ(SlidingWindowTranscript::renderedLastWord("met  Okonqo", "met Okonkwo", {applied}), "Okonkwo");
  // A rejected replacement is skipped, so the rendered text's last word is used, punctuation
  // included.
  EXPECT_EQ(SlidingWindowTranscript::renderedLastWord("met okonqo", "met okonqo!", {rejected}), "okonqo!");
  // An applied replacement without a word stops the walk: the rendered text decides.
  EXPECT_EQ(SlidingWindowTranscript::renderedLastWord("met okonqo", "met someone", {applied, empty}), "someone");
  // With no replacements and empty rendered text, there is no last word.
  EXPECT_EQ(SlidingWindowTranscript::renderedLastWord("met okonqo", "", {}), std::nullopt);
  // Raw text of blanks only gives no word, even with an applied replacement.
  EXPECT_EQ(SlidingWindowTranscript::renderedLastWord("   ", "text", {applied}), std::nullopt);
}

}  // namespace
