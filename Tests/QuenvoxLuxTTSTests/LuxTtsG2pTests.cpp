// The LuxTTS English converter on a small handmade lexicon and auxiliary file: clauses and
// their marks, inner "." and "!", compounds, breaks and pauses, phrases, homograph counters,
// clause-final and unstressed forms, spelled capitals, and the out-of-lexicon rules; the data
// loader's formats and failures.

#include <gtest/gtest.h>

#include "Quenvox/TTS/LuxTts/G2p/LuxTtsG2p.hpp"
#include "Quenvox/TTS/LuxTts/G2p/LuxTtsLexicon.hpp"
#include "Quenvox/TTS/LuxTts/G2p/LuxTtsOutOfLexicon.hpp"
#include "Quenvox/TTS/LuxTts/LuxTtsError.hpp"
#include "Support/ExpectError.hpp"
#include "Platform/Text/UnicodeText.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace quenvox {
namespace luxttsg2ptests {

using testsupport::expectError;
namespace O = LuxTtsOutOfLexicon;

// key, mid, final, unstr, vowel, pause, start, rvar
constexpr const char* luxFixtureLexicon =
    "a\tɐ\tˈeɪ\n"
    "b\tbˈi\n"
    "cat\tkˈæt\tkˈæʔ\n"
    "dog\tdˈɔɡ\t\t\t\tdˈɔɡʔ\n"
    "bus\tbˈʌs\n"
    "to\ttə\n"
    "he\thiː\n"
    "have\thæv\n"
    "not\tnˈɑːt\n"
    "and\tænd\n"
    "at\tæt\n"
    "all\tˈɔːl\n"
    "um\təm\n"
    "for\tfɔː\t\tfəː\tfɔːɹ\n"
    "the\tðə\t\t\tði\t\tðˈə\n"
    "rec\tɹˈɛk\n"
    "uses\tjˈuːsɪz\n"
    "ice-cream\tˈaɪskɹiːm\n"
    "nasa\tnˈæsə\n"
    "I\tˈaɪ\n"
    "don't\tdˈoʊnt\n"
    "onlykey\n"
    "empty\t\n"
    "b\tbˈiː\n";

// Phrases carry mid and final forms, and "$atend" limits "at all" to the end of a clause;
// homographs carry verb, past and noun forms; flag_sets name the words that start each context;
// letters gives names for only seven letters, so others spell as bare stress marks.
constexpr const char* luxFixtureAux = R"({
  "phrases": {"of course": {"mid": "əvkˈɔːɹs", "final": "ʌvkˈɔːɹs"},
              "at all": {"final": "ætˈɔːl", "flags": ["$atend"]}},
  "homographs": {"rec": {"verb": "ɹɪkˈɔːɹd", "past": "ɹɪkˈɔːɹdɪd", "noun": "ɹˈɛkɚd"},
                 "uses": {"verb": "jˈuːzɪz", "noun": "jˈuːsɪz"}},
  "flag_sets": {"verbf": ["to"], "verbsf": ["he"], "pastf": ["have"], "nounf": ["the"], "verbextend": ["not"],
                "pause": ["and"], "allcaps": ["nasa", "bbc"], "abbrev": ["bbc"]},
  "letters": {"a": "ˈeɪ", "b": "bˈiː", "c": "sˈiː", "q": "kjˈuː", "x": "ˈɛks", "z": "zˈiː", "s": "ˈɛs"}
})";

// The lexicon text is deflated first because parse takes compressed bytes, as the load-failure
// cases show.
LuxTtsLexicon luxFixture() { return LuxTtsLexicon::parse(LuxTtsLexicon::deflate(luxFixtureLexicon), luxFixtureAux); }

