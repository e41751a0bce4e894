/*
 * Tests loading of custom vocabulary files: the loader picks JSON or a line-per-term format from
 * the first non-blank byte after an optional byte-order mark, cleans term text, logs warnings for
 * JSON terms, and fails whole on malformed documents or unreadable files. The fixture writes each
 * file into a temporary folder and captures the log, so tests can compare the loaded term texts
 * and the warnings. The last tests cover filling missing CTC token ids through a caller-supplied
 * encoder, and JSON round trips of terms and configs.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Platform/Core/DomainError.hpp"
#include "Platform/Core/JSONError.hpp"
#include "Platform/Files/FileError.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyConfig.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace quenvox {
namespace {

using Strings = std::vector<std::string>;
using testsupport::expectError;

class CustomVocabularyTest : public ::testing::Test {
 protected:
  // Writes the contents to "vocabulary.txt" in the fixture's folder and loads it through
  // loadVocabularyFile, the entry point that chooses the format itself.
  CustomVocabularyContext loadFile(const std::string& contents) {
    return CustomVocabularyContext::loadVocabularyFile(folder.write("vocabulary.txt", contents));
  }
  // Term texts in their loaded order, so a whole context can be checked against a Strings list in
  // one comparison.
  static Strings texts(const CustomVocabularyContext& context) {
    Strings result;
    for (const auto& term : context.terms) result.push_back(term.text());
    return result;
  }
  // The warnings the loader logged, in order.
  Strings warnings() const {
    Strings result;
    for (const auto& entry : log->systemLog()) {
      // Only warning-level entries of the "CustomVocabulary" category count; other categories and
      // levels in the capture are ignored.
      if (entry.category == "CustomVocabulary" && entry.level == AppLogger::Level::warning) result.push_back(entry.message);
    }
    return result;
  }

  testsupport::TemporaryDirectory folder;
  // The capture that warnings() reads.
  testsupport::ScopedLogCapture log;
};

// The document-level values a context falls back to when the file sets none; the line format never
// sets them, so both formats must end with these.
void expectDefaults(const CustomVocabularyContext& context) {
  EXPECT_EQ(context.alpha, 0.5f);
  EXPECT_EQ(context.minCtcScore, -12.0f);
  EXPECT_EQ(context.minSimilarity, 0.52f);
  EXPECT_EQ(context.minCombinedConfidence, 0.54f);
  EXPECT_EQ(context.minTermLength, 3);
}

// Blanks are spaces, tabs, CR and LF: a file whose first other byte is '{' loads as JSON. Empty
// and blank-only files load with no terms and no error.
TEST_F(CustomVocabularyTest, TheFirstByteAfterBlanksPicksTheFormat) {
  const struct {
    std::string contents;
    Strings terms;
    std::optional<float> weight;  // JSON terms carry none, line terms 10
  } cases[] = {
      {"\n  \t\r\n{\"terms\": [{\"text\": \"Acme\"}]}", {"Acme"}, std::nullopt},
      {"Acme\n", {"Acme"}, 10.0f},
      {"", {}, std::nullopt},
      {" \n\t\r\n ", {}, std::nullopt},
      // A byte-order mark is skipped before the format is chosen, in either format.
      {"\xEF\xBB\xBF{\"terms\": [{\"text\": \"Acme\"}]}", {"Acme"}, std::nullopt},
      {"\xEF\xBB\xBF  {\"terms\": [{\"text\": \"Acme\"}]}", {"Acme"}, std::nullopt},
      {"\xEF\xBB\xBF" "Acme\nBeta\n", {"Acme", "Beta"}, 10.0f},
  };
  // Each case also checks every term's weight, since JSON terms and line terms differ there.
  for (const auto& c : cases) {
    const auto context = loadFile(c.contents);
    EXPECT_EQ(texts(context), c.terms) << c.contents;
    for (const auto& term : context.terms) EXPECT_EQ(term.weight(), c.weight) << c.contents;
    expectDefaults(context);
  }
}

TEST_F(CustomVocabularyTest, LineFormatGrammar) {
  // Per line: the text before the first colon is the term, and the rest splits at commas into
  // trimmed aliases with empty ones dropped. A line starting with '#' is skipped, but a later '#'
  // stays in the text. A line with empty text (": alias") is dropped. "Bare:" and "Blank: , ,"
  // keep no aliases at all, and "x: a, b: c" keeps its second colon in the alias "b: c". U+2028,
  // U+0085 and a lone CR end lines too.
  const auto context = loadFile(
      "Acme Cloud: acme, ak me ,,\n"
      "  # brands\n"
      "Term # note\r\n"
      ": alias\n"
      "Bare:\n"
      "Blank: , ,\n"
      "x: a, b: c\n"
      "\n\n"
      "Last\u2028After\u0085End\r");
  ASSERT_EQ(texts(context), (Strings{"Acme Cloud", "Term # note", "Bare", "Blank", "x", "Last", "After", "End"}));
  EXPECT_EQ(context.terms[0].aliases(), (Strings{"acme", "ak me"}));
  // Index 2 is "Bare", because the ": alias" line left no term.
  EXPECT_EQ(context.terms[2].aliases(), std::nullopt);
  EXPECT_EQ(context.terms[3].aliases(), std::nullopt);
  EXPECT_EQ(context.terms[4].aliases(), (Strings{"a", "b: c"}));
  // Every line term gets weight 10 and no token ids or similarity threshold.
  for (const auto& term : context.terms) {
    EXPECT_EQ(term.weight(), 10.0f);
    EXPECT_EQ(term.tokenIds(), std::nullopt);
    EXPECT_EQ(term.ctcTokenIds(), std::nullopt);
    EXPECT_EQ(term.minSimilarity(), std::nullopt);
  }
  EXPECT_TRUE(warnings().empty()) << "the line format logs nothing";
}

// A tab between two words used to vanish and glue them ("FooBar"); it now separates them.
TEST_F(CustomVocabularyTest, WhitespaceInsideATermSeparatesWords) {
  // Tabs inside a term and inside an alias become single spaces.
  const auto lines = loadFile("Foo\tBar\nNew\tYork: big\tapple\nplain words\n");
  EXPECT_EQ(texts(lines), (Strings{"Foo Bar", "New York", "plain words"}));
  EXPECT_EQ(lines.terms[1].aliases(), (Strings{"big apple"}));

  // In JSON, whitespace at the ends is trimmed and a CRLF inside a term collapses to one space, so
  // "a\r\nb" becomes "a b".
  const auto json = loadFile(R"({"terms": [{"text": "\tFoo\tBar\n"}, {"text": "a\r\nb"}]})");
  EXPECT_EQ(texts(json), (Strings{"Foo Bar", "a b"}));
}

TEST_F(CustomVocabularyTest, JsonTermsAreCleanedWithLoggedWarnings) {
  // Diacritics and digits only warn, and the term is kept. Digits draw two findings joined into
  // one warning. A text of only "\n" warns twice and is skipped. Empty and whitespace-only aliases
  // are dropped without a warning, so "Bare" ends with no aliases. Apostrophes and hyphens warn of
  // nothing.
  const auto context = loadFile(R"({"terms": [
      {"text": "Caf\u00e9"},
      {"text": "R2D2", "weight": 2.5},
      {"text": "\n"},
      {"text": "Zo\u00eb", "aliases": ["", "\n", "Zoe"]},
      {"text": "Bare", "aliases": ["\t"]},
      {"text": "O'Neil-Smith"}
  ]})");
  EXPECT_EQ(texts(context), (Strings{"Caf\u00e9", "R2D2", "Zo\u00eb", "Bare", "O'Neil-Smith"}));
  EXPECT_EQ(context.terms[1].weight(), 2.5f);
  EXPECT_EQ(context.terms[0].weight(), std::nullopt);
  EXPECT_EQ(context.terms[2].aliases(), (Strings{"Zoe"}));
  EXPECT_EQ(context.terms[3].aliases(), std::nullopt);
  EXPECT_EQ(warnings(), (Strings{
                            "Term 'Caf\u00e9': contains diacritics - consider adding ASCII alias",
                            "Term 'R2D2': contains numbers, contains unusual characters",
                            "Term '\n': contains control characters",
                            "Term '\n' is empty after sanitization, skipping",
                            "Term 'Zo\u00eb': contains diacritics - consider adding ASCII alias",
                        }));
}

TEST_F(CustomVocabularyTest, JsonDocumentValuesAndTermThresholds) {
  // A null document value keeps its default, unknown keys such as "comment" are ignored, and an
  // integer is accepted for a float field.
  const auto context = loadFile(R"({"alpha": 0.25, "minCtcScore": -9, "minSimilarity": null,
      "minCombinedConfidence": 0.7, "minTermLength": 5, "comment": "ignored",
      "terms": [{"text": "High", "minSimilarity": 1.7}, {"text": "Low", "minSimilarity": -0.2},
                {"text": "None", "tokenIds": [5, 6], "ctcTokenIds": [7]}]})");
  EXPECT_EQ(context.alpha, 0.25f);
  EXPECT_EQ(context.minCtcScore, -9.0f);
  EXPECT_EQ(context.minSimilarity, 0.52f);
  EXPECT_EQ(context.minCombinedConfidence, 0.7f);
  EXPECT_EQ(context.minTermLength, 5);
  ASSERT_EQ(context.terms.size(), 3u);
  // Per-term minSimilarity is clamped to [0, 1]: 1.7 becomes 1 and -0.2 becomes 0.
  EXPECT_EQ(context.terms[0].minSimilarity(), 1.0f);
  EXPECT_EQ(context.terms[1].minSimilarity(), 0.0f);
  EXPECT_EQ(context.terms[2].minSimilarity(), std::nullopt);
  EXPECT_EQ(context.terms[2].tokenIds(), (std::vector<std::int64_t>{5, 6}));
  EXPECT_EQ(context.terms[2].ctcTokenIds(), (std::vector<std::int64_t>{7}));
  EXPECT_EQ(context.terms[0].textLowercased(), "high");
}

// A bad document throws JSONError rather than yielding a partial context. The coding path names
// the failing key and array index.
TEST_F(CustomVocabularyTest, MalformedDocumentsFailWholeWithTheirCodingPath) {
  using Kind = platform::JSONError::Kind;
  const struct {
    const char* json;
    Kind kind;
    const char* path;
  } cases[] = {
      {R"({"alpha": 1})", Kind::keyNotFound, "terms"},
      {R"({"terms": null})", Kind::valueNotFound, "terms"},
      {R"({"terms": {}})", Kind::typeMismatch, "terms"},
      {R"({"terms": [{"text": "ok"}, {"weight": 1}]})", Kind::keyNotFound, "terms[1].text"},
      {R"({"terms": [{"text": "ok", "weight": "heavy"}]})", Kind::typeMismatch, "terms[0].weight"},
      {R"({"terms": [{"text": "ok", "aliases": ["a", 3]}]})", Kind::typeMismatch, "terms[0].aliases[1]"},
      {R"({"terms": [{"text": "ok", "ctcTokenIds": [1.5]}]})", Kind::typeMismatch, "terms[0].ctcTokenIds[0]"},
      {R"({"terms": [{"text": "ok", "weight": 1e300}]})", Kind::typeMismatch, "terms[0].weight"},
      {R"({"terms": [], "minTermLength": 2.5})", Kind::typeMismatch, "minTermLength"},
      {R"({"terms": [{"text": "ok"}])", Kind::dataCorrupted, ""},
  };
  for (const auto& c : cases) {
    const auto error = expectError<platform::JSONError>([&] { loadFile(c.json); });
    ASSERT_TRUE(error) << c.json;
    EXPECT_EQ(error->kind(), c.kind) << c.json;
    EXPECT_EQ(error->codingPath(), c.path) << c.json;
  }
}

TEST_F(CustomVocabularyTest, UnreadableFilesAndInvalidTextFail) {
  // One byte over the bound, all holes: refused before a byte is read.
  const auto oversized = folder.write("oversized.txt", "");
  // resize_file extends the empty file to maxFileBytes + 1 without writing data. The size alone
  // must make the load fail.
  std::filesystem::resize_file(oversized, CustomVocabularyContext::maxFileBytes + 1);
  const struct {
    std::filesystem::path file;
    std::errc reason;
  } unreadable[] = {{folder.path() / "absent.json", std::errc::no_such_file_or_directory},
                    {oversized, std::errc::file_too_large}};
  for (const auto& row : unreadable) {
    // All three entry points must report the same FileError code for a missing file and for an
    // oversized one.
    for (const auto& load : {CustomVocabularyContext::loadVocabularyFile, CustomVocabularyContext::load,
                             CustomVocabularyContext::loadFromSimpleFormat}) {
      EXPECT_EQ(expectError<platform::FileError>([&] { load(row.file); }, &platform::FileError::code), row.reason)
          << row.file;
    }
  }
  // A lone 0xE9 byte is not valid UTF-8, so the text cannot be decoded and a DomainError is thrown
  // instead of a JSON or file error.
  const auto invalid = expectError<platform::DomainError>([&] { loadFile("Caf\xE9\n"); });
  ASSERT_TRUE(invalid);
  EXPECT_EQ(invalid->code(), platform::FileSystemErrorCode::inapplicableStringEncoding);
}

// Only terms whose ctcTokenIds are absent or empty are passed to the encoder, in order. A term
// whose encoding comes back empty is removed and named in `dropped`.
TEST_F(CustomVocabularyTest, MissingCtcIdsAreFilledAndEmptyEncodingsDropped) {
  const CustomVocabularyContext context{
      .terms = {CustomVocabularyTerm({.text = "kept", .tokenIds = {{1}}, .ctcTokenIds = {{9, 9}}}),
                CustomVocabularyTerm({.text = "empty ids", .weight = 3, .aliases = {{"alias"}}, .tokenIds = {{4}},
                                      .ctcTokenIds = std::vector<std::int64_t>{}, .minSimilarity = 0.6f}),
                CustomVocabularyTerm({.text = "dropped"}), CustomVocabularyTerm({.text = "absent"})},
      .alpha = 0.1f,
      .minTermLength = 7};
  std::vector<std::string> encoded;
  const auto result = context.tokenizingMissingCtcTokens([&](const std::string& text) {
    encoded.push_back(text);
    // The encoder returns the text's length as one id: "empty ids" gets {9} and "absent" {6}, and
    // "dropped" gets nothing, so it is removed.
    return text == "dropped" ? std::vector<std::int64_t>{} : std::vector<std::int64_t>{static_cast<std::int64_t>(text.size())};
  });
  EXPECT_EQ(encoded, (Strings{"empty ids", "dropped", "absent"}));
  EXPECT_EQ(result.tokenized, 2);
  EXPECT_EQ(result.dropped, (Strings{"dropped"}));
  ASSERT_EQ(texts(result.context), (Strings{"kept", "empty ids", "absent"}));
  // A term that already had CTC ids passes through unchanged.
  EXPECT_EQ(result.context.terms[0], context.terms[0]);
  const auto& filled = result.context.terms[1];
  // Only the CTC ids change. The term's other fields, and the document's alpha and minTermLength,
  // carry over.
  EXPECT_EQ(filled.ctcTokenIds(), (std::vector<std::int64_t>{9}));
  EXPECT_EQ(filled.tokenIds(), (std::vector<std::int64_t>{4}));
  EXPECT_EQ(filled.aliases(), (Strings{"alias"}));
  EXPECT_EQ(filled.weight(), 3.0f);
  EXPECT_EQ(filled.minSimilarity(), 0.6f);
  EXPECT_EQ(result.context.alpha, 0.1f);
  EXPECT_EQ(result.context.minTermLength, 7);
}

TEST(CustomVocabularyTerm, JsonCodingKeepsPresentValuesOnly) {
  const CustomVocabularyTerm term({.text = "Acme", .weight = 0.52f, .ctcTokenIds = {{1, 2}}, .minSimilarity = 2.0f});
  // minSimilarity 2.0 was clamped to 1 at construction. Absent optionals such as aliases and
  // tokenIds are left out of the JSON, and nlohmann's default object writes keys in sorted order.
  EXPECT_EQ(term.encode().dump(), R"({"ctcTokenIds":[1,2],"minSimilarity":1,"text":"Acme","weight":0.52})");
  EXPECT_EQ(CustomVocabularyTerm::decode(term.encode()), term);
  // A NaN threshold becomes 0 instead of passing through the clamp.
  EXPECT_EQ(CustomVocabularyTerm({.text = "NaN", .minSimilarity = std::nanf("")}).minSimilarity(), 0.0f);

  const CustomVocabularyConfig config{.terms = {term}, .minTermLength = 2};
  EXPECT_EQ(config.encode().dump(),
            R"({"minTermLength":2,"terms":[{"ctcTokenIds":[1,2],"minSimilarity":1,"text":"Acme","weight":0.52}]})");
  EXPECT_EQ(CustomVocabularyConfig::decode(config.encode()), config);
  // A non-finite weight cannot be written as JSON, so encoding throws.
  EXPECT_THROW(CustomVocabularyTerm({.text = "x", .weight = INFINITY}).encode(), platform::JSONError);
}

}  // namespace
}  // namespace quenvox
