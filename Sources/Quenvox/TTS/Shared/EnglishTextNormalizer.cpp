/*
 * Normalisation copies the text, returns it at once when it has no ASCII digit, and otherwise runs
 * seven regex passes in a fixed order, each over the output of the one before. A pass collects
 * every match, hands its capture groups to a transform, and splices in the returned words. A
 * transform returns nullopt when SayAsInterpreter's reading still holds a numeric character, and
 * that match stays as written. Earlier passes take compound forms such as "7:05pm" or "1990s"
 * before the cardinal pass reaches their digits.
 */
#include "Quenvox/TTS/Shared/EnglishTextNormalizer.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/TTS/SSML/SayAsInterpreter.hpp"
#include "Quenvox/TTS/Shared/SpeechText.hpp"

namespace quenvox::EnglishTextNormalizer {

namespace {

namespace UT = platform::UnicodeText;
using SpeechText::containsNumeric;
using SpeechText::parseWholeNumber;

// Index 0 the whole match, index i group i; a group that took no part is empty.
using Groups = std::vector<std::string_view>;
using Transform = std::optional<std::string> (*)(const Groups& groups);

std::string sayAs(std::string_view content, std::string_view key) {
  return SayAsInterpreter::interpret(content, key, std::nullopt);
}

// Every hyphen becomes a space, so a reading like "twenty-one" comes out as "twenty one".
std::string dehyphenate(std::string text) {
  for (char& c : text) {
    if (c == '-') c = ' ';
  }
  return text;
}

// A final "y" becomes "ies", anything else takes "s"; pieces are joined with single spaces.
std::string pluralizeLastWord(const std::string& words) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  // Testing `start <= size` lets the last piece be cut after the final space; `find` then gives
  // npos, which `min` clamps to the size.
  while (start <= words.size()) {
    const std::size_t end = std::min(words.find(' ', start), words.size());
    // Runs of spaces give empty ranges, which are skipped, so "nineteen  ninety" yields two pieces
    // and becomes "nineteen nineties".
    if (end > start) pieces.push_back(words.substr(start, end - start));
    start = end + 1;
  }
  // Empty or all-space input comes back as it was, so `pieces.back()` below always has a non-empty
  // word.
  if (pieces.empty()) return words;
  std::string& last = pieces.back();
  if (last.back() == 'y') {
    last.pop_back();
    last += "ies";
  } else {
    last += 's';
  }
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) out += (i ? " " : "") + pieces[i];
  return out;
}

std::optional<std::string> wordsWithoutDigits(std::string words) {
  // Digits left in the reading mean the interpreter could not fully read the number, so the match
  // is kept.
  if (containsNumeric(words)) return std::nullopt;
  return words;
}

std::optional<std::string> spellMeridiemTime(const Groups& g) {
  // Group 1 is the hour (1 to 12), group 2 the minutes, and group 3 the a/p letter in either case;
  // "7:05 PM" is read as the time "7:05" followed by " p m".
  std::string time = std::string(g[1]) + ":" + std::string(g[2]);
  const std::string t = dehyphenate(sayAs(time, "time"));
  if (containsNumeric(t)) return std::nullopt;
  return t + (UT::lowercased(g[3]) == "p" ? " p m" : " a m");
}

std::optional<std::string> spellDecade(const Groups& g) {
  const std::string_view digits = g[1];
  const auto n = parseWholeNumber(digits);
  // Only a decade ending in 0 with a non-zero value qualifies, so "1990s" and "'80s" pass while
  // "1995s" and "00s" stay. Four digits are read as a year, two as a cardinal, and the last word
  // is then pluralised.
  if (digits.empty() || digits.back() != '0' || !n || *n == 0) return std::nullopt;
  const std::string w = dehyphenate(sayAs(digits, digits.size() == 4 ? "year" : "cardinal"));
  if (w.empty() || containsNumeric(w)) return std::nullopt;
  return pluralizeLastWord(w);
}

std::optional<std::string> spellDecimal(const Groups& g) {
  // "3.14" becomes the cardinal reading of 3, then " point ", then the digit-by-digit reading of
  // 14.
  const std::string a = dehyphenate(sayAs(g[1], "cardinal"));
  const std::string b = sayAs(g[2], "digits");
  if (containsNumeric(a) || containsNumeric(b)) return std::nullopt;
  return a + " point " + b;
}