TEST(LuxTtsG2pTest, ClausesMarksAndContextForms) {
  const LuxTtsG2p g2p(luxFixture());
  // Examples from the cases: "cat" takes its final form kˈæʔ at a clause end and kˈæt before
  // another word; "dog" takes its pause form before "and" except as the first word; an inner "."
  // or "!" is read as a word while "a,b" just splits; em and en dashes become ";"; "the" takes its
  // vowel form before "um" and its start form before "cat"; "NASA" is a lexicon word but "BBC", an
  // abbreviation, is spelled.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"   ", ""},
      {"cat, dog.", "kˈæʔ, dˈɔɡ."},
      {"cat. dog.", "kˈæʔ.dˈɔɡ."},
      {"a.b", "ɐ dˈɑːt bˈiː"},
      {"a!b", "ɐ ˈɛkskləmˌeɪʃən bˈiː"},
      {"a,b", "ɐ bˈiː"},
      {"a?b", "ˈeɪbˈiː"},
      {"cat!!", "kˈæt ˈɛkskləmˌeɪʃən!"},
      {"cat\u2026 dog", "kˈæʔdˈɔɡ"},
      {"cat \u2014 dog", "kˈæʔ; dˈɔɡ"},
      {"cat \u2013 dog", "kˈæʔ; dˈɔɡ"},
      {"ice-cream", "ˈaɪskɹiːm"},
      {"cat-dog", "kˈætdˈɔɡ"},
      {"cat - dog", "kˈæt dˈɔɡ"},
      {"dog \"cat", "dˈɔɡʔ kˈæʔ"},
      {"\"dog cat", "dˈɔɡ kˈæʔ"},
      {"cat dog and cat", "kˈæt dˈɔɡʔ ænd kˈæʔ"},
      {"dog and cat", "dˈɔɡ ænd kˈæʔ"},
      {"cat dog and", "kˈæt dˈɔɡ ænd"},
      {"of course", "ʌvkˈɔːɹs"},
      {"of course cat", "əvkˈɔːɹs kˈæʔ"},
      {"at all cat", "æt ˈɔːl kˈæʔ"},
      {"cat at all", "kˈæt ætˈɔːl"},
      {"for um", "fəːɹ əm"},
      {"for cat", "fɔː kˈæʔ"},
      {"the um", "ði əm"},
      {"the cat", "ðˈə kˈæʔ"},
      {"NASA", "nˈæsə"},
      {"BBC", "bˌiːbˌiːsˈiː"},
      {"I", "ˈaɪ"},
      // Normalised first: "third" is outside the lexicon and its letters outside the table.
      {"The 3rd cat.", "ðˈə ˌˌˌˌˈ kˈæʔ."},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(g2p.phonemize(text), expected) << text;
  // phonemizeNormalized skips the normaliser, so digits reach the converter unread and give
  // nothing.
  EXPECT_EQ(g2p.phonemizeNormalized("123"), "");
}

TEST(LuxTtsG2pTest, HomographCountersFollowTheFlagSets) {
  const LuxTtsG2p g2p(luxFixture());
  // "to" gives the verb form to the next word only, and "not" passes that context on by one word;
  // "he" gives the verb form to "uses" but leaves "rec" at its mid form; "have" gives the past
  // form to two words and "the" gives the noun form to one.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"to rec rec", "tə ɹɪkˈɔːɹd ɹˈɛk"},
      {"to not rec", "tə nˈɑːt ɹɪkˈɔːɹd"},
      {"he uses", "hiː jˈuːzɪz"},
      {"he rec", "hiː ɹˈɛk"},
      {"have rec rec rec", "hæv ɹɪkˈɔːɹdɪd ɹɪkˈɔːɹdɪd ɹˈɛk"},
      {"the rec rec", "ðˈə ɹˈɛkɚd ɹˈɛk"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(g2p.phonemize(text), expected) << text;
}

TEST(LuxTtsOutOfLexiconTest, PluralsPossessivesCapitalsAndParts) {
  const auto lexicon = luxFixture();
  // Plurals and possessives get /s/, /z/ or /ɪz/ as in the cases, and curly and straight
  // apostrophes act alike; all-letter words outside the lexicon are spelled; camel case splits
  // into parts; digits give nothing, leaving "z9" with a trailing space.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"cats", "kˈæts"},        {"dog's", "dˈɔɡz"},      {"dog\u2019s", "dˈɔɡz"},
      {"dogs'", "dˈɔɡz"},       {"bus's", "bˈʌsɪz"},     {"zxq", "zˌiːˌɛkskjˈuː"},
      {"ZXQ", "zˌiːˌɛkskjˈuː"}, {"catDog", "kˈæt dˈɔɡ"}, {"xQ", "ˈɛks kjˈuː"},
      {"123", ""},              {"z9", "zˈiː "},         {"AB'C", "ˈeɪ bˈiː sˈiː"},
  };
  for (const auto& [word, expected] : cases) EXPECT_EQ(O::oovPron(lexicon, word), expected) << word;
  // A split falls before an uppercase letter that is followed by a lowercase one, so "ABCDEfg"
  // becomes "ABCD" and "Efg", and all-caps text stays whole.
  EXPECT_EQ(O::camelParts("abcDef"), (std::vector<std::string>{"abc", "Def"}));
  EXPECT_EQ(O::camelParts("ABCDEfg"), (std::vector<std::string>{"ABCD", "Efg"}));
  EXPECT_EQ(O::camelParts("ABC"), (std::vector<std::string>{"ABC"}));
  // An existing stress mark is replaced by the given one, and a name with none gets the mark in
  // front; an empty name becomes the mark alone.
  EXPECT_EQ(O::letterNameWithStress("ʃ", "ˈ"), "ˈʃ");
  EXPECT_EQ(O::letterNameWithStress("", "ˌ"), "ˌ");
  EXPECT_EQ(O::letterNameWithStress("bˈiː", "ˌ"), "bˌiː");
  EXPECT_EQ(O::suffixS(""), "");
  // "y" is missing from the letter table, so spelling it yields only a primary stress mark.
  EXPECT_EQ(O::spellLetters(lexicon, "y"), "ˈ");
}

