// The g2pW polyphone model: the catalogue and vocabulary readers with their faults, the
// tokenizer's fixed-length encoding, the label forms, and disambiguation over the model double
// in every element type and failure.

#include <gtest/gtest.h>

#include "Platform/Files/FileError.hpp"
#include "Platform/NeuralRuntime/MLModelError.hpp"
#include "Platform/NeuralRuntime/MLMultiArray.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinBertTokenizer.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinBopomofoMap.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinG2pwModel.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinPolyphoneCatalog.hpp"
#include "Support/ExpectError.hpp"
#include "Support/Kokoro/MandarinFixtures.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using namespace quenvox;
using kokorotests::G2pwDouble;
using Syllable = MandarinPinyinNormalizer::Syllable;

// These labels use Bopomofo with tone marks, as the catalogue file does.
const std::string xing2 = "\u3112\u3127\u3125\u02CA";  // ㄒㄧㄥˊ
const std::string hang2 = "\u310F\u3124\u02CA";         // ㄏㄤˊ
const std::string hao3 = "\u310F\u3120\u02C7";          // ㄏㄠˇ
const std::string hao4 = "\u310F\u3120\u02CB";          // ㄏㄠˋ

// Builds a catalogue from in-memory text and returns its error description, or "(no error)".
std::string catalogFault(std::string_view text) {
  const auto error = testsupport::expectError<MandarinPolyphoneCatalog::LoadError>(
      [&] { MandarinPolyphoneCatalog catalog(text); });
  return error ? error->localizedDescription() : "(no error)";
}

// Returns views into the given strings, so that vector must outlive the result.
std::vector<std::string_view> characters(const std::vector<std::string>& texts) {
  return {texts.begin(), texts.end()};
}

TEST(MandarinG2pwTest, TheCatalogueSortsItsLabelsKeepsCandidatesInFileOrderAndNamesEachFault) {
  // CR, LF and CR LF line ends, comments, blank lines, tabs and runs of spaces.
  const MandarinPolyphoneCatalog catalog("# polyphones\r\n\u884C " + xing2 + "\r\u884C\t\t" + hang2 + "\n\n  \u884C   " +
                                         xing2 + "  \n\u597D " + hao4 + "\n\u597D\t" + hao3 + "\n   # indented comment\n");
  // Characters are listed in order of first appearance in the file.
  EXPECT_EQ(catalog.chars(), (std::vector<std::string>{"\u884C", "\u597D"}));
  // Sorted by code point: ㄏ (U+310F) before ㄒ (U+3112), ㄠ (U+3120) before ㄤ (U+3124), ˇ (U+02C7)
  // before ˋ (U+02CB); so the first label of the file is the last class.
  EXPECT_EQ(catalog.labels(), (std::vector<std::string>{hao3, hao4, hang2, xing2}));
  ASSERT_TRUE(catalog.candidates("\u884C"));
  // Candidates are indices into the sorted labels: xing2 is 3 and hang2 is 2. The third line
  // repeats xing2 and adds nothing.
  EXPECT_EQ(*catalog.candidates("\u884C"), (std::vector<std::int64_t>{3, 2}));  // file order, no repeat
  // The file lists hao4 (index 1) before hao3 (index 0), and candidates keep that order.
  EXPECT_EQ(*catalog.candidates("\u597D"), (std::vector<std::int64_t>{1, 0}));
  // A character not in the catalogue gives a null pointer, not an empty list.
  EXPECT_EQ(catalog.candidates("\u4F60"), nullptr);
  EXPECT_EQ(catalog.charIndex().at("\u597D"), 1);
  // bopomofo takes a label index. Index 4, past the four labels, and index -1 both give nullopt.
  EXPECT_EQ(catalog.bopomofo(3), xing2);
  EXPECT_EQ(catalog.bopomofoDigitForm(3), "\u3112\u3127\u3125" "2");
  EXPECT_EQ(catalog.bopomofo(4), std::nullopt);
  EXPECT_EQ(catalog.bopomofo(-1), std::nullopt);
  // A file of only comments and blank lines, and an empty file, each give an empty catalogue.
  EXPECT_TRUE(MandarinPolyphoneCatalog("# nothing\n\n").labels().empty());
  EXPECT_TRUE(MandarinPolyphoneCatalog("").chars().empty());

  // A line with no separator is refused whole. A first column of two characters is refused. A byte
  // that is not UTF-8 fails the whole text.
  EXPECT_EQ(catalogFault("\u884C" + xing2 + "\n"),
            "POLYPHONIC_CHARS.txt parse error: expected '<hanzi><sep><bopomofo>', got '\u884C" + xing2 + "'");
  EXPECT_EQ(catalogFault("\u94F6\u884C " + hang2),
            "POLYPHONIC_CHARS.txt parse error: expected single hanzi in column 1, got '\u94F6\u884C'");
  EXPECT_EQ(catalogFault(std::string("\u884C \xFF\n")), "POLYPHONIC_CHARS.txt parse error: file is not UTF-8 text");

  testsupport::TemporaryDirectory folder;
  testsupport::writeFile(folder.path() / "broken.txt", std::string("\u884C \xC3\n"));
  // load reports an unreadable or absent file as platform::FileError, not as the catalogue's
  // LoadError.
  EXPECT_TRUE(testsupport::expectError<platform::FileError>(
      [&] { MandarinPolyphoneCatalog::load(folder.path() / "broken.txt"); }));
  EXPECT_TRUE(testsupport::expectError<platform::FileError>(
      [&] { MandarinPolyphoneCatalog::load(folder.path() / "absent.txt"); }));
}

