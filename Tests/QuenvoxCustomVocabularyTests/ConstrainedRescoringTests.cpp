// Whole transcripts rescored against a vocabulary: the term-centric and word-centric searches,
// compounds, the spotter rescue, the public entry points and the word helpers.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "QuenvoxCustomVocabularyTests/RescorerFixtures.hpp"
#include "Support/CapturingLogSink.hpp"

namespace quenvox {
namespace {

using Rescorer = VocabularyRescorer;
using quenvoxtests::encodedTerm;
using quenvoxtests::letterRescorer;
using quenvoxtests::RescorerSetup;
using quenvoxtests::timedWord;
using Words = std::vector<Rescorer::WordTiming>;

// Shared search settings for every pass below; the debug test expects them echoed in the log as
// "CBW: 3.0, Margin: 0.5s, MinSimilarity: 0.52".
constexpr float cbw = 3.0f;
constexpr double margin = 0.5;
constexpr float minSimilarity = 0.52f;

// The transcript's words laid over the spoken words: each entry gives the transcript words
// that stand for one spoken word.
Words layOver(const quenvoxtests::Utterance& spoken, const std::vector<std::vector<std::string>>& transcript) {
  // Builds one flat word list. Entry i of the transcript is spread by spreadWords over the span of
  // spoken word i, so {{"okon", "quo"}, {"said"}} gives three timed words, and the first two share
  // the time of "okonkwo". spans.at throws when the transcript has more entries than the utterance
  // has words.
  Words words;
  for (std::size_t i = 0; i < transcript.size(); ++i) {
    const auto [start, end] = spoken.spans.at(i);
    const auto spread = quenvoxtests::spreadWords(transcript[i], start, end);
    words.insert(words.end(), spread.begin(), spread.end());
  }
  return words;
}

std::string textOf(const Words& words) {
  // Joins the words with single spaces, with no leading or trailing blank; an empty list gives an
  // empty string.
  std::string text;
  for (const auto& word : words) text += (text.empty() ? "" : " ") + word.word;
  return text;
}

RescorerSetup withoutRescue() {
  // Turns the spotter rescue off so a test sees only what spelling and the constrained search
  // find; the SpotterRescue tests show that a default setup would otherwise rescue terms the words
  // do not resemble.
  RescorerSetup setup;
  setup.config.spotterRescueEnabled = false;
  return setup;
}

// Result of one pass: the rescored output together with every candidate record the collector
// gathered.
struct Pass {
  Rescorer::RescoreOutput output;
  std::vector<Rescorer::CandidateEvidence> evidence;
};

Pass termCentric(const Rescorer& rescorer, const quenvoxtests::Utterance& spoken, const Words& words) {
  // The collector must be engaged for the rescorer to record candidates, and its list is moved out
  // after the call. The transcript passed in is built from the same words, so text and timings
  // agree.
  std::optional<Rescorer::CandidateEvidenceCollector> collector = Rescorer::CandidateEvidenceCollector{};
  auto output = rescorer.rescoreWithConstrainedCTCTermCentric(textOf(words), words, spoken.logProbs, 0.08, cbw, margin,
                                                             minSimilarity, collector);
  return {std::move(output), std::move(collector->candidates)};
}

Pass wordCentric(const Rescorer& rescorer, const quenvoxtests::Utterance& spoken, const Words& words) {
  // Takes the same arguments as termCentric but runs the word-centric search, so the two passes
  // can be compared on one input.
  std::optional<Rescorer::CandidateEvidenceCollector> collector = Rescorer::CandidateEvidenceCollector{};
  auto output = rescorer.rescoreWithConstrainedCTCWordCentric(textOf(words), words, spoken.logProbs, 0.08, cbw, margin,
                                                             minSimilarity, collector);
  return {std::move(output), std::move(collector->candidates)};
}

bool anyCandidateFor(const std::vector<Rescorer::CandidateEvidence>& evidence, const std::string& phrase) {
  // Matches a record's basePhrase exactly; for a compound this is the transcript words joined by
  // spaces, as in "okon quo".
  return std::any_of(evidence.begin(), evidence.end(), [&](const auto& record) { return record.basePhrase == phrase; });
}

// Two transcript words that spell the term only when joined are replaced by one term. originalWord
// keeps both words, and the evidence record, though labelled termCentricSingleWord, spans words 0
// and 1 as the half-open range {0, 2}.
TEST(TermCentricRescoring, WordsThatSpellTheTermApartAreReplacedByIt) {
  const auto spoken = quenvoxtests::speak({"okonkwo", "said"});
  const auto rescorer = letterRescorer({encodedTerm("Okonkwo")}, withoutRescue());
  const auto pass = termCentric(rescorer, spoken, layOver(spoken, {{"okon", "quo"}, {"said"}}));
  EXPECT_EQ(pass.output.text, "Okonkwo said");
  ASSERT_EQ(pass.output.replacements.size(), 1u);
  EXPECT_EQ(pass.output.replacements[0].originalWord, "okon quo");
  EXPECT_NE(pass.output.replacements[0].reason.find("CTC-vs-CTC (multi-word): 'Okonkwo'="), std::string::npos);

  // One input can produce several records, so the compound is found by its phrase rather than by
  // its position.
  const auto compound = std::find_if(pass.evidence.begin(), pass.evidence.end(),
                                     [](const auto& record) { return record.basePhrase == "okon quo"; });
  ASSERT_NE(compound, pass.evidence.end());
  EXPECT_EQ(compound->origin, Rescorer::CandidateOrigin::termCentricSingleWord);
  EXPECT_EQ(compound->wordRange, (Rescorer::IndexRange{0, 2}));
  EXPECT_EQ(compound->legacyOutcome, Rescorer::LegacyApplicationOutcome::applied);
}

TEST(TermCentricRescoring, CompoundsOfTwoAndThreeWords) {
  // "blue tooth" joins to the term exactly; the following word alone is not close to it.
  const auto bluetooth = quenvoxtests::speak({"bluetooth"});
  const auto joined = termCentric(letterRescorer({encodedTerm("Bluetooth")}, withoutRescue()), bluetooth,
                                  layOver(bluetooth, {{"blue", "tooth"}}));
  EXPECT_EQ(joined.output.text, "Bluetooth");
  ASSERT_FALSE(joined.evidence.empty());
  EXPECT_EQ(joined.evidence[0].similarity, 1.0f);

  // A term of 7 characters is never tried as three words; one of 8 or more is.
  const auto spoken = quenvoxtests::speak({"okonkwo"});
  // With seven letters, "ok on kwo" must not appear among the candidates at all, not merely lose
  // to another candidate.
  const auto seven = termCentric(letterRescorer({encodedTerm("Okonkwo")}, withoutRescue()), spoken,
                                 layOver(spoken, {{"ok", "on", "kwo"}}));
  EXPECT_FALSE(anyCandidateFor(seven.evidence, "ok on kwo"));
  const auto longer = quenvoxtests::speak({"okonkwos"});
  // Adding one letter to both the term and the audio crosses the length bound, so the three-word
  // join is collected and applied.
  const auto eight = termCentric(letterRescorer({encodedTerm("Okonkwos")}, withoutRescue()), longer,
                                 layOver(longer, {{"ok", "on", "kwos"}}));
  EXPECT_TRUE(anyCandidateFor(eight.evidence, "ok on kwos"));
  EXPECT_EQ(eight.output.text, "Okonkwos");
}

// An alias of five words does not stop the term's own spelling from being searched: the single
// misspelt word "okonqo" is still replaced by Okonkwo.
TEST(TermCentricRescoring, AFiveWordAliasLeavesTheTermsWordsSearched) {
  const auto spoken = quenvoxtests::speak({"okonkwo", "said"});
  const auto rescorer =
      letterRescorer({encodedTerm("Okonkwo", {"the strong man of umuofia"})}, withoutRescue());
  const auto pass = termCentric(rescorer, spoken, layOver(spoken, {{"okonqo"}, {"said"}}));
  EXPECT_EQ(pass.output.text, "Okonkwo said");
}

TEST(TermCentricRescoring, CommonWordsShortTermsAndOtherTermsAreLeftAlone) {
  // Captures log lines for this scope; debug() on the setup makes the rescorer write the skip
  // reasons checked below.
  testsupport::ScopedLogCapture log;
  const auto spoken = quenvoxtests::speak({"thee", "okonkwa"});
  auto setup = withoutRescue().debug();
  // Each of the four terms tests one rule. "Thee" meets the stopword "the". "Okonkwo" is blocked
  // because the word "okonkwa" is itself a term. "Okonkwa" leaves its word as spoken. "ab" is
  // below the 3-character minimum.
  const auto rescorer = letterRescorer({encodedTerm("Thee"), encodedTerm("Okonkwo"), encodedTerm("Okonkwa"),
                                        encodedTerm("ab")},
                                       setup);
  const auto words = layOver(spoken, {{"the"}, {"okonkwa"}});
  const auto pass = termCentric(rescorer, spoken, words);
  // Nothing is replaced, so the final text equals the input.
  EXPECT_EQ(pass.output.text, "the okonkwa");
  EXPECT_FALSE(anyCandidateFor(pass.evidence, "the")) << "a single stopword is never a candidate";
  EXPECT_TRUE(log->logged("  Skipping 'Okonkwo': word 'okonkwa' matches another vocab term"));
  EXPECT_TRUE(log->logged("  Skipping 'ab': too short (2 < 3 chars)"));
  EXPECT_TRUE(log->logged("    [STOPWORD] 'the' is a stopword, skipping replacement with 'Thee'"));
  EXPECT_TRUE(log->logged("=== VocabularyRescorer (Constrained CTC - Term-Centric) ==="));
  EXPECT_TRUE(log->logged("CBW: 3.0, Margin: 0.5s, MinSimilarity: 0.52"));
  EXPECT_TRUE(log->logged("Final: the okonkwa"));

  // The word-centric search runs on the same rescorer and words and must skip the stopword too.
  const auto wordPass = wordCentric(rescorer, spoken, words);
  EXPECT_FALSE(anyCandidateFor(wordPass.evidence, "the")) << "the word-centric pass agrees";
  EXPECT_EQ(wordPass.output.text, "the okonkwa");
}

TEST(TermCentricRescoring, NoWordsOrNoFramesGiveTheTranscriptBack) {
  const auto rescorer = letterRescorer({encodedTerm("Okonkwo")});
  const auto spoken = quenvoxtests::speak({"okonkwo"});
  std::optional<Rescorer::CandidateEvidenceCollector> collector = Rescorer::CandidateEvidenceCollector{};
  // With no words, the transcript comes back verbatim, surrounding spaces included, with no
  // replacements.
  const auto noWords = rescorer.rescoreWithConstrainedCTCTermCentric("  okonqo  ", {}, spoken.logProbs, 0.08, cbw,
                                                                     margin, minSimilarity, collector);
  EXPECT_EQ(noWords, (Rescorer::RescoreOutput{"  okonqo  ", {}, false, {}}));
  // With an empty log-probability matrix, the word-centric search also returns the text as given;
  // the collector shared by both calls ends with no candidates.
  const auto noFrames = rescorer.rescoreWithConstrainedCTCWordCentric(
      "okonqo", {timedWord("okonqo", 0.1, 0.5)}, CtcLogProbMatrix{}, 0.08, cbw, margin, minSimilarity, collector);
  EXPECT_EQ(noFrames.text, "okonqo");
  EXPECT_TRUE(collector->candidates.empty());
}

// The spoken term and fillers the audio never says.
std::vector<CustomVocabularyTerm> withFillers(std::size_t count) {
  // Returns count + 1 terms: Okonkwo first, then fillers that differ only in their last character,
  // counting up from 'a'.
  std::vector<CustomVocabularyTerm> terms{encodedTerm("Okonkwo")};
  for (std::size_t i = 0; i < count; ++i) {
    terms.push_back(encodedTerm(std::string("zyxwvutsr") + static_cast<char>('a' + i)));
  }
  return terms;
}

TEST(SpotterRescue, TheSpotterAnchorsTermsSpellingAloneWouldMiss) {
  const auto spoken = quenvoxtests::speak({"okonkwo", "said"});
  // "banana" shares almost no spelling with Okonkwo, so any replacement has to come from the
  // spotter's detection over the audio.
  const auto words = layOver(spoken, {{"banana"}, {"said"}});
  const auto rescued = termCentric(letterRescorer(withFillers(9)), spoken, words);
  EXPECT_EQ(rescued.output.text, "Okonkwo said") << "10 terms";
  ASSERT_FALSE(rescued.evidence.empty());
  // The rescue's record is the last one collected, after the spelling-based candidates.
  EXPECT_EQ(rescued.evidence.back().origin, Rescorer::CandidateOrigin::spotterRescue);

  // Vocabulary size decides the outcome: with 10 terms the rescue applies, with 11 it does not.
  // With the rescue disabled, nothing replaces "banana" either.
  EXPECT_EQ(termCentric(letterRescorer(withFillers(10)), spoken, words).output.text, "banana said") << "11 terms";
  EXPECT_EQ(termCentric(letterRescorer(withFillers(0), withoutRescue()), spoken, words).output.text, "banana said");

  // A default setup whose rescue floor is raised to 0.5 rejects pairing "banana" with Okonkwo.
  auto strict = RescorerSetup();
  strict.config.spotterRescueMinSimilarity = 0.5f;
  EXPECT_EQ(termCentric(letterRescorer(withFillers(0), strict), spoken, words).output.text, "banana said")
      << "below the configured floor";
  // Even with the rescue on, a detection lying under only common words such as "of the" leaves
  // those words in place.
  EXPECT_EQ(termCentric(letterRescorer(withFillers(0)), spoken, layOver(spoken, {{"of", "the"}, {"said"}})).output.text,
            "of the said")
      << "common words only";
}

TEST(SpotterRescue, WordsUnderADetection) {
  // An empty vocabulary is enough here, because wordIndices and nearestWord work on timings alone.
  const auto rescorer = letterRescorer({});
  const Words words{timedWord("a", 0.5, 0.9), timedWord("b", 0.9, 1.2), timedWord("c", 1.3, 1.6),
                    timedWord("d", 1.7, 2.0)};
  // For touching, a span of 1.1 to 1.2 touches no word but lies within 0.45 of a's midpoint 0.75,
  // so a is taken. A span of 1.3 to 1.4 is at least 0.55 away, beyond the radius, and gets
  // nothing.
  const Words touching{timedWord("a", 0.5, 1.0), timedWord("b", 2.0, 2.2)};
  const Words disordered{timedWord("a", 1.0, 1.2), timedWord("b", 3.0, 3.2), timedWord("c", 1.1, 1.3)};
  // Each case gives words, a span and a radius of 0.5. "overlapping run" takes b (0.9 to 1.2) and
  // c (1.3 to 1.6), but not a, which ends at 0.9, or d, which starts at 1.7. A zero-length span
  // selects nothing, even inside c. In "disordered", c overlaps the span but follows b, which does
  // not, so the run stops at a.
  const struct {
    const char* name;
    const Words& words;
    double start, end;
    std::vector<std::int64_t> indices;
  } cases[] = {
      {"overlapping run", words, 1.0, 1.4, {1, 2}},
      {"ending at the start counts", touching, 1.0, 1.4, {0}},
      {"nearest within the radius", touching, 1.1, 1.2, {0}},
      {"nearest too far", touching, 1.3, 1.4, {}},
      {"empty span", words, 1.4, 1.4, {}},
      {"gap ends the run", disordered, 1.0, 1.35, {0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rescorer.wordIndices(c.words, c.start, c.end, 0.5), c.indices) << c.name;
  }
  EXPECT_FALSE(Rescorer::nearestWord({}, 1.0));
  // At time 1.0 both midpoints, 0.5 and 1.5, lie 0.5 away, so delta is 0.5 and the tie goes to
  // index 0.
  const auto nearest = Rescorer::nearestWord({timedWord("a", 0.0, 1.0), timedWord("b", 1.0, 2.0)}, 1.0);
  ASSERT_TRUE(nearest);
  EXPECT_EQ(nearest->index, 0) << "the earliest on a tie";
  EXPECT_DOUBLE_EQ(nearest->delta, 0.5);
}

TEST(SpotterRescue, TokenRangesOfAdjoiningWords) {
  using Range = Rescorer::IndexRange;
  // Builds a word whose only varying part is its token range.
  auto ranged = [](std::optional<Range> range) { return Rescorer::WordTiming{"w", 0, 1, range}; };
  const Words adjoining{ranged(Range{4, 7}), ranged(Range{7, 9})};
  const Words gapped{ranged(Range{4, 7}), ranged(Range{8, 9})};
  const Words missing{ranged(Range{4, 7}), ranged(std::nullopt)};
  // Ranges of the listed words join only when the indices ascend by one and each range ends where
  // the next begins: {4, 7} and {7, 9} give {4, 9}. A gap, a word without a range, descending
  // order, an index past the list or an empty list all give nothing.
  EXPECT_EQ(Rescorer::tokenRange({0, 1}, adjoining), (Range{4, 9}));
  EXPECT_EQ(Rescorer::tokenRange({1}, adjoining), (Range{7, 9}));
  EXPECT_FALSE(Rescorer::tokenRange({0, 1}, gapped));
  EXPECT_FALSE(Rescorer::tokenRange({0, 1}, missing));
  EXPECT_FALSE(Rescorer::tokenRange({1, 0}, adjoining));
  EXPECT_FALSE(Rescorer::tokenRange({0, 2}, adjoining));
  EXPECT_FALSE(Rescorer::tokenRange({}, adjoining));
}

// The lookup runs once without and once with a BK-tree built from the terms. useBKTree is set both
// times, and both runs log the BK-tree mode line and find the same single candidate.
TEST(WordCentricRescoring, TheLookupFindsTheTermWithOrWithoutATree) {
  const auto spoken = quenvoxtests::speak({"okonkwo", "said"});
  const auto words = layOver(spoken, {{"okonkwa"}, {"said"}});
  const std::vector<CustomVocabularyTerm> terms{encodedTerm("Okonkwo"), encodedTerm("Paris")};
  for (const bool withTree : {false, true}) {
    testsupport::ScopedLogCapture log;
    auto setup = RescorerSetup().debug();
    setup.options.useBKTree = true;
    // emplace builds the tree from the same terms the rescorer is given.
    if (withTree) setup.options.bkTree.emplace(terms);
    const auto rescorer = letterRescorer(terms, setup);
    const auto pass = wordCentric(rescorer, spoken, words);
    EXPECT_EQ(pass.output.text, "Okonkwo said") << withTree;
    ASSERT_EQ(pass.evidence.size(), 1u);
    EXPECT_EQ(pass.evidence[0].origin, Rescorer::CandidateOrigin::wordCentric);
    // The match came from the term's own spelling, not from an alias.
    EXPECT_FALSE(pass.evidence[0].matchedAlias);
    EXPECT_TRUE(log->logged("  'okonkwa' -> 1 candidates: Okonkwo(sim=0.86, span=1)"));
    EXPECT_TRUE(log->logged("Mode: BK-tree O(W × log V)"));
  }
}

TEST(RescoringEntryPoints, TokenTimingsInRescoredTextOrEvidenceOut) {
  const auto spoken = quenvoxtests::speak({"okonkwo", "said"});
  const auto words = layOver(spoken, {{"okon", "quo"}, {"said"}});
  std::vector<TokenTiming> tokens;
  // One token per word, prefixed with "▁" and carrying the word's times; the remaining fields are
  // the same for every token.
  for (const auto& word : words) tokens.push_back({"▁" + word.word, 1, word.startTime, word.endTime, 0.9f});
  // The transcript differs from the words in case, spacing and punctuation, and the first and last
  // tokens are changed to match it, so the entry points have to work from tokens and the raw text.
  const std::string transcript = "Okon quo  said.";
  tokens.front().token = "▁Okon";
  tokens.back().token = "▁said.";

  const auto rescorer = letterRescorer({encodedTerm("Okonkwo")}, withoutRescue());
  const auto output = rescorer.ctcTokenRescore(transcript, tokens, spoken.logProbs, 0.08, cbw, margin, minSimilarity);
  // The term replaces "Okon quo", the double space is gone, and the period of "said." is kept.
  EXPECT_EQ(output.text, "Okonkwo said.");

  const auto evidence =
      rescorer.ctcTokenEvaluateCandidates(transcript, tokens, spoken.logProbs, 0.08, cbw, margin, minSimilarity);
  EXPECT_EQ(evidence.baseText, transcript);
  // baseWords splits the transcript on whitespace, keeping case and punctuation.
  EXPECT_EQ(evidence.baseWords, (std::vector<std::string>{"Okon", "quo", "said."}));
  const auto applied = std::find_if(evidence.candidates.begin(), evidence.candidates.end(), [](const auto& record) {
    return record.legacyOutcome == Rescorer::LegacyApplicationOutcome::applied;
  });
  ASSERT_NE(applied, evidence.candidates.end());
  EXPECT_EQ(applied->basePhrase, "Okon quo");
  EXPECT_EQ(applied->tokenRange, (Rescorer::IndexRange{0, 2}));
  // Bytes 0 to 8 of the transcript are "Okon quo": four letters, a space and three letters. The
  // token range covers tokens 0 and 1.
  EXPECT_EQ(applied->baseTextUTF8Range, (VocabularyText::ByteRange{0, 8}));
}

}  // namespace
}  // namespace quenvox
