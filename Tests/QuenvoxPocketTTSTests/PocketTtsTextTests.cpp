/*
 * Checks the text side of the PocketTTS synthesizer: per-language normalisation, sentence and
 * clause splitting, packing words under a token budget, chunking with mid-sentence flags, cache
 * budgets, frame estimates and token embedding lookup. The packing and chunking tests share one
 * tokenizer built from the fixture model. textJoined rebuilds split pieces with single spaces so
 * that each split can be shown to keep every word in order.
 */
#include <gtest/gtest.h>

#include "QuenvoxPocketTTSTests/PocketTtsFixtures.hpp"
#include "Quenvox/TTS/PocketTTS/PocketTTSError.hpp"
#include "Quenvox/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"
#include "Support/ExpectError.hpp"

namespace {

using namespace quenvox::pockettts;
using Synth = PocketTtsSynthesizer;
using L = PocketTtsLanguage;

// A function-local static builds the tokenizer on first use and then hands every test the same
// instance, so the model is read once per run.
const SentencePieceTokenizer& textTokenizer() {
  static const SentencePieceTokenizer tokenizer(pockettts_fixtures::tokenizerModel());
  return tokenizer;
}

// Puts one space between pieces and none before the first, so {"a", "b"} gives "a b" and an empty
// vector gives "".
std::string textJoined(const std::vector<std::string>& pieces) {
  std::string text;
  for (const auto& piece : pieces) text += (text.empty() ? "" : " ") + piece;
  return text;
}

// Short results such as "Ok." come back with eight leading spaces and 3, while the longer sentence
// gets no padding and 1. Mid-sentence text keeps its case and trailing comma and gets no full
// stop. Trailing ";:" becomes ".". Curly quotes become straight for German. Guillemets become
// straight quotes only for french24L. A leading é is capitalised.
TEST(PocketTtsText, NormalizesPerPack) {
  const std::string pad(8, ' ');
  struct Row {
    std::string input;
    bool mid;
    L language;
    Synth::NormalizedText expected;
  };
  const std::vector<Row> rows{
      {"ok", false, L::english, {pad + "Ok.", 3}},
      {"hello there, how are you", false, L::english, {"Hello there, how are you.", 1}},
      {"and then, ", true, L::english, {"and then,", 1}},
      {"Wait;:", false, L::english, {pad + "Wait.", 3}},
      {"\u201Cquoted\u201D it\u2019s   here\n", false, L::german, {pad + "\"quoted\" it's here.", 3}},
      {"\u00AB\u00A0Bonjour\u00A0\u00BB", false, L::french24L, {pad + "\" Bonjour \".", 3}},
      {"\u00AB\u00A0Bonjour\u00A0\u00BB", false, L::english, {pad + "\u00AB Bonjour \u00BB.", 3}},
      {"\u00E9t\u00E9 chaud", false, L::french24L, {pad + "\u00C9t\u00E9 chaud.", 3}},
  };
  // Streaming the input into the failure message names the row that broke.
  for (const auto& row : rows) EXPECT_EQ(Synth::normalizeText(row.input, row.mid, row.language), row.expected) << row.input;
}

TEST(PocketTtsText, SplitsSentencesAndClauses) {
  using V = std::vector<std::string>;
  // "Dr." in English, "Mme." in French, a decimal point and initials do not end a sentence. An
  // ellipsis splits at each dot, and "Mme." does end a sentence in English.
  EXPECT_EQ(Synth::splitSentences("Dr. Smith arrived. He left.", L::english), (V{"Dr. Smith arrived.", "He left."}));
  EXPECT_EQ(Synth::splitSentences("It costs 3.50 now. Yes.", L::english), (V{"It costs 3.50 now.", "Yes."}));
  EXPECT_EQ(Synth::splitSentences("J. K. wrote it.", L::english), (V{"J. K. wrote it."}));
  EXPECT_EQ(Synth::splitSentences("Wait... what", L::english), (V{"Wait.", ".", ".", "what"}));
  EXPECT_EQ(Synth::splitSentences("Mme. Dupont part! Ok?", L::french24L), (V{"Mme. Dupont part!", "Ok?"}));
  EXPECT_EQ(Synth::splitSentences("Mme. Dupont", L::english), (V{"Mme.", "Dupont"}));
  EXPECT_TRUE(Synth::splitSentences("", L::english).empty());
  // A comma between digits is no clause boundary. Each punctuation mark stays at the end of its
  // piece, so a leading comma stands alone.
  EXPECT_EQ(Synth::splitAtClauseBoundaries("1,000 apples, pears"), (V{"1,000 apples,", "pears"}));
  EXPECT_EQ(Synth::splitAtClauseBoundaries(",a;b: c,"), (V{",", "a;", "b:", "c,"}));
}

TEST(PocketTtsText, PacksWordsAndRebalancesAnOrphan) {
  std::vector<std::string> words(20, "aaaa");
  const std::string sentence = textJoined(words);
  // 19 words normalise to 96 tokens here, 20 to 101: greedy packing leaves one word alone.
  const auto pieces = Synth::splitAtWordBoundaries(sentence, textTokenizer(), 96, std::nullopt, L::english);
  // Greedy packing would leave a single word in the second piece, so one word moves over and the
  // second piece holds two.
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[1], "aaaa aaaa");
  EXPECT_EQ(textJoined(pieces), sentence);
  // A word longer than the budget of 1 still comes back whole rather than being dropped.
  EXPECT_EQ(Synth::splitAtWordBoundaries("single", textTokenizer(), 1, std::nullopt, L::english),
            std::vector<std::string>{"single"});
}