TEST(MandarinG2pwTest, LabelsBecomeToneDigitFormsAndTheSyllablesTheDictionaryRoadSpells) {
  // A tone mark becomes its digit. No mark means tone 1, the dot means tone 5, and the empty label
  // stays empty.
  EXPECT_EQ(MandarinPolyphoneCatalog::toneDigitForm("\u3113\u3128\u3125\u02CB"), "\u3113\u3128\u3125" "4");
  EXPECT_EQ(MandarinPolyphoneCatalog::toneDigitForm("\u3113\u3128\u3125"), "\u3113\u3128\u3125" "1");
  EXPECT_EQ(MandarinPolyphoneCatalog::toneDigitForm("\u3109\u311C\u02D9"), "\u3109\u311C" "5");
  EXPECT_EQ(MandarinPolyphoneCatalog::toneDigitForm(""), "");

  struct Case {
    std::string label;
    std::optional<Syllable> syllable;
    std::string spelt;  // what the Bopomofo map makes of it
  };
  // The valid cases cover initial-less labels spelt with y or w, and ㄩ written u after j and q but
  // v after l. They also cover the r-coloured er and the light tone. The invalid labels either
  // have no encodable symbol, name no syllable, lack a base, are Latin letters, repeat an initial
  // or are empty; each gives nullopt.
  const std::vector<Case> cases{
      {xing2, Syllable{"xing", 2}, "\u3112\u5E94" "2"},                           // ㄒ应2
      {hang2, Syllable{"hang", 2}, "\u310F\u3124" "2"},
      {"\u3113\u3128\u3125", Syllable{"zhong", 1}, "\u3113\u4E2D" "1"},            // ㄓ中1
      {"\u3115\u02CB", Syllable{"shi", 4}, "\u3115\u5341" "4"},                    // ㄕ十4
      {"\u3117\u02CB", Syllable{"zi", 4}, "\u3117\u312D" "4"},                     // ㄗㄭ4
      {"\u310D\u3128\u311F\u02CB", Syllable{"gui", 4}, "\u310D\u4E3A" "4"},         // ㄍ为4
      {"\u3127\u02C7", Syllable{"yi", 3}, "\u3127" "3"},
      {"\u3127\u3121\u02C7", Syllable{"you", 3}, "\u53C8" "3"},                    // 又3
      {"\u3128\u311F\u02CB", Syllable{"wei", 4}, "\u4E3A" "4"},
      {"\u3128\u3125", Syllable{"weng", 1}, "\u74EE" "1"},
      {"\u3110\u3129\u02CB", Syllable{"ju", 4}, "\u3110\u3129" "4"},
      {"\u310C\u3129\u02CB", Syllable{"lv", 4}, "\u310C\u3129" "4"},
      {"\u3129\u311D\u02CB", Syllable{"yue", 4}, "\u6708" "4"},
      {"\u3111\u3129\u3122\u02CA", Syllable{"quan", 2}, "\u3111\u5143" "2"},
      {"\u3110\u3129\u3125\u02C7", Syllable{"jiong", 3}, "\u3110\u7528" "3"},
      {"\u3129\u3123\u02CA", Syllable{"yun", 2}, "\u4E91" "2"},
      {"\u3126\u02CA", Syllable{"er", 2}, "\u3126" "2"},
      {"\u310B\u311A\u02D9", Syllable{"na", 5}, "\u310B\u311A" "5"},
      {"\u310C\u3128\u3123\u02CB", Syllable{"lun", 4}, "\u310C\u6587" "4"},
      {"\u3109\u3127\u3121", Syllable{"diu", 1}, "\u3109\u53C8" "1"},
      {"\u3127\u311D\u02CB", Syllable{"ye", 4}, "\u311D" "4"},
      {"\u311D\u02CA", std::nullopt, ""},                 // ê has no symbol
      {"\u3127\u311C", std::nullopt, ""},                 // no such syllable
      {"\u02CA", std::nullopt, ""},
      {"xing2", std::nullopt, ""},
      {"\u3112\u3112\u3127", std::nullopt, ""},
      {"", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const auto syllable = MandarinPolyphoneCatalog::syllable(c.label);
    EXPECT_EQ(syllable, c.syllable) << c.label;
    // Spelling is only checked when both the parse and the expectation give a syllable.
    if (!syllable || !c.syllable) continue;
    // The third argument is false, as in the lexicon's parsed syllables.
    EXPECT_EQ(MandarinBopomofoMap::encode(syllable->base, syllable->tone, false), c.spelt) << c.label;
  }
}

TEST(MandarinG2pwTest, TheVocabularyReadsIdsByLineAndRefusesAFileWithoutItsSpecialTokens) {
  testsupport::TemporaryDirectory folder;
  const auto write = [&](const std::string& name, const std::string& text) {
    testsupport::writeFile(folder.path() / name, text);
    return folder.path() / name;
  };
  // Each line's index is its id. CR LF files read like LF files, and the missing final newline
  // changes nothing.
  const auto lf = MandarinBertTokenizer::load(write("lf.txt", "[PAD]\n[UNK]\n\n[CLS]\n[SEP]\n\u884C\n\u597D\n\u884C\n"));
  const auto crlf =
      MandarinBertTokenizer::load(write("crlf.txt", "[PAD]\r\n[UNK]\r\n\r\n[CLS]\r\n[SEP]\r\n\u884C\r\n\u597D\r\n\u884C"));
  EXPECT_EQ(lf.vocab(), crlf.vocab());
  EXPECT_EQ(lf.padId(), 0);
  EXPECT_EQ(lf.unkId(), 1);
  EXPECT_EQ(lf.clsId(), 3);
  EXPECT_EQ(lf.sepId(), 4);
  // The empty line takes id 2, so later ids still equal their line numbers.
  EXPECT_EQ(lf.vocab().at(""), 2);       // an empty line counts
  // The repeated character keeps id 7 from its second line. The distinct keys are the four special
  // tokens, the empty string and two characters, 7 in all.
  EXPECT_EQ(lf.vocab().at("\u884C"), 7);  // the later line wins
  EXPECT_EQ(lf.vocab().size(), 7u);       // nothing for the piece after the final LF

  // One missing special token is enough to refuse the file, even when the other three are present.
  const auto missing = testsupport::expectError<MandarinBertTokenizer::LoadError>(
      [&] { MandarinBertTokenizer::load(write("nopad.txt", "[CLS]\n[SEP]\n[UNK]\n")); });
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->kind(), MandarinBertTokenizer::LoadError::Kind::missingSpecialToken);
  EXPECT_EQ(missing->localizedDescription(), "BERT vocab is missing required special token '[PAD]'");
  const auto empty = testsupport::expectError<MandarinBertTokenizer::LoadError>(
      [&] { MandarinBertTokenizer::load(write("empty.txt", "")); });
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->localizedDescription(), "BERT vocab at " + (folder.path() / "empty.txt").string() + " is empty");
  // A byte that is not UTF-8 fails in the platform layer as FileError.
  EXPECT_TRUE(testsupport::expectError<platform::FileError>(
      [&] { MandarinBertTokenizer::load(write("latin1.txt", "[PAD]\n[UNK]\n[CLS]\n[SEP]\ncaf\xE9\n")); }));
}

