#include <gtest/gtest.h>

#include <string>

#include "DorvikCore/RewriteReply.hpp"

using namespace dorvik;

namespace {

// The cleaned reply, or the message of the error that took its place.
std::string cleaned(const std::string& reply, const std::string& original = "the passage") {
  const auto result = RewriteReply::clean(reply, original);
  return result ? result.value() : "error: " + std::string(result.error() == RewriteError::emptyReply() ? "empty" : "too long");
}

TEST(RewriteReply, RemovesWhatModelsWrapAroundTheAnswer) {
  const struct {
    const char* reply;
    const char* expected;
  } cases[] = {
      {"  Plain answer.\n", "Plain answer."},
      // A fence loses its first line whatever follows the accents, and a closing fence line.
      {"```text\nFenced answer.\n```", "Fenced answer."},
      {"```\nOne.\nTwo.\n \t```  ", "One.\nTwo."},
      {"```swift\nNo closing fence.", "No closing fence."},
      // A short first line ending in a colon is an introduction.
      {"Here is the rewritten passage:\nThe answer.", "The answer."},
      {"Here it is: \t\nThe answer.", "The answer."},
      {"Only a line ending in a colon:", "Only a line ending in a colon:"},
      {"Not an introduction: it goes on.\nSecond line.", "Not an introduction: it goes on.\nSecond line."},
      // The prompt's delimiters go wherever they are.
      {"<<<\nThe answer.\n>>>", "The answer."},
      {"A <<<marked>>> word.", "A marked word."},
      // One pair of quotation marks, when the same pair opens and closes.
      {"\"Quoted answer.\"", "Quoted answer."},
      {"\xE2\x80\x9C" "Curly answer." "\xE2\x80\x9D", "Curly answer."},
      {"' Single ' ", "Single"},
      {"\xC2\xAB" "Guillemets" "\xC2\xBB", "Guillemets"},
      {"\xE2\x80\x9C" "Mixed marks.\"", "\xE2\x80\x9C" "Mixed marks.\""},
      {"\"\"\"\"", "\"\""},
      // Control characters other than tab and line feed go; so does a carriage return.
      {"Line one.\r\nLine\ttwo.\x07", "Line one.\nLine\ttwo."},
      {"\"Fenced and quoted\"\n", "Fenced and quoted"},
      // Nothing left.
      {"\"\"", "error: empty"},
      {"```python", "error: empty"},
      {"<<<>>>", "error: empty"},
      {" \n\t ", "error: empty"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleaned(c.reply), c.expected) << c.reply;
}

TEST(RewriteReply, IntroductionLineIsAtMost79Characters) {
  const std::string intro79 = std::string(78, 'a') + ":";
  const std::string intro80 = std::string(79, 'a') + ":";
  EXPECT_EQ(cleaned(intro79 + "\nBody."), "Body.");
  EXPECT_EQ(cleaned(intro80 + "\nBody."), intro80 + "\nBody.");
  // Counted in characters, not bytes: 78 two-byte letters and the colon are 79.
  std::string wide;
  for (int i = 0; i < 78; ++i) wide += "\xC3\xA9";
  EXPECT_EQ(cleaned(wide + ":\nBody."), "Body.");
}

TEST(RewriteReply, FenceAndQuotesAreWholeCharacters) {
  // A combining mark makes the third accent, or the closing quotation mark, another character.
  EXPECT_EQ(cleaned("``\x60\xCC\x81x\nBody."), "``\x60\xCC\x81x\nBody.");
  EXPECT_EQ(cleaned("\"Quote\"\xCC\x81"), "\"Quote\"\xCC\x81");
}

TEST(RewriteReply, KeepsTheSpacingAroundThePassage) {
  EXPECT_EQ(cleaned("New text.", " \n Old text. \n"), " \n New text. \n");
  EXPECT_EQ(cleaned("  New text.  ", "Old text."), "New text.");
}

TEST(RewriteReply, LengthLimitIsFourTimesTheTrimmedPassagePlus200) {
  const std::string passage = "  0123456789\n";  // 10 characters once trimmed
  EXPECT_TRUE(RewriteReply::clean(std::string(240, 'x'), passage));
  EXPECT_EQ(RewriteReply::clean(std::string(241, 'x'), passage).error(), RewriteError::replyTooLong());
  // Characters, not bytes.
  std::string accents;
  for (int i = 0; i < 240; ++i) accents += "e\xCC\x81";
  EXPECT_TRUE(RewriteReply::clean(accents, passage));
}

TEST(RewriteReply, DropsControlCharactersButTabAndLineFeed) {
  EXPECT_EQ(RewriteReply::droppingControlCharacters("a\tb\nc\rd\x1B" "e\xC2\x85" "f\x7F"), "a\tb\ncdef");
  EXPECT_EQ(RewriteReply::droppingControlCharacters("\xE2\x80\xA8kept"), "\xE2\x80\xA8kept");  // line separator: Zl
}

}  // namespace