TEST(PocketTtsText, ChunksWithinBudgetsAndDropsNothing) {
  using C = Synth::TextChunk;
  // Whitespace-only input yields one empty chunk that is not mid-sentence, not an empty vector.
  EXPECT_EQ(Synth::chunkTextWithMetadata("  \n ", textTokenizer(), 512, 50, std::nullopt, L::english),
            (std::vector<C>{{"", false}}));
  // With the fourth argument at 10 the two sentences become separate chunks. At 50 the short "Hi.
  // Yo." stays together in one chunk.
  EXPECT_EQ(Synth::chunkTextWithMetadata("Dr. Smith arrived. He left.", textTokenizer(), 512, 10, std::nullopt, L::english),
            (std::vector<C>{{"Dr. Smith arrived.", false}, {"He left.", false}}));
  EXPECT_EQ(Synth::chunkTextWithMetadata("Hi. Yo.", textTokenizer(), 512, 50, std::nullopt, L::english),
            (std::vector<C>{{"Hi. Yo.", false}}));

  const std::string text = "One two three four five six seven eight, nine ten eleven twelve. Short one.";
  // A budget of 30 forces the long first sentence apart. Its continuation is flagged mid-sentence,
  // the closing sentence is not, and the joined chunk texts equal the input exactly.
  const auto chunks = Synth::chunkTextWithMetadata(text, textTokenizer(), 30, 30, std::nullopt, L::english);
  ASSERT_GE(chunks.size(), 3u);
  EXPECT_FALSE(chunks.front().isMidSentence);
  EXPECT_TRUE(chunks[1].isMidSentence);
  EXPECT_FALSE(chunks.back().isMidSentence);
  std::vector<std::string> texts;
  for (const auto& chunk : chunks) texts.push_back(chunk.text);
  EXPECT_EQ(textJoined(texts), text);

  // A voice holding most of the cache leaves room for fewer words per chunk.
  const auto tight = Synth::chunkTextWithMetadata(text, textTokenizer(), 512, 512, 400, L::english);
  EXPECT_GT(tight.size(), 1u);
}