TEST(MandarinG2pwTest, EncodingIsAlwaysTheFixedLengthAndKeepsAtMostLengthMinusTwoCharacters) {
  // Ids come from the map as given, so here [CLS] is 2 and [SEP] is 3.
  const MandarinBertTokenizer tokenizer({{"[PAD]", 0}, {"[UNK]", 1}, {"[CLS]", 2}, {"[SEP]", 3}, {"\u884C", 7}});
  const std::vector<std::string> three{"\u884C", "x", "\u884C"};
  const auto short_ = tokenizer.encode(characters(three), 512);
  ASSERT_EQ(short_.inputIds.size(), 512u);
  // The ids are [CLS]=2, the known character 7, the unknown "x" as [UNK]=1, 7 again, then [SEP]=3
  // and [PAD]=0. 512 minus 5 used slots leaves 507 pads.
  EXPECT_EQ(std::vector<std::int32_t>(short_.inputIds.begin(), short_.inputIds.begin() + 6),
            (std::vector<std::int32_t>{2, 7, 1, 7, 3, 0}));
  EXPECT_EQ(std::count(short_.inputIds.begin(), short_.inputIds.end(), 0), 507);
  EXPECT_EQ(std::count(short_.attentionMask.begin(), short_.attentionMask.begin() + 5, 1), 5);
  EXPECT_EQ(std::count(short_.attentionMask.begin(), short_.attentionMask.end(), 0), 507);
  EXPECT_EQ(short_.tokenTypeIds, std::vector<std::int32_t>(512, 0));
  // Character positions skip [CLS], so the three characters sit at 1, 2 and 3.
  EXPECT_EQ(short_.tokenPositionForChar, (std::vector<std::int64_t>{1, 2, 3}));

  const std::vector<std::string> many(600, "\u884C");
  // Only 510 of the 600 characters fit between [CLS] and [SEP]. The rest are dropped, leaving no
  // padding and a mask of all ones.
  const auto long_ = tokenizer.encode(characters(many), 512);
  ASSERT_EQ(long_.inputIds.size(), 512u);
  EXPECT_EQ(long_.inputIds.back(), 3);
  EXPECT_EQ(std::count(long_.inputIds.begin(), long_.inputIds.end(), 0), 0);
  EXPECT_EQ(long_.tokenPositionForChar.size(), 510u);
  EXPECT_EQ(long_.attentionMask, std::vector<std::int32_t>(512, 1));
}