TEST(LuxTtsLexiconTest, RecordsAndLookups) {
  const auto lexicon = luxFixture();
  // A key with no tab has no entry, while "empty", which has a tab, gets an entry with an empty
  // mid form.
  EXPECT_EQ(lexicon.lookup("onlykey"), nullptr);
  ASSERT_NE(lexicon.lookup("empty"), nullptr);
  EXPECT_EQ(lexicon.lookup("empty")->mid, "");
  // Of two records with the same key, the later one wins.
  EXPECT_EQ(lexicon.lookup("b")->mid, "bˈiː");  // the later record wins
  // Lookups fold the curly apostrophe to the straight one and ignore case, as "Cat" shows.
  ASSERT_NE(lexicon.lookup("don\u2019t"), nullptr);
  EXPECT_EQ(lexicon.lookup("Cat")->mid, "kˈæt");
  EXPECT_EQ(lexicon.lookup("dog")->pause, "dˈɔɡʔ");
  // A form left blank in the record is stored as absent, not as an empty string.
  EXPECT_FALSE(lexicon.lookup("dog")->final);
  // The longest phrase has two words; "bbc" is also an abbreviation, which keeps it out of
  // allcapsWords even though it is listed under allcaps.
  EXPECT_EQ(lexicon.tables().maxPhraseLength, 2u);
  EXPECT_TRUE(lexicon.tables().allcapsWords.contains("nasa"));
  EXPECT_FALSE(lexicon.tables().allcapsWords.contains("bbc"));
  EXPECT_TRUE(lexicon.tables().phrases.at("at all").atEndOnly);
}

