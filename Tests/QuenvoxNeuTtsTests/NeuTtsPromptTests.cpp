/*
 * Checks the NeuTTS constants and error texts, the byte-level BPE tokenizer, the chat prompt
 * layout, text normalization, code extraction and speaker sample decoding. Most cases use the
 * fixture tokenizer; hand-written JSON covers merge ranking, added tokens and malformed files.
 */
#include <gtest/gtest.h>

#include "NeuTtsModelDoubles.hpp"
#include "Quenvox/TTS/NeuTts/NeuTtsError.hpp"
#include "Quenvox/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"
#include "Quenvox/TTS/NeuTts/Tokenizer/NeuTtsPrompt.hpp"
#include "Support/ExpectError.hpp"

namespace {

using quenvox::NeuTtsBpeTokenizer;
using quenvox::NeuTtsPromptError;
using quenvox::NeuTtsTokenizerError;
using quenvox::NeuTtsPrompt::SpeakerReference;
using testsupport::expectError;
using Ids = std::vector<std::int32_t>;
namespace prompt = quenvox::NeuTtsPrompt;

const NeuTtsBpeTokenizer& promptTokenizer() {
  // Built once and shared by the tests that use the fixture vocabulary.
  static const auto tokenizer = NeuTtsBpeTokenizer::fromJson(neuttstest::tokenizerJson());
  return tokenizer;
}

TEST(NeuTtsConstantsTest, ListsSpeakersEmotionsAndTheCacheBlock) {
  namespace c = quenvox::NeuTtsConstants;
  EXPECT_EQ(std::vector<std::string_view>(c::speakers.begin(), c::speakers.end()),
            (std::vector<std::string_view>{"emily", "paul", "sophie", "steven"}));
  EXPECT_EQ(std::vector<std::string_view>(c::emotions.begin(), c::emotions.end()),
            (std::vector<std::string_view>{"angry", "disgusted", "fearful", "happy", "neutral", "sad", "surprised"}));
  EXPECT_EQ(quenvox::NeuTtsConfig{}.cacheBlock(), 1048576);
  EXPECT_EQ(NeuTtsPromptError::unknownSpeaker("bob").localizedDescription(),
            "Unknown speaker 'bob'. Available: emily, paul, sophie, steven");
  EXPECT_EQ(NeuTtsPromptError::promptTooLong(800, 768).localizedDescription(),
            "Prompt is 800 tokens; prefill window is 768. Use shorter text.");
  EXPECT_EQ(NeuTtsPromptError::missingSpecialToken("<|speech_0|>").localizedDescription(),
            "Special token <|speech_0|> missing from tokenizer vocabulary");
}

TEST(NeuTtsTokenizerTest, EncodesBytesWithRankedMerges) {
  const auto& tokenizer = promptTokenizer();
  // The h e merge gives 256, then he l gives 257, and 'l', 'o' stay single bytes.
  EXPECT_EQ(tokenizer.encode("hello"), (Ids{257, 'l', 'o'}));
  EXPECT_EQ(tokenizer.encode("he"), Ids{256});
  EXPECT_EQ(tokenizer.encode(""), Ids{});
  // The space travels with the next word as the byte character U+0120.
  EXPECT_EQ(tokenizer.encode("a b"), (Ids{'a', ' ', 'b'}));
  // Special token text inside input is encoded as plain bytes, one id per character, while tokenId
  // still finds the added token.
  EXPECT_EQ(tokenizer.encode("<|HAPPY|>").size(), 9u);
  EXPECT_EQ(tokenizer.tokenId("<|HAPPY|>"), neuttstest::happy);
  EXPECT_EQ(tokenizer.tokenId("nothing"), std::nullopt);
  EXPECT_EQ(NeuTtsBpeTokenizer::bytesToUnicode()[0], "\u0100");
  EXPECT_EQ(NeuTtsBpeTokenizer::bytesToUnicode()[32], "\u0120");
  EXPECT_EQ(NeuTtsBpeTokenizer::bytesToUnicode()[173], "\u0143");

  // Odd merge entries are skipped, a repeated pair keeps its later rank, and an added token
  // wins over the vocabulary.
  const auto ranked = NeuTtsBpeTokenizer::fromJson(
      R"({"model": {"vocab": {"a": 0, "b": 1, "c": 2, "ab": 3, "bc": 4, "x": "no"},
                    "merges": ["a b", ["b", "c", "d"], 7, "b c", "a b"]},
          "added_tokens": [{"content": "ab", "id": 9}, {"content": "zz"}],
          "pre_tokenizer": {"type": "Sequence", "pretokenizers": [{"type": "Split", "pattern": {"Regex": "[a-z]+"}}]}})");
  // "b c" outranks the repeated "a b", so "abc" becomes a, bc: ids 0 and 4. The Split
  // pre-tokenizer keeps "abc" as one piece.
  EXPECT_EQ(ranked.encode("abc"), (Ids{0, 4}));
  // The added token's id 9 beats the vocabulary's 3. "x" maps to a non-integer, so it has no id,
  // and "zz" has no id either.
  EXPECT_EQ(ranked.tokenId("ab"), 9);
  EXPECT_EQ(ranked.tokenId("x"), std::nullopt);

  const std::vector<std::pair<std::string, std::string>> malformed{
      {"[1]", "root is not an object"},
      {R"({"model": {}})", "missing model.vocab"},
      {R"({"model": {"vocab": {}}})", "missing model.merges"},
      {R"({"model": {"vocab": {}, "merges": []}, "pre_tokenizer": {"type": "Split", "pattern": {"Regex": "("}}})",
       "split pattern does not compile: ("},
  };
  // Each malformed file fails with exactly its paired message.
  for (const auto& [json, message] : malformed) {
    EXPECT_EQ(expectError<NeuTtsTokenizerError>([&] { NeuTtsBpeTokenizer::fromJson(json); }, &NeuTtsTokenizerError::message),
              message);
  }
  // Unparseable JSON also fails with a tokenizer error; its text is not pinned.
  EXPECT_TRUE(expectError<NeuTtsTokenizerError>([] { NeuTtsBpeTokenizer::fromJson("{ broken"); }));
}