TEST(MandarinG2pwTest, EachTargetIsOnePredictionAndTheBestOfItsOwnCandidatesWinsInEveryElementType) {
  // 行 银 好 你: 行 and 好 are polyphones, 你 is not in the catalogue, 银 is.
  const std::vector<std::string> sentence{"\u884C", "\u94F6", "\u597D", "\u4F60"};
  for (const auto answer : {G2pwDouble::Answer::float32, G2pwDouble::Answer::float16, G2pwDouble::Answer::float64,
                            G2pwDouble::Answer::int32}) {
    G2pwDouble double_;
    double_.favour("\u884C", hang2);
    const auto model = double_.model(answer);
    // No favourite for 好: both candidates score alike and the first in file order stands,
    // although labels of other characters score higher.
    const auto labels = model->disambiguate(characters(sentence), {0, 2, 3, 7, -1, 0});
    // The result is keyed by position, so the duplicate 0 leaves one entry.
    EXPECT_EQ(labels, (std::map<std::int64_t, std::string>{{0, hang2}, {2, hao3}}))
        << static_cast<int>(answer);
    EXPECT_EQ(double_.predictions(), 3);  // 行 twice, 好 once; 你 and the outside positions cost nothing
    EXPECT_EQ(double_.askedCharacters(), (std::vector<std::string>{"\u884C", "\u597D", "\u884C"}));
  }
}