TEST(LuxTtsLexiconTest, LoadFailuresCarryTheirMessages) {
  const std::string good = LuxTtsLexicon::deflate("a\tb\n");
  // Every failure has kind tokenizerFailed; messages are matched by prefix because decompressor
  // and JSON details follow some of them; missing "letters", a non-object, or values of the wrong
  // type count as malformed.
  const std::vector<std::pair<std::pair<std::string, std::string>, std::string>> cases = {
      {{"not deflate at all \xFF\xFF", luxFixtureAux}, "cannot decompress lexicon: "},
      {{good.substr(0, good.size() / 2), luxFixtureAux}, "cannot decompress lexicon: "},
      {{LuxTtsLexicon::deflate("a\t\xC3\n"), luxFixtureAux}, "lexicon is not UTF-8"},
      {{good, R"({"phrases": {}, "homographs": {}, "flag_sets": {}})"}, "malformed G2P aux JSON"},
      {{good, "[]"}, "malformed G2P aux JSON"},
      {{good, R"({"phrases": {}, "homographs": {"a": {"verb": 1}}, "flag_sets": {}, "letters": {}})"}, "malformed G2P aux JSON"},
      {{good, R"({"phrases": {}, "homographs": {}, "flag_sets": {"verbf": "to"}, "letters": {}})"}, "malformed G2P aux JSON"},
      {{good, "{"}, "G2P aux file is not JSON: "},
  };
  for (const auto& [files, message] : cases) {
    const auto error = expectError<LuxTtsError>([&] { LuxTtsLexicon::parse(files.first, files.second); });
    ASSERT_TRUE(error) << message;
    EXPECT_EQ(error->kind(), LuxTtsError::Kind::tokenizerFailed);
    EXPECT_TRUE(error->message().starts_with(message)) << error->message();
  }
  testsupport::TemporaryDirectory folder;
  // A folder without the bundled files gives one fixed message.
  EXPECT_EQ(expectError<LuxTtsError>([&] { LuxTtsLexicon::bundled(folder.path()); })->message(), "bundled G2P resources missing");
  // A stream that inflates beyond the bound is refused before it fills memory.
  const std::string bomb = LuxTtsLexicon::deflate(std::string(200000, 'a'));
  // The 200000-byte stream inflates under the default bound but is refused when the bound is
  // 100000.
  EXPECT_EQ(LuxTtsLexicon::inflate(bomb).size(), 200000u);
  EXPECT_EQ(expectError<LuxTtsError>([&] { LuxTtsLexicon::inflate(bomb, 100000); })->message(),
            "cannot decompress lexicon: more than 100000 bytes");
}

}  // namespace luxttsg2ptests
}  // namespace quenvox

namespace quenvox {
namespace luxttsg2pbundledtests {

// The generated data: the whole lexicon, every form in the converter's symbol set.
TEST(LuxTtsBundledDataTest, TheGeneratedLexiconIsCompleteAndInTheSymbolSet) {
  // The bundled lexicon must hold over 100000 entries whose forms use only the symbols below, with
  // 26 letters and a "record" homograph.
  const auto g2p = LuxTtsG2p::bundled();
  const auto& tables = g2p.lexicon().tables();
  EXPECT_GT(tables.entries.size(), 100000u);
  const std::u32string symbols = U"abdefhijklmnopstuvwzæðŋɐɑɔəɚɛɜɡɪɹʃʊʌʒθˈˌː";
  const auto inSet = [&](const std::string& form) {
    // decode advances offset past one scalar on each call, so the loop visits every scalar.
    for (std::size_t offset = 0; offset < form.size();) {
      if (symbols.find(platform::UnicodeText::decode(form, offset)) == std::u32string::npos) return false;
    }
    return true;
  };
  std::size_t outside = 0;
  for (const auto& [word, row] : tables.entries) {
    // Optional forms are checked only when present, while mid is always checked.
    for (const auto* form : {&row.final, &row.unstr, &row.vowel, &row.pause, &row.start, &row.rvar}) {
      if (*form && !inSet(**form)) ++outside;
    }
    if (!inSet(row.mid)) ++outside;
  }
  for (const auto& [word, forms] : tables.homographs) {
    for (const auto& [key, form] : forms) outside += inSet(form) ? 0 : 1;
  }
  for (const auto& [letter, name] : tables.letters) outside += inSet(name) ? 0 : 1;
  EXPECT_EQ(outside, 0u);
  EXPECT_EQ(tables.letters.size(), 26u);
  ASSERT_TRUE(tables.homographs.contains("record"));
  EXPECT_EQ(tables.homographs.at("record").at("verb"), "ɹəkˈɔːɹd");
  EXPECT_EQ(tables.homographs.at("record").at("noun"), "ɹˈɛkɚd");

  // These run the full path, normaliser included, on the bundled data.
  EXPECT_EQ(g2p.phonemize("The 3rd meeting starts at 10."), "ðə θˈɜːd mˈiːtɪŋ stˈɑːɹts æt tˈɛn.");
  EXPECT_EQ(g2p.phonemize("I have read it, to record."), "ˈaɪ hˈæv ɹˈɛd ˈɪt, tə ɹəkˈɔːɹd.");
}

}  // namespace luxttsg2pbundledtests
}  // namespace quenvox
