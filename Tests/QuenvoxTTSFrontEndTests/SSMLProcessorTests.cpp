// SSML input made plain: the three elements, the override records of phoneme elements with
// their word positions, and markup that stays as written.

#include <gtest/gtest.h>

#include "Quenvox/TTS/SSML/SSMLProcessor.hpp"
#include "Quenvox/TTS/SSML/SSMLTagParser.hpp"

namespace quenvox {
namespace {

// Tests SSMLProcessor::process. It replaces sub elements by their alias and say-as elements by
// their reading, and strips phoneme elements down to their content while recording a
// TtsPhoneticOverride for each; all other markup, entities and comments stay as written. An
// override keeps the ph value raw, split at whitespace and split into Unicode scalars, with the
// index of the word where it sits. SSMLTagParser::parse returns the tags last first, with byte
// offsets into the input. The helper builds a string vector from literals.
std::vector<std::string> ssmlScalars(std::initializer_list<const char*> scalars) { return {scalars.begin(), scalars.end()}; }

TEST(SSMLProcessor, ElementsBecomePlainText) {
  // An element stays as written when it lacks the attribute it needs (sub without alias, say-as
  // without interpret-as, phoneme without ph) or closes itself. Tag and attribute names match in
  // any case. With a say-as inside a sub, the say-as is read but the sub keeps its tags. A decimal
  // say-as is replaced by its unchanged content.
  const struct {
    const char* input;
    const char* text;
  } cases[] = {
      {"Hello world", "Hello world"},
      {"<speak>Hello</speak>", "<speak>Hello</speak>"},
      {"<sub alias='World Health Organization'>WHO</sub>", "World Health Organization"},
      {"<SUB ALIAS=\"x\">y</SUB> and <sub>z</sub>", "x and <sub>z</sub>"},
      {"<say-as interpret-as='cardinal'>42</say-as>", "forty-two"},
      {"<say-as interpret-as='date' format='dmy'>13/01/2024</say-as>", "thirteenth January twenty twenty-four"},
      {"<say-as interpret-as=\"cardinal\">1.5</say-as>", "1.5"},
      {"<say-as format='dmy'>1</say-as>", "<say-as format='dmy'>1</say-as>"},
      {"<sub alias='x'><say-as interpret-as='digits'>12</say-as></sub>", "<sub alias='x'>one two</sub>"},
      {"<phoneme alphabet='ipa'>b</phoneme>", "<phoneme alphabet='ipa'>b</phoneme>"},
      {"<phoneme ph='a'/>b", "<phoneme ph='a'/>b"},
      {"a &amp; <!-- c --> <sub alias='d'>e</sub>", "a &amp; <!-- c --> d"},
      {"<sub alias='1'>a</sub><sub alias='2'>b</sub>", "12"},
  };
  for (const auto& c : cases) {
    // None of these inputs holds a phoneme element with ph, so none yields an override.
    const auto result = SSMLProcessor::process(c.input);
    EXPECT_EQ(result.text, c.text) << c.input;
    EXPECT_TRUE(result.phoneticOverrides.empty()) << c.input;
  }
}

TEST(SSMLProcessor, PhonemeElementsGiveOverrides) {
  // The element's content takes its place in the text, and wordIndex 2 counts "I" and "say" before
  // it.
  const auto tomato = SSMLProcessor::process("I say <phoneme alphabet='ipa' ph='t\xC9\x99\xCB\x88me\xC9\xAAto\xCA\x8A'>tomato</phoneme>.");
  EXPECT_EQ(tomato.text, "I say tomato.");
  ASSERT_EQ(tomato.phoneticOverrides.size(), 1u);
  const TtsPhoneticOverride& o = tomato.phoneticOverrides[0];
  EXPECT_EQ(o.wordIndex, 2);
  // A ph value without whitespace stays one token, while scalarTokens holds one entry per Unicode
  // scalar, nine here.
  EXPECT_EQ(o.tokens, ssmlScalars({"t\xC9\x99\xCB\x88me\xC9\xAAto\xCA\x8A"}));
  EXPECT_EQ(o.scalarTokens, ssmlScalars({"t", "\xC9\x99", "\xCB\x88", "m", "e", "\xC9\xAA", "t", "o", "\xCA\x8A"}));
  EXPECT_EQ(o.raw, "t\xC9\x99\xCB\x88me\xC9\xAAto\xCA\x8A");
  EXPECT_EQ(o.word, "tomato");

  // Upper-case names still match. The content keeps its tab and spaces in the text, while the
  // override's word is trimmed to "b".
  const auto spaced = SSMLProcessor::process("<PHONEME PH=\" t \xC9\x99  m\">\t b </PHONEME>");
  EXPECT_EQ(spaced.text, "\t b ");
  ASSERT_EQ(spaced.phoneticOverrides.size(), 1u);
  // tokens drop the whitespace of the ph value, scalarTokens keep every scalar including the
  // spaces, and raw keeps the value exactly.
  EXPECT_EQ(spaced.phoneticOverrides[0], (TtsPhoneticOverride{0, ssmlScalars({"t", "\xC9\x99", "m"}),
                                                              ssmlScalars({" ", "t", " ", "\xC9\x99", " ", " ", "m"}),
                                                              " t \xC9\x99  m", "b"}));

  const auto empty = SSMLProcessor::process("x <phoneme ph=\"\">y</phoneme>");
  ASSERT_EQ(empty.phoneticOverrides.size(), 1u);
  // An empty ph still yields one token, the empty string, and no scalars.
  EXPECT_EQ(empty.phoneticOverrides[0].tokens, ssmlScalars({""}));
  EXPECT_TRUE(empty.phoneticOverrides[0].scalarTokens.empty());

  // Opened by a double quote, closed by a single one.
  const auto mixed = SSMLProcessor::process("<phoneme ph=\"ab'>c</phoneme>");
  ASSERT_EQ(mixed.phoneticOverrides.size(), 1u);
  EXPECT_EQ(mixed.phoneticOverrides[0].raw, "ab");
}

TEST(SSMLProcessor, WordIndexCountsTheWordsBefore) {
  // Each input holds one phoneme element, and the words before it are counted in the input as
  // written. A word glued to the "<", as in "Hello<", is not counted, and an apostrophe of either
  // form keeps a word whole. A lone hyphen is not a word, while the four-byte character and "#"
  // both count.
  const struct {
    const char* input;
    std::int64_t wordIndex;
  } cases[] = {
      {"<phoneme ph='x'>y</phoneme>", 0},
      {"Hello, world <phoneme ph='x'>y</phoneme>", 2},
      {"Hello<phoneme ph='x'>y</phoneme>", 0},
      {"don't stop <phoneme ph='x'>y</phoneme>", 2},
      {"rock\xCA\xBCn roll <phoneme ph='x'>y</phoneme>", 2},
      {"a \xF0\x9F\x98\x80 # 42 <phoneme ph='x'>y</phoneme>", 4},
      {"a - b <phoneme ph='x'>y</phoneme>", 2},
      // A prepended mark joins the "<" into one character: the text is cut at the element.
      {"a b \u0600<phoneme ph='x'>y</phoneme>", 2},
      // An earlier element is still markup when the words are counted: its tag, attribute and
      // content count as words of the input text.
      {"Say <sub alias='tomato'>tmt</sub> and <phoneme ph='x'>y</phoneme>.", 7},
  };
  for (const auto& c : cases) {
    const auto result = SSMLProcessor::process(c.input);
    ASSERT_EQ(result.phoneticOverrides.size(), 1u) << c.input;
    EXPECT_EQ(result.phoneticOverrides[0].wordIndex, c.wordIndex) << c.input;
  }
}

TEST(SSMLProcessor, OverridesAreOrderedByWordIndex) {
  const auto result = SSMLProcessor::process("<phoneme ph='a'>one</phoneme> two <phoneme ph='b'>three</phoneme>");
  // The text joins both element contents with the plain word between them.
  EXPECT_EQ(result.text, "one two three");
  ASSERT_EQ(result.phoneticOverrides.size(), 2u);
  EXPECT_EQ(result.phoneticOverrides[0].raw, "a");
  EXPECT_EQ(result.phoneticOverrides[0].wordIndex, 0);
  EXPECT_EQ(result.phoneticOverrides[1].raw, "b");
  // The first element is still markup then: "phoneme", "ph", "a", "one", "phoneme", "two".
  EXPECT_EQ(result.phoneticOverrides[1].wordIndex, 6);
}

TEST(SSMLTagParser, TagsLastFirstWithTheirAttributes) {
  const std::string text = "<say-as interpret-as='time'>3:00</say-as> <sub alias='b'>B</sub> <phoneme ph='p'>P</phoneme>";
  const auto tags = SSMLTagParser::parse(text);
  ASSERT_EQ(tags.size(), 3u);
  // The phoneme tag carries no alphabet attribute yet parses with "ipa", alongside its ph value
  // and content.
  EXPECT_EQ(tags[0].type, SSMLParsedTag::TagType(SSMLParsedTag::Phoneme{"ipa", "p", "P"}));
  // begin and end are byte offsets into the input, running from the opening "<" to the end of the
  // closing tag.
  EXPECT_EQ(text.substr(tags[0].begin, tags[0].end - tags[0].begin), "<phoneme ph='p'>P</phoneme>");
  EXPECT_EQ(tags[1].type, SSMLParsedTag::TagType(SSMLParsedTag::Sub{"b", "B"}));
  // The say-as has no format attribute, so that field is empty.
  EXPECT_EQ(tags[2].type, SSMLParsedTag::TagType(SSMLParsedTag::SayAs{"time", std::nullopt, "3:00"}));
  EXPECT_EQ(tags[2].begin, 0u);
}

}  // namespace
}  // namespace quenvox