TEST(MandarinG2pwTest, NoTargetsNoPredictionAndFailuresEndTheWholeCall) {
  G2pwDouble double_;
  const std::vector<std::string> sentence{"\u884C", "\u597D"};
  const auto model = double_.model();
  // No target positions means an empty map and no model call.
  EXPECT_TRUE(model->disambiguate(characters(sentence), {}).empty());
  EXPECT_EQ(double_.predictions(), 0);

  // Characters past 510 are not encoded, so they get no label and cost no prediction.
  std::vector<std::string> longSentence(600, "\u4F60");
  // Positions 0 to 509 are encoded. So 509 gets a label, while 510 and 599 get none and cost
  // nothing.
  longSentence[509] = "\u884C";
  longSentence[510] = "\u884C";
  EXPECT_EQ(model->disambiguate(characters(longSentence), {509, 510, 599}).size(), 1u);
  EXPECT_EQ(double_.predictions(), 1);

  const auto withoutLogits = double_.model(G2pwDouble::Answer::withoutLogits);
  // A model output without 'logits' raises an InferenceError naming that output.
  const auto missing = testsupport::expectError<MandarinG2pwModel::InferenceError>(
      [&] { withoutLogits->disambiguate(characters(sentence), {0, 1}); });
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->localizedDescription(), "g2pW model output 'logits' is missing");

  const auto failing = double_.model(G2pwDouble::Answer::failing);
  // A failing prediction raises platform::MLModelError, and no labels are returned for the call.
  EXPECT_TRUE(testsupport::expectError<platform::MLModelError>(
      [&] { failing->disambiguate(characters(sentence), {0, 1}); }));

  const auto mismatch = testsupport::expectError<MandarinG2pwModel::InferenceError>(
      [] { MandarinG2pwModel::makeInt32Array(std::vector<std::int32_t>(510, 0), {1, 512}); });
  ASSERT_TRUE(mismatch);
  EXPECT_EQ(mismatch->localizedDescription(), "g2pW shape mismatch: expected 512 elements for shape [1, 512], got 510");
}

TEST(MandarinG2pwTest, FlattenReadsStridedAndHalfPrecisionArraysInElementOrder) {
  std::vector<float> storage{1, 2, 3, 4, 5, 6};
  // A [2, 3] view over the storage read column by column.
  platform::MLMultiArray transposed(storage.data(), {2, 3}, platform::MLMultiArrayDataType::float32, {1, 2}, nullptr);
  EXPECT_EQ(MandarinG2pwModel::flatten(transposed), (std::vector<float>{1, 3, 5, 2, 4, 6}));
  // Element 1 is never set and reads 0. The values 0.5 and -2 are exact in half precision, so they
  // compare equal as floats.
  platform::MLMultiArray half({3}, platform::MLMultiArrayDataType::float16);
  half.setValue(0, 0.5);
  half.setValue(2, -2);
  EXPECT_EQ(MandarinG2pwModel::flatten(half), (std::vector<float>{0.5f, 0, -2}));
}

}  // namespace