std::optional<std::string> spellOrdinal(const Groups& g) {
  const auto n = parseWholeNumber(g[1]);
  if (!n) return std::nullopt;
  const std::int64_t lastTwo = *n % 100, last = *n % 10;
  std::string_view expected = "th";
  // 11 to 13 take "th" whatever their last digit, so "21st" and "113th" pass, while "11st" and
  // "22th" fail the check below and stay as written.
  if (!(lastTwo >= 11 && lastTwo <= 13)) {
    if (last == 1) expected = "st";
    if (last == 2) expected = "nd";
    if (last == 3) expected = "rd";
  }
  if (UT::lowercased(g[2]) != expected) return std::nullopt;
  return wordsWithoutDigits(dehyphenate(sayAs(g[1], "ordinal")));
}

// A number with a leading zero, such as "007", is read digit by digit rather than as a cardinal.
std::optional<std::string> spellLeadingZero(const Groups& g) { return wordsWithoutDigits(sayAs(g[1], "digits")); }

std::optional<std::string> spellYear(const Groups& g) {
  const auto n = parseWholeNumber(g[1]);
  // Only 1000 to 2099 are years; any other four-digit number is left for the cardinal pass.
  if (!n || *n < 1000 || *n > 2099) return std::nullopt;
  return wordsWithoutDigits(dehyphenate(sayAs(g[1], "year")));
}

std::optional<std::string> spellCardinal(const Groups& g) {
  // The last pass reads any free-standing run of digits that the earlier passes left.
  return wordsWithoutDigits(dehyphenate(sayAs(g[1], "cardinal")));
}

struct Pass {
  platform::Regex pattern;
  Transform transform;
};

// The seven passes in the order they run, compiled once.
const std::array<Pass, 7>& passes() {
  using SpeechText::fixedPattern;
  // The order matters: each pass sees only what the earlier ones left. Every pattern rejects a
  // letter, digit, period, comma or colon just before the number. The `(?![.,:][0-9])` lookahead
  // stops a pass from taking "1" out of "1,000" or "2.5".
  static const std::array<Pass, 7> table{{
      {fixedPattern(R"((?<![A-Za-z0-9.,:])(1[0-2]|[1-9]):([0-5][0-9])\s*([AaPp])(?:\.[Mm]\.?|[Mm])(?![A-Za-z]))"),
       spellMeridiemTime},
      {fixedPattern(R"((?<![A-Za-z0-9.,:])'?([0-9]{4}|[0-9]{2})s(?![A-Za-z0-9]))"), spellDecade},
      {fixedPattern(R"((?<![A-Za-z0-9.,:])([0-9]+)\.([0-9]+)(?![A-Za-z0-9])(?![.,:][0-9]))"), spellDecimal},
      {fixedPattern(R"((?<![A-Za-z0-9.,:])([0-9]+)(st|nd|rd|th)(?![A-Za-z]))"), spellOrdinal},
      {fixedPattern(R"((?<![A-Za-z0-9.,:])(0[0-9]+)(?![A-Za-z0-9])(?![.,:][0-9]))"), spellLeadingZero},
      {fixedPattern(R"((?<![A-Za-z0-9.,:])([0-9]{4})(?![A-Za-z0-9])(?![.,:][0-9]))"), spellYear},
      {fixedPattern(R"((?<![A-Za-z0-9.,:])([0-9]+)(?![A-Za-z0-9])(?![.,:][0-9]))"), spellCardinal},
  }};
  return table;
}

// One pass: every match found in the text as it came, replaced from the last to the first so
// that the earlier positions stay valid.
std::string apply(const Pass& pass, std::string text) {
  // All matches are located in the text as this pass received it, before any replacement changes
  // it.
  const auto matches = pass.pattern.findAllCaptures(text);
  if (matches.empty()) return text;
  Groups groups;
  for (auto match = matches.rbegin(); match != matches.rend(); ++match) {
    // Groups are views into `text`, and `replace` may reallocate it, so they are rebuilt for each
    // match and used before the next replacement.
    groups.clear();
    for (const platform::Regex::Capture& capture : *match) {
      groups.push_back(capture.matched ? std::string_view(text).substr(capture.begin, capture.end - capture.begin)
                                       : std::string_view());
    }
    // A nullopt from the transform leaves this match in the text unchanged.
    if (auto replacement = pass.transform(groups)) {
      const auto& whole = (*match)[0];
      text.replace(whole.begin, whole.end - whole.begin, *replacement);
    }
  }
  return text;
}

}  // namespace

std::string normalize(std::string_view text) {
  std::string out(text);
  // Every pass needs an ASCII digit to match.
  if (out.find_first_of("0123456789") == std::string::npos) return out;
  for (const Pass& pass : passes()) out = apply(pass, std::move(out));
  return out;
}

}  // namespace quenvox::EnglishTextNormalizer