TEST(NeuTtsPromptTest, LaysOutTheChatPrompt) {
  const auto& tokenizer = promptTokenizer();
  const SpeakerReference reference{{0, 5}, "Hi"};
  const Ids tail{neuttstest::textEnd, neuttstest::speechStart, neuttstest::speech0, neuttstest::speech0 + 5};
  // Neutral layout: text start, reference text, a space, target text, text end, speech start, then
  // each reference code as speech0 + code.
  Ids neutral{neuttstest::textStart, 'H', 'i', ' ', 'y', 'o'};
  neutral.insert(neutral.end(), tail.begin(), tail.end());
  EXPECT_EQ(prompt::buildIds(tokenizer, "yo", reference, "neutral"), neutral);
  // With an emotion, its token follows the text start and no space joins the two texts.
  Ids happy{neuttstest::textStart, neuttstest::happy, 'H', 'i', 'y', 'o'};
  happy.insert(happy.end(), tail.begin(), tail.end());
  EXPECT_EQ(prompt::buildIds(tokenizer, "yo", reference, "happy"), happy);

  // Curly quotes become ASCII quotes and fullwidth A becomes A.
  EXPECT_EQ(prompt::normalized("\u2018a\u2019 \u201Cb\u201D \uFF21"), "'a' \"b\" A");
  // Emotion names are case-sensitive.
  EXPECT_EQ(expectError<NeuTtsPromptError>([&] { prompt::buildIds(tokenizer, "yo", reference, "Neutral"); }),
            NeuTtsPromptError::unknownEmotion("Neutral"));
  // "sad" is a known emotion, but the fixture tokenizer has no <|SAD|> token.
  EXPECT_EQ(expectError<NeuTtsPromptError>([&] { prompt::buildIds(tokenizer, "yo", reference, "sad"); }),
            NeuTtsPromptError::missingSpecialToken("<|SAD|>"));
  // 10 ids fit a window of 10; one more character does not.
  EXPECT_EQ(prompt::buildIds(tokenizer, "yo", reference, "neutral", 10).size(), 10u);
  EXPECT_EQ(expectError<NeuTtsPromptError>([&] { prompt::buildIds(tokenizer, "you", reference, "neutral", 10); }),
            NeuTtsPromptError::promptTooLong(11, 10));

  // Ids below speech0 are dropped (here speech0 - 1, speechEnd and 'a'), and the rest become id -
  // speech0.
  EXPECT_EQ(prompt::extractCodes(tokenizer, {neuttstest::speech0 - 1, neuttstest::speech0, neuttstest::speech0 + 7,
                                             neuttstest::speechEnd, 'a'}),
            (Ids{0, 7}));
  const auto noSpeech = NeuTtsBpeTokenizer::fromJson(R"({"model": {"vocab": {"a": 0}, "merges": []}})");
  // A tokenizer without <|speech_0|> fails whatever the ids are.
  EXPECT_EQ(expectError<NeuTtsPromptError>([&] { prompt::extractCodes(noSpeech, {1}); }),
            NeuTtsPromptError::missingSpecialToken("<|speech_0|>"));
}

TEST(NeuTtsPromptTest, ChecksSpeakerSamples) {
  // Codes from 0 to 65535 are accepted and extra keys are ignored.
  EXPECT_EQ(SpeakerReference::decode(R"({"codes": [0, 65535], "text": "Hi", "extra": 1})"), (SpeakerReference{{0, 65535}, "Hi"}));
  // Out-of-range, negative or fractional codes, a missing key, a non-object root and broken JSON
  // all count as a malformed sample.
  for (const std::string bad : {R"({"codes": [65536], "text": "Hi"})", R"({"codes": [-1], "text": "Hi"})",
                                R"({"codes": [1.5], "text": "Hi"})", R"({"codes": [1]})", R"({"text": "Hi"})", "[]", "{"}) {
    EXPECT_EQ(expectError<NeuTtsPromptError>([&] { SpeakerReference::decode(bad); }, &NeuTtsPromptError::kind),
              NeuTtsPromptError::Kind::malformedSpeakerReference)
        << bad;
  }
}

}  // namespace
