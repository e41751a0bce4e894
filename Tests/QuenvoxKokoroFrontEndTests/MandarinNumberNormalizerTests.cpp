// The Mandarin number normalizer: the fourteen rules in their order, the cardinal reading with
// its zeros, decimals, and digits of any script.

#include <gtest/gtest.h>

#include <limits>

#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinNumberNormalizer.hpp"

namespace {

namespace M = quenvox::MandarinNumberNormalizer;

// Each input goes through normalize whole, so the rule that claims a span first decides its
// reading. Dates written with 年月日, 号, dashes or slashes all come out as 年月日, and a time of 8:00
// still reads its zero minutes. "1/2/3" reads only the first fraction and keeps "/3". Seventeen
// digits are read one by one, while twenty digits, past 64 bits, are kept as written.
TEST(MandarinNumberNormalizerTest, RulesReadDatesTimesMoneyAndNumbersInOrder) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"2024年1月5日", "二零二四年一月五日"},
      {"2024年1月5号", "二零二四年一月五日"},
      {"2024年12月", "二零二四年十二月"},
      {"2024-01-05", "二零二四年一月五日"},
      {"2024/1/5", "二零二四年一月五日"},
      {"2024年", "二零二四年"},
      {"8:05", "八点五分"},
      {"8:00", "八点零分"},
      {"12:30:15", "十二点三十分十五秒"},
      {"$3.50", "三点五美元"},
      {"¥100", "一百元"},
      {"￥100", "一百元"},
      {"€20", "二十欧元"},
      {"£7.25", "七点二五英镑"},
      {"50%", "百分之五十"},
      {"12.5%", "百分之十二点五"},
      {"3/4", "四分之三"},
      {"1/2/3", "二分之一/三"},
      {"3.14", "三点一四"},
      {"0.5", "零点五"},
      {"3.0", "三"},
      {"0.05", "零点零五"},
      {"42", "四十二"},
      {"0", "零"},
      {"15", "十五"},
      {"100015", "十万零一十五"},
      {"10010", "一万零一十"},
      {"200000001", "二亿零一"},
      {"300001000", "三亿一千"},
      {"12345678901234567", "一二三四五六七八九零一二三四五六七"},  // 17 digits: one by one
      {"12345678901234567890", "12345678901234567890"},                // beyond 64 bits: kept
      {"我有3个苹果", "我有三个苹果"},
      {"没有数字。", "没有数字。"},
      // Digits of any script read as ASCII ones do.
      {"\uFF12\uFF10\uFF12\uFF14年", "二零二四年"},
      {"\uFF14\uFF12", "四十二"},
      {"\u0663\u0665%", "百分之三十五"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(M::normalize(input), expected) << input;
}

// cardinal() inserts one 零 for a gap of zeros (1001 gives 一千零一). It drops the leading 一 only for
// ten to nineteen: 15 gives 十五, but 110 gives 一百一十. Both 64-bit extremes fall back to reading
// digit by digit, including the minimum, whose magnitude no int64 can hold.
TEST(MandarinNumberNormalizerTest, CardinalsDecimalsAndDigitStrings) {
  const std::vector<std::pair<std::int64_t, std::string>> cardinals{
      {5, "五"},          {10, "十"},           {15, "十五"},         {20, "二十"},       {105, "一百零五"},
      {110, "一百一十"},  {1001, "一千零一"},   {1010, "一千零一十"}, {2000, "二千"},     {10000, "一万"},
      {100000, "十万"},   {-12, "负十二"},      {1000000000000, "一兆"},
      {std::numeric_limits<std::int64_t>::max(), "九二二三三七二零三六八五四七七五八零七"},
      {std::numeric_limits<std::int64_t>::min(), "负九二二三三七二零三六八五四七七五八零八"},
  };
  for (const auto& [value, expected] : cardinals) EXPECT_EQ(M::cardinal(value), expected) << value;
  // decimal() drops trailing zeros after the point, and with nothing left it drops the point too.
  // The integer part may run past 64 bits.
  EXPECT_EQ(M::decimal("3.50"), "三点五");
  EXPECT_EQ(M::decimal("3.00"), "三");
  EXPECT_EQ(M::decimal("7."), "七");
  EXPECT_EQ(M::decimal("99999999999999999999.5"), "九九九九九九九九九九九九九九九九九九九九点五");
  // For "-1.2a", digitString reads the sign, digits and point and drops the letter; an empty
  // string gives an empty reading.
  EXPECT_EQ(M::digitString("-1.2a"), "负一点二");
  EXPECT_EQ(M::digitString(""), "");
}

}  // namespace
