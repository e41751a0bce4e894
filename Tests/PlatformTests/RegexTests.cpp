#include "Platform/Text/Regex.hpp"

#include <gtest/gtest.h>

using platform::Regex;

namespace {

TEST(Regex, FindsMatchesWithByteOffsetsAndGroups) {
  auto re = Regex::compile("(?<![\\p{L}\\p{N}])(?:(caf\xC3\xA9)|(new))(?![\\p{L}\\p{N}])", true);
  ASSERT_TRUE(re);
  const std::string text = "\xF0\x9F\x98\x80 CAF\xC3\x89 renew NEW";
  const auto matches = re->findAll(text);
  ASSERT_EQ(matches.size(), 2u);
  EXPECT_EQ(text.substr(matches[0].begin, matches[0].end - matches[0].begin), "CAF\xC3\x89");
  EXPECT_EQ(matches[0].group, 1);
  EXPECT_EQ(text.substr(matches[1].begin), "NEW");
  EXPECT_EQ(matches[1].group, 2);
  EXPECT_EQ(re->groupCount(), 2);
}

TEST(Regex, ReplacesLiterallyAndEscapes) {
  auto re = Regex::compile(Regex::escaped("a.b\\E$"));
  ASSERT_TRUE(re);
  EXPECT_EQ(re->replacingAll("xa.b\\E$ axb", "$1\\n"), "x$1\\n axb");
  EXPECT_TRUE(re->matchesWhole("a.b\\E$"));
  EXPECT_FALSE(Regex::compile("(unclosed"));
}

TEST(Regex, ToleratesInvalidUtf8) {
  auto re = Regex::compile("\\s+");
  ASSERT_TRUE(re);
  EXPECT_EQ(re->replacingAll("a\xFF  b", " "), "a\xFF b");
}

}  // namespace
