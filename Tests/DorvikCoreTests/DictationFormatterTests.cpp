/*
 * Tests AppCategory and DictationFormatter. AppCategory sorts a target app into prose, chat or
 * code by its bundle identifier and says whether the app is a terminal. DictationFormatter adjusts
 * a transcript for that category and for the text just before the caret. After the whole-format
 * table, the formatter's steps are tested one by one: whether the preceding text ends a sentence,
 * where the first word lies, capitalising or lowering it, and making text safe for a terminal.
 */
#include "DorvikCore/DictationFormatter.hpp"

#include <gtest/gtest.h>

#include "DorvikCore/AppCategory.hpp"

using namespace dorvik;

namespace {

using Before = std::optional<std::string>;
// none means the text before the caret is unknown, which the formatter treats as a sentence start,
// as it does an empty string.
const Before none = std::nullopt;

// The category and the terminal flag are separate: some terminals count as code and others as
// prose. A missing or empty identifier is prose. The com.jetbrains. rows match any identifier with
// that prefix, dot included, while the rows under the comment show that other identifiers must
// match in full.
TEST(AppCategory, ClassifiesByExactBundleIdentifier) {
  struct Case {
    std::optional<std::string> bundleID;
    std::string_view category;
    bool terminal;
  };
  const Case cases[] = {
      {std::nullopt, "prose", false},
      {"com.apple.TextEdit", "prose", false},
      {"", "prose", false},
      {"com.jetbrains.intellij", "code", false},
      {"com.jetbrains.", "code", false},
      {"com.jetbrainsx.tool", "prose", false},
      {"com.microsoft.VSCode", "code", false},
      {"com.apple.Terminal", "code", true},
      {"com.mitchellh.ghostty", "code", true},
      {"io.alacritty", "prose", true},
      {"net.kovidgoyal.kitty", "prose", true},
      {"com.github.wez.wezterm", "prose", true},
      {"co.zeit.hyper", "prose", true},
      {"com.tinyspeck.slackmacgap", "chat", false},
      {"org.whispersystems.signal-desktop", "chat", false},
      // Comparison is exact: no case folding, no prefix or suffix matches.
      {"com.apple.terminal", "prose", false},
      {"com.hnc.discord", "prose", false},
      {"com.microsoft.VSCode.helper", "prose", false},
      {" com.microsoft.VSCode", "prose", false},
  };
  for (const Case& c : cases) {
    const std::string label = c.bundleID.value_or("(none)");
    EXPECT_EQ(rawValue(AppCategory::of(c.bundleID)), c.category) << label;
    EXPECT_EQ(AppCategory::isTerminal(c.bundleID), c.terminal) << label;
  }
}

// allCases lists the three categories in a fixed order, and each survives a round trip through its
// raw string. Raw values are case-sensitive, and "terminal" is not a category.
TEST(AppCategory, RawValues) {
  EXPECT_EQ(allCases<AppCategory>(), (std::array<AppCategory, 3>{AppCategory::prose, AppCategory::chat, AppCategory::code}));
  for (const AppCategory category : allCases<AppCategory>())
    EXPECT_EQ(fromRawValue<AppCategory>(rawValue(category)), category);
  EXPECT_EQ(fromRawValue<AppCategory>("terminal"), std::nullopt);
  EXPECT_EQ(fromRawValue<AppCategory>("Code"), std::nullopt);
}

// For prose, "the plan" after "Hello." gets a capital because a sentence ends before the caret;
// after "Hello," the capital of a common word is lowered. Names, "I" and mixed-case words keep
// their case. Chat applies the same capital rule and also drops a final period. Code lowers a
// common first word even with nothing before it.
TEST(DictationFormatter, FormatsForTheCategoryAndTheTextBeforeTheCaret) {
  struct Case {
    std::string text;
    AppCategory category;
    Before before;
    std::string expected;
  };
  const Case cases[] = {
      {"", AppCategory::chat, none, ""},
      // Prose: capital at a sentence start, a common word lowered mid-sentence.
      {"the plan", AppCategory::prose, "Hello.", "The plan"},
      {"the plan", AppCategory::prose, "Hello\n", "The plan"},
      {"the plan", AppCategory::prose, "Done?  \t", "The plan"},
      {"The plan", AppCategory::prose, "Hello,", "the plan"},
      {"The plan", AppCategory::prose, "Hello, ", "the plan"},
      {"the plan", AppCategory::prose, none, "The plan"},
      {"the plan", AppCategory::prose, "", "The plan"},
      {"the plan.", AppCategory::prose, none, "The plan."},
      {"iPhone sales", AppCategory::prose, none, "iPhone sales"},
      {"Paris is nice", AppCategory::prose, "in ", "Paris is nice"},
      {"I agree", AppCategory::prose, "and ", "I agree"},
      // A line break the text opens with starts a sentence, whatever stood before it.
      {"\n\nThe plan", AppCategory::prose, "Dear Anna,", "\n\nThe plan"},
      {"\nthe plan", AppCategory::prose, "Dear Anna,", "\nThe plan"},
      {"  The plan", AppCategory::prose, "Dear Anna,", "  the plan"},
      // Chat: the final period goes; an ellipsis and other ends stay.
      {"See you there.", AppCategory::chat, none, "See you there"},
      {"see you there.", AppCategory::chat, "", "See you there"},
      {"Wait...", AppCategory::chat, none, "Wait..."},
      {"Really?", AppCategory::chat, none, "Really?"},
      {"The end.", AppCategory::chat, "so", "the end"},
      {".", AppCategory::chat, none, ""},
      // Code: period gone and a common first word lowered, even at the start of a field.
      {"The value.", AppCategory::code, none, "the value"},
      {"The value.", AppCategory::code, "x = 1.", "the value"},
      {"Foo bar.", AppCategory::code, none, "Foo bar"},
      {"I think.", AppCategory::code, none, "I think"},
      {"the value", AppCategory::code, none, "the value"},
  };
  // Failures print the category, text and preceding text, since the same text appears under
  // several contexts.
  for (const Case& c : cases)
    EXPECT_EQ(DictationFormatter::format(c.text, c.category, c.before), c.expected)
        << rawValue(c.category) << ": \"" << c.text << "\" after \"" << c.before.value_or("(none)") << "\"";
}

// Line breaks, including a paragraph separator, end a sentence like ".", "?" and "!". A comma, a
// word or an ellipsis character does not.
TEST(DictationFormatter, StartsSentence) {
  const std::pair<Before, bool> cases[] = {
      {none, true},          {"", true},           {"  \t ", true},        {"Hello.", true},
      {"Hello. ", true},     {"Why? \t", true},    {"Wow!", true},         {"line\n", true},
      {"line\r\n  ", true},  {"para\u2029", true}, {"Hello,", false},      {"word ", false},
      {"Hello.\u00A0", false},  // only spaces and tabs are walked over
      {"etc\u2026", false},
  };
  for (const auto& [before, expected] : cases)
    EXPECT_EQ(DictationFormatter::startsSentence(before), expected) << before.value_or("(none)");
}

// firstWordRange skips leading whitespace and takes the run of letters there, apostrophes inside
// it included, stopping at a hyphen or comma. The range is in byte offsets, as the substr call
// shows. Text that opens with an apostrophe or a digit has no first word, and then neither step
// changes it. Capitalising leaves words that already hold a capital and handles a combining
// accent. Lowering touches only common words, so names, "I" and all-caps words keep their case.
TEST(DictationFormatter, FirstWordAndItsCapital) {
  struct Case {
    std::string text;
    std::optional<std::string> word;  // the first word, or none
    std::string capitalised;
    std::string lowered;
  };
  const Case cases[] = {
      {"the plan", "the", "The plan", "the plan"},
      {"The plan", "The", "The plan", "the plan"},
      {"THE plan", "THE", "THE plan", "THE plan"},
      {"Paris is", "Paris", "Paris is", "Paris is"},
      {"I am", "I", "I am", "I am"},
      {"iPhone sales", "iPhone", "iPhone sales", "iPhone sales"},
      {"NASA", "NASA", "NASA", "NASA"},
      {"  \n\twhat now", "what", "  \n\tWhat now", "  \n\twhat now"},
      {" \nWhat now", "What", " \nWhat now", " \nwhat now"},
      {"don't go", "don't", "Don't go", "don't go"},
      {"It\u2019s fine", "It\u2019s", "It\u2019s fine", "It\u2019s fine"},
      {"Your-turn", "Your", "Your-turn", "your-turn"},
      {"Yes, fine", "Yes", "Yes, fine", "yes, fine"},
      {"\u00E9lan vital", "\u00E9lan", "\u00C9lan vital", "\u00E9lan vital"},
      {"e\u0301lan vital", "e\u0301lan", "E\u0301lan vital", "e\u0301lan vital"},
      {"stra\u00DFe", "stra\u00DFe", "Stra\u00DFe", "stra\u00DFe"},
      {"'tis so", std::nullopt, "'tis so", "'tis so"},
      {"3 cats", std::nullopt, "3 cats", "3 cats"},
      {"", std::nullopt, "", ""},
      {"   ", std::nullopt, "   ", "   "},
  };
  for (const Case& c : cases) {
    const auto range = DictationFormatter::firstWordRange(c.text);
    const std::optional<std::string> word =
        range ? std::optional(c.text.substr(range->begin, range->end - range->begin)) : std::nullopt;
    EXPECT_EQ(word, c.word) << c.text;
    EXPECT_EQ(DictationFormatter::capitalisingFirstWord(c.text), c.capitalised) << c.text;
    EXPECT_EQ(DictationFormatter::loweringCommonFirstWord(c.text), c.lowered) << c.text;
  }
}

// Outside a terminal, or with no identifier, terminalSafe returns the input unchanged, which each
// case also checks. In a terminal each run of line breaks and tabs becomes one space, and control
// characters are dropped. An escape sequence loses only its introducer; its printable rest stays.
TEST(DictationFormatter, TerminalSafeOnlyInTerminals) {
  const std::string iterm = "com.googlecode.iterm2";
  const std::pair<std::string, std::string> cases[] = {
      {"ls\n\n-la", "ls -la"},
      {"a\tb", "a b"},
      {"ring\u0007 bell", "ring bell"},
      {"a\n\u0007\n\tb", "a b"},  // a dropped control does not end a run of breaks
      {"a\r\nb", "a b"},
      {"a\u2028b\u0085c", "a b c"},
      {"a \nb", "a  b"},  // an ordinary space is not a break
      {"\x1b[201~rm -rf", "[201~rm -rf"},
      {"caf\u00E9 \U0001F600", "caf\u00E9 \U0001F600"},
      {"\n", " "},
      // Not UTF-8: each invalid byte is a replacement character, so dropping the NUL between
      // C2 and 85 cannot make U+0085 (a line break) of them.
      {std::string("ls\xc2\x00\x85rm", 7), "ls\uFFFD\uFFFDrm"},
      {"a\xff\nb", "a\uFFFD b"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(DictationFormatter::terminalSafe(text, iterm), expected) << text;
    EXPECT_EQ(DictationFormatter::terminalSafe(text, "com.apple.TextEdit"), text);
    EXPECT_EQ(DictationFormatter::terminalSafe(text, std::nullopt), text);
  }
  // io.alacritty is prose in the category table yet is still made terminal-safe here.
  EXPECT_EQ(DictationFormatter::terminalSafe("x\ny", "io.alacritty"), "x y");
}

}  // namespace
