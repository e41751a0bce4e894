/*
 * Checks that the shared Chatterbox constants agree with each other and that every ChatterboxError
 * kind renders its fixed message text. The error tests compare whole strings, including negative
 * budgets and the seconds derived from a token budget, and check that what() matches
 * localizedDescription(). The unsupported-language message is checked only at its start, a middle
 * fragment and the sorted list of supported codes at its end.
 */
#include <gtest/gtest.h>

#include <string>

#include "Quenvox/TTS/Chatterbox/ChatterboxConstants.hpp"
#include "Quenvox/TTS/Chatterbox/ChatterboxError.hpp"

namespace {

using quenvox::ChatterboxError;
namespace constants = quenvox::ChatterboxConstants;

TEST(ChatterboxConstants, GeometryAgreesWithItself) {
  EXPECT_EQ(constants::kvHeads * constants::headDim, constants::hiddenSize);
  // 50 mel frames per second, with two mel frames per flow token, as the bucket check below shows.
  EXPECT_EQ(constants::sampleRate / constants::samplesPerMelFrame, 50);
  EXPECT_EQ(constants::melFrameBucket, 2 * constants::flowTokenBucket);
  // The start and stop tokens sit just past the speech vocabulary, and both stay inside the output
  // vocabulary.
  EXPECT_EQ(constants::startSpeechToken, constants::speechVocabSize);
  EXPECT_EQ(constants::stopSpeechToken, constants::speechVocabSize + 1);
  EXPECT_LT(constants::stopSpeechToken, constants::outputVocabSize);
  EXPECT_EQ(constants::temperature, 0.8f);
  EXPECT_EQ(constants::minP, 0.05f);
  // The 18 codes are the ones listed in the unsupported-language test; the five unsupported ones
  // are not among them.
  EXPECT_EQ(constants::supportedLanguages().size(), 18u);
  EXPECT_EQ(constants::unsupportedLanguages(), (std::set<std::string>{"he", "ja", "ko", "ru", "zh"}));
  EXPECT_TRUE(constants::supportedLanguages().contains(std::string(constants::defaultLanguage)));
}

TEST(ChatterboxError, Descriptions) {
  const struct {
    ChatterboxError error;
    std::string description;
  } cases[] = {
      {ChatterboxError::downloadFailed("x"), "Chatterbox download failed: x"},
      {ChatterboxError::modelNotFound("y"), "Chatterbox model not found: y"},
      {ChatterboxError::malformedAsset("z"), "Chatterbox asset is malformed: z"},
      {ChatterboxError::processingFailed("w"), "Chatterbox synthesis failed: w"},
      {ChatterboxError::textTooLong(230, 220),
       "Text tokenizes to 230 BPE tokens but the usable budget is 220 (the prefill window minus the voice's "
       "conditioning); split the text"},
      {ChatterboxError::textTooLong(5, -3),
       "Text tokenizes to 5 BPE tokens but the usable budget is -3 (the prefill window minus the voice's "
       "conditioning); split the text"},
      {ChatterboxError::generationTooLong(600, 466),
       "Generated 600 speech tokens but the usable budget is 466 \u2248 18.6 s of audio (the flow bucket minus the "
       "voice's prompt tokens); split the text or load ChatterboxNanoOutputCapacity.extended (Nano only)"},
      {ChatterboxError::generationTooLong(1, 0),
       "Generated 1 speech tokens but the usable budget is 0 \u2248 0.0 s of audio (the flow bucket minus the "
       "voice's prompt tokens); split the text or load ChatterboxNanoOutputCapacity.extended (Nano only)"},
      {ChatterboxError::generationTooLong(1, -50),
       "Generated 1 speech tokens but the usable budget is -50 \u2248 -2.0 s of audio (the flow bucket minus the "
       "voice's prompt tokens); split the text or load ChatterboxNanoOutputCapacity.extended (Nano only)"},
  };
  for (const auto& test : cases) {
    // Both accessors must give the same text.
    EXPECT_EQ(test.error.localizedDescription(), test.description);
    EXPECT_EQ(std::string(test.error.what()), test.description);
  }
}

TEST(ChatterboxError, UnsupportedLanguageListsTheCodesSorted) {
  const auto text = ChatterboxError::unsupportedLanguage("zh").localizedDescription();
  // The frontend name between these fragments is left unchecked.
  EXPECT_TRUE(text.starts_with("Chatterbox language 'zh' is not supported by the ")) << text;
  EXPECT_NE(text.find(" frontend yet (needs language-specific text preprocessing). Supported: "), std::string::npos);
  // The codes are comma-separated in alphabetical order.
  EXPECT_TRUE(text.ends_with("Supported: ar, da, de, el, en, es, fi, fr, hi, it, ms, nl, no, pl, pt, sv, sw, tr"))
      << text;
}

}  // namespace
