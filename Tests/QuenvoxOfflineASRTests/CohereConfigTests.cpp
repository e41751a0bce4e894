/*
 * Checks the Cohere configuration tables and error texts against fixed expectations. Every
 * supported language, in declaration order, must give its code, English name and token id, and
 * must parse back from its code. The tests also check the ten-token decoder prompt, the window
 * sizes, and the text each error kind produces.
 */
#include <gtest/gtest.h>

#include "Quenvox/ASR/Cohere/CohereAsrConfig.hpp"
#include "Quenvox/ASR/Cohere/CohereAsrError.hpp"

namespace quenvox {
namespace {

using Language = CohereAsrConfig::Language;

// Row order matters: the rows are compared by index with allCohereLanguages(), so a new language
// must go into this table at its declared position.
TEST(CohereConfigTest, LanguagesInDeclarationOrderWithTheirCodesNamesAndTokens) {
  struct Row {
    Language language;
    const char* code;
    const char* name;
    std::int64_t token;
  };
  const Row rows[] = {
      {Language::english, "en", "English", 62},        {Language::french, "fr", "French", 69},
      {Language::german, "de", "German", 76},          {Language::spanish, "es", "Spanish", 169},
      {Language::italian, "it", "Italian", 97},        {Language::portuguese, "pt", "Portuguese", 149},
      {Language::dutch, "nl", "Dutch", 60},            {Language::polish, "pl", "Polish", 148},
      {Language::greek, "el", "Greek", 77},            {Language::arabic, "ar", "Arabic", 28},
      {Language::japanese, "ja", "Japanese", 98},      {Language::chinese, "zh", "Chinese", 50},
      {Language::vietnamese, "vi", "Vietnamese", 194}, {Language::korean, "ko", "Korean", 110},
  };
  // ASSERT rather than EXPECT, because the loop below indexes allCohereLanguages() with the
  // table's indices.
  ASSERT_EQ(allCohereLanguages().size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.code);
    EXPECT_EQ(allCohereLanguages()[i], row.language);
    EXPECT_EQ(rawValue(row.language), row.code);
    EXPECT_EQ(englishName(row.language), row.name);
    EXPECT_EQ(tokenId(row.language), row.token);
    EXPECT_EQ(cohereLanguageFromRawValue(row.code), row.language);
  }
  // Parsing matches case-sensitively and whole-string only, so upper case, a longer code, empty
  // text and a trailing space all give nullopt.
  for (const char* text : {"EN", "eng", "", "en "}) EXPECT_EQ(cohereLanguageFromRawValue(text), std::nullopt) << text;
}

// The ten-token prompt holds the language's token at indices 4 and 5, with the rest fixed;
// Korean's 110 and Arabic's 28 match the table above.
TEST(CohereConfigTest, PromptsCarryTheLanguageTokenTwice) {
  EXPECT_EQ(promptSequence(Language::korean), (std::vector<std::int64_t>{13764, 7, 4, 16, 110, 110, 5, 9, 11, 13}));
  EXPECT_EQ(promptSequence(Language::arabic), (std::vector<std::int64_t>{13764, 7, 4, 16, 28, 28, 5, 9, 11, 13}));
}

// The hop is a whole number of seconds, so the cast to int64 before multiplying by the sample rate
// loses nothing.
TEST(CohereConfigTest, WindowSizes) {
  EXPECT_EQ(CohereAsrConfig::chunkHopSeconds(), 30.0f);
  EXPECT_EQ(CohereAsrConfig::maxSamples, 560000);
  EXPECT_EQ(CohereAsrConfig::chunkHopSamples,
            static_cast<std::int64_t>(CohereAsrConfig::chunkHopSeconds()) * CohereAsrConfig::sampleRate);
}

// Each kind puts its own prefix and ": " before the message, and the separator stays even when the
// message is empty.
TEST(CohereConfigTest, ErrorDescriptionsPrefixTheMessage) {
  const std::pair<CohereAsrError, std::string> cases[] = {
      {CohereAsrError::modelNotFound("m"), "Model not found: m"},
      {CohereAsrError::encodingFailed("m"), "Encoding failed: m"},
      {CohereAsrError::decodingFailed("m"), "Decoding failed: m"},
      {CohereAsrError::decodingFailed(""), "Decoding failed: "},
      {CohereAsrError::invalidInput("m"), "Invalid input: m"},
      {CohereAsrError::generationFailed("m"), "Generation failed: m"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.localizedDescription(), text);
}

}  // namespace
}  // namespace quenvox
