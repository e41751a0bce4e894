/*
 * Rewrites numbers in Mandarin text as hanzi readings. normalize applies a fixed list of regex
 * rules in order, each rewriting every match in the whole string before the next rule runs. Full
 * dates and times are therefore taken before currencies, percentages, fractions, decimals and,
 * last, bare integers. digitString reads digit by digit. decimal reads the integer part as a
 * cardinal and the fraction digit by digit. cardinal groups the value in fours under 万, 亿 and 兆.
 * The rule list is compiled once, on first use.
 */
#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinNumberNormalizer.hpp"

#include <array>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>
#include <vector>

#include "Platform/Text/Regex.hpp"
#include "Platform/Text/UnicodeText.hpp"

namespace quenvox::MandarinNumberNormalizer {

namespace {

namespace text = platform::UnicodeText;

// Indexed by digit value.
constexpr std::array<std::string_view, 10> digitNames{"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
// Indexed by four-digit group, lowest first, so cardinal reads values below 10^16.
constexpr std::array<std::string_view, 4> groupUnits{"", "万", "亿", "兆"};

// The value of a decimal digit of any script: Unicode lays every script's digits out as runs
// of ten consecutive code points from zero.
std::optional<int> digitValue(char32_t scalar) {
  if (!text::isDecimalDigit(scalar)) return std::nullopt;
  char32_t first = scalar;
  while (first > 0 && text::isDecimalDigit(first - 1)) --first;
  return static_cast<int>((scalar - first) % 10);
}

// Every decimal digit as its ASCII digit, so that any script's numbers parse alike.
std::string asciiDigits(std::string_view input) {
  std::string out;
  for (std::size_t offset = 0; offset < input.size();) {
    const std::size_t start = offset;
    const char32_t scalar = text::decode(input, offset);
    if (const auto value = digitValue(scalar)) {
      out.push_back(static_cast<char>('0' + *value));
    } else {
      out.append(input.substr(start, offset - start));
    }
  }
  return out;
}

// A sign, any leftover character, an empty string or overflow gives no value. A twenty-digit run,
// for instance, overflows and intToHanzi then returns its digits unchanged.
std::optional<std::int64_t> parsedInteger(std::string_view digits) {
  const std::string ascii = asciiDigits(digits);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
  if (error != std::errc() || end != ascii.data() + ascii.size() || ascii.empty()) return std::nullopt;
  return value;
}

std::string intToHanzi(std::string_view digits) {
  const auto value = parsedInteger(digits);
  return value ? cardinal(*value) : std::string(digits);
}

// Reads 0 to 9999, with one 零 for each inner gap. For example, 1005 gives 一千零五, 1050 gives 一千零五十
// and 110 gives 一百一十. Ten to nineteen drop the leading 一 only as the highest chunk: 15 gives 十五
// there and 一十五 elsewhere.
std::string fourDigitChunk(int value, bool isHighest) {
  if (value == 0) return {};
  const int thousands = value / 1000, hundreds = value / 100 % 10, tens = value / 10 % 10, ones = value % 10;
  std::string out;
  if (thousands > 0) out.append(digitNames[thousands]).append("千");
  if (hundreds > 0) {
    out.append(digitNames[hundreds]).append("百");
  } else if (thousands > 0 && (tens > 0 || ones > 0)) {
    out.append("零");
  }
  if (tens > 0) {
    if (value >= 10 && value <= 19 && isHighest) {
      out.append("十");
    } else {
      out.append(digitNames[tens]).append("十");
    }
  } else if (hundreds > 0 && ones > 0) {
    out.append("零");
  }
  if (ones > 0) out.append(digitNames[ones]);
  return out;
}

using Captures = std::vector<std::string>;
struct Rule {
  platform::Regex pattern;
  std::function<std::string(const Captures&)> transform;
};

platform::Regex compiledRule(std::string_view pattern) {
  auto compiled = platform::Regex::compile(pattern);
  // The patterns are fixed, so a compile failure cannot depend on input; it aborts.
  if (!compiled) {
    std::cerr << "MandarinNumberNormalizer: invalid regex " << pattern << std::endl;
    std::abort();
  }
  return std::move(*compiled);
}

const std::vector<Rule>& pipeline() {
  static const std::vector<Rule> rules = [] {
    const auto date = [](const Captures& g) {
      return digitString(g[1]) + "年" + intToHanzi(g[2]) + "月" + intToHanzi(g[3]) + "日";
    };
    std::vector<Rule> list;
    // The full date comes before year-month, and both come before the bare year, so 2024年3月5日 is
    // read whole as 二零二四年三月五日: the year digit by digit, the month and day as cardinals.
    list.push_back({compiledRule(R"((\d{4})年(\d{1,2})月(\d{1,2})[日号])"), date});
    list.push_back({compiledRule(R"((\d{4})年(\d{1,2})月)"),
                    [](const Captures& g) { return digitString(g[1]) + "年" + intToHanzi(g[2]) + "月"; }});
    // Runs before the fraction rule, so 2024/03/05 is read as a date rather than as fractions.
    list.push_back({compiledRule(R"((\d{4})[-/](\d{1,2})[-/](\d{1,2})\b)"), date});
    list.push_back({compiledRule(R"((\d{4})年)"), [](const Captures& g) { return digitString(g[1]) + "年"; }});
    // Hours, minutes and seconds are taken before hours and minutes, so the seconds are not left
    // as a bare integer.
    list.push_back({compiledRule(R"((\d{1,2}):(\d{2}):(\d{2}))"), [](const Captures& g) {
                      return intToHanzi(g[1]) + "点" + intToHanzi(g[2]) + "分" + intToHanzi(g[3]) + "秒";
                    }});
    list.push_back({compiledRule(R"((\d{1,2}):(\d{2}))"),
                    [](const Captures& g) { return intToHanzi(g[1]) + "点" + intToHanzi(g[2]) + "分"; }});
    list.push_back({compiledRule(R"([¥￥](\d+(?:\.\d+)?))"), [](const Captures& g) { return decimal(g[1]) + "元"; }});
    list.push_back({compiledRule(R"(\$(\d+(?:\.\d+)?))"), [](const Captures& g) { return decimal(g[1]) + "美元"; }});
    list.push_back({compiledRule(R"(€(\d+(?:\.\d+)?))"), [](const Captures& g) { return decimal(g[1]) + "欧元"; }});
    list.push_back({compiledRule(R"(£(\d+(?:\.\d+)?))"), [](const Captures& g) { return decimal(g[1]) + "英镑"; }});
    list.push_back({compiledRule(R"((\d+(?:\.\d+)?)%)"), [](const Captures& g) { return "百分之" + decimal(g[1]); }});
    // The denominator is read first, so 3/4 gives 四分之三.
    list.push_back({compiledRule(R"((\d+)/(\d+))"),
                    [](const Captures& g) { return intToHanzi(g[2]) + "分之" + intToHanzi(g[1]); }});
    // Decimals run before bare integers so the point is read as 点 instead of splitting into two
    // numbers.
    list.push_back({compiledRule(R"(\d+\.\d+)"), [](const Captures& g) { return decimal(g[0]); }});
    list.push_back({compiledRule(R"(\d+)"), [](const Captures& g) { return intToHanzi(g[0]); }});
    return list;
  }();
  return rules;
}

// Matches are taken in order and are non-overlapping. Text between them is copied through by byte
// offset, and an unmatched optional group becomes an empty capture.
std::string applyRule(const Rule& rule, std::string_view input) {
  const auto matches = rule.pattern.findAllCaptures(input);
  if (matches.empty()) return std::string(input);
  std::string out;
  std::size_t copied = 0;
  for (const auto& match : matches) {
    Captures groups;
    for (const auto& capture : match) {
      groups.push_back(capture.matched ? std::string(input.substr(capture.begin, capture.end - capture.begin)) : "");
    }
    out.append(input.substr(copied, match[0].begin - copied));
    out += rule.transform(groups);
    copied = match[0].end;
  }
  out.append(input.substr(copied));
  return out;
}

}  // namespace

std::string normalize(std::string_view input) {
  std::string current(input);
  // Each rule sees the previous rule's output. Readings it produced contain no digits, so later
  // rules leave them alone.
  for (const auto& rule : pipeline()) current = applyRule(rule, current);
  return current;
}

// Characters other than digits, '-' and '.' are dropped. For example, "-3.5" gives 负三点五 and
// "1,000" gives 一零零零.
std::string digitString(std::string_view input) {
  std::string out;
  for (std::size_t offset = 0; offset < input.size();) {
    const char32_t scalar = text::decode(input, offset);
    if (const auto value = digitValue(scalar)) {
      out.append(digitNames[static_cast<std::size_t>(*value)]);
    } else if (scalar == U'-') {
      out.append("负");
    } else if (scalar == U'.') {
      out.append("点");
    }
  }
  return out;
}

// Trailing fraction zeros are trimmed down to one digit, and a lone 0 drops the point. For
// example, "3.50" gives 三点五, "3.00" gives 三, and "12.05" gives 十二点零五.
std::string decimal(std::string_view input) {
  const auto readInteger = [](std::string_view part) {
    const auto value = parsedInteger(part);
    return value ? cardinal(*value) : digitString(part);
  };
  const auto point = input.find('.');
  if (point == std::string_view::npos) return readInteger(input);
  const std::string integer = readInteger(input.substr(0, point));
  std::string fraction = asciiDigits(input.substr(point + 1));
  while (fraction.size() >= 2 && fraction.back() == '0') fraction.pop_back();
  if (fraction.empty() || fraction == "0") return integer;
  return integer + "点" + digitString(fraction);
}

std::string cardinal(std::int64_t value) {
  if (value == 0) return "零";
  // The magnitude in 64 unsigned bits, so the smallest value has one too.
  const std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  if (value < 0) {
    if (magnitude > static_cast<std::uint64_t>(INT64_MAX)) return "负" + digitString(std::to_string(magnitude));
    return "负" + cardinal(static_cast<std::int64_t>(magnitude));
  }
  std::vector<int> groups;
  // Groups of four are stored lowest first. For example, 123456789 gives [6789, 2345, 1].
  for (std::uint64_t rest = magnitude; rest > 0; rest /= 10000) groups.push_back(static_cast<int>(rest % 10000));
  // Five or more groups (10^16 and above) have no unit, so the value is read digit by digit.
  if (groups.size() > groupUnits.size()) return digitString(std::to_string(magnitude));
  std::string out;
  bool emitted = false;
  for (std::size_t index = groups.size(); index-- > 0;) {
    const int group = groups[index];
    if (group == 0) continue;
    // A group under 1000 after a higher one needs 零. For example, 10005 gives 一万零五, and 100000005
    // skips the zero group to give 一亿零五.
    if (emitted && group < 1000) out.append("零");
    // Only the highest group may drop the 一 before 十: 150000 gives 十五万, but 100015 gives 十万零一十五.
    out += fourDigitChunk(group, !emitted);
    out.append(groupUnits[index]);
    emitted = true;
  }
  return out;
}

}  // namespace quenvox::MandarinNumberNormalizer