TEST(PocketTtsText, BudgetsAndEstimates) {
  // 512 and 126 give 385, one less than their difference. 510 leaves just 1. With position 0 the
  // request of 20 is returned unchanged. Position 511 of 512 leaves nothing and throws.
  EXPECT_EQ(Synth::effectiveMaxTokensPerChunk(512, 126), 385);
  EXPECT_EQ(Synth::effectiveMaxTokensPerChunk(512, 510), 1);
  EXPECT_EQ(Synth::effectiveMaxTokensPerChunk(20, 0), 20);
  // Runs the call and returns the text of the PocketTTSError it must throw.
  const auto message = [](std::int64_t requested, std::int64_t position) {
    return testsupport::expectError<PocketTTSError>([&] { Synth::effectiveMaxTokensPerChunk(requested, position); },
                                                    &PocketTTSError::text);
  };
  EXPECT_EQ(message(512, 511),
            "PocketTTS voice conditioning uses 511 of 512 cache positions, leaving too little room for generation");
  EXPECT_EQ(message(0, 0), "PocketTTS maxTokensPerChunk must be greater than zero");
  EXPECT_EQ(message(5, -1), "PocketTTS voice cache position cannot be negative");

  // A 125-frame prompt gives position 126, and empty voice data gives 0. A snapshot whose entries
  // carry 3 and 9 gives the larger, 9. With no entries the snapshot's own 4 is used.
  EXPECT_EQ(Synth::voiceCachePosition(PocketTtsVoiceData{std::vector<float>(125 * 1024), 125, std::nullopt}), 126);
  EXPECT_EQ(Synth::voiceCachePosition(PocketTtsVoiceData{}), 0);
  PocketTtsVoiceCacheSnapshot snapshot{{{{}, 3}, {{}, 9}}, 4};
  EXPECT_EQ(Synth::voiceCachePosition(PocketTtsVoiceData{{}, 0, snapshot}), 9);
  EXPECT_EQ(Synth::voiceCachePosition(PocketTtsVoiceData{{}, 0, PocketTtsVoiceCacheSnapshot{{}, 4}}), 4);

  // Empty text already needs 25 frames. "word" needs 32 cache frames but may generate up to 37.
  // Tab and newline separate words like spaces.
  EXPECT_EQ(Synth::estimateRequiredCacheFrames(""), 25);
  EXPECT_EQ(Synth::estimateMaxFrames(""), 25);
  EXPECT_EQ(Synth::estimateRequiredCacheFrames("word"), 32);
  EXPECT_EQ(Synth::estimateMaxFrames("word"), 37);
  EXPECT_EQ(Synth::estimateMaxFrames("two words"), 50);
  EXPECT_EQ(Synth::estimateRequiredCacheFrames("a\tb\nc"), 44);
}

TEST(PocketTtsText, EmbedsTokensClampingIdsOutsideTheTable) {
  // The table holds three rows of 1024 floats, and each row is filled with its own index (i /
  // 1024), so an embedding shows which row was read.
  PocketTtsConstantsBundle constants{std::vector<float>(32), std::vector<float>(3 * 1024), textTokenizer(), std::nullopt};
  for (std::size_t i = 0; i < constants.textEmbedTable.size(); ++i) constants.textEmbedTable[i] = static_cast<float>(i / 1024);
  // Id 1 reads row 1. The negative id clamps to row 0, and id 9 clamps to the last row, 2.
  const auto embeddings = Synth::embedTokens({1, -4, 9}, constants);
  ASSERT_EQ(embeddings.size(), 3u);
  EXPECT_EQ(embeddings[0], std::vector<float>(1024, 1.0f));
  EXPECT_EQ(embeddings[1], std::vector<float>(1024, 0.0f));
  EXPECT_EQ(embeddings[2], std::vector<float>(1024, 2.0f));
  EXPECT_TRUE(Synth::embedTokens({}, constants).empty());
}

}  // namespace
